#!/usr/bin/env bash
# The console bridge on a virtual ZLG box whose cable is pulled during the run: the run must end
# with exit 1 and one error line naming the offline device, after trying the switch back to USB
# and closing the box.
#   cli_unplug_end_to_end.sh <cli> <zlg lib dir> <base port>
set -uo pipefail
cli=$1 libdir=$2 port=$3
unplug_after_ms=1500
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    for file in bridge.out bridge.err; do echo "--- $file"; cat "$work/$file"; done
    echo "--- calls (all but the receives)"; grep -v '^ZCAN_ReceiveFD' "$work/calls.log"
    exit 1
}

started=$(date +%s%N)
TALO_SIM_UNPLUG_AFTER_MS=$unplug_after_ms TALO_SIM_CALL_LOG_FILE="$work/calls.log" \
    "$cli" --adapter zlg --zlg-lib-dir "$libdir" --bind-host 127.0.0.1 --bind-port "$port" \
    --peer-port $((port + 1)) >"$work/bridge.out" 2>"$work/bridge.err" &
bridge=$!
for _ in $(seq 400); do  # a generous 20 s
    kill -0 "$bridge" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$bridge" 2>/dev/null && fail "the run did not end after the box went off line"
wait "$bridge"; rc=$?
elapsed_ms=$((($(date +%s%N) - started) / 1000000))

[ "$rc" -eq 1 ] || fail "exit code $rc"
[ "$(wc -l <"$work/bridge.err")" -eq 1 ] || fail "not exactly one line on stderr"
grep -qx "错误：TransportError: 周立功设备离线 USBCANFD_200U:0:0" "$work/bridge.err" ||
    fail "no error line naming the offline device"
grep -q "UDP 桥接已启动" "$work/bridge.out" || fail "the bridge never ran"
grep -q "^切回 USB 调试通道失败: " "$work/bridge.out" || fail "no failed release logged"

# In the box's call log, in this order: the query that found the box off line, the release
# request that the box no longer took, the channel reset and the device close, nothing after.
line_of() { grep -n -m1 -x -- "$1" "$work/calls.log" | cut -d: -f1; }
offline=$(line_of "ZCAN_IsDeviceOnLine(dev0) = 3")
release=$(line_of "ZCAN_TransmitFD(dev0/ch0, 1) = 0")
[ -n "$offline" ] || fail "the box was never asked and found off line"
if [ -z "$release" ] || [ "$release" -le "$offline" ]; then fail "no release attempt after the loss"; fi
[ "$(tail -n 2 "$work/calls.log")" = "ZCAN_ResetCAN(dev0/ch0) = 1
ZCAN_CloseDevice(dev0) = 1" ] || fail "the channel and the device were not closed last"

echo "ok: run ended $((elapsed_ms - unplug_after_ms)) ms after the unplug (${elapsed_ms} ms in all)"
