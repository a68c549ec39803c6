#!/usr/bin/env bash
# The end of a Windows session under wine. The console program runs a bridge on the virtual ZLG
# box; `wineboot --end-session` sends every top-level window WM_QUERYENDSESSION and then
# WM_ENDSESSION, waits while the WM_ENDSESSION handler works, and then ends the program (as
# Windows may do as soon as that handler has returned). So the module must be back on USB, and
# the box closed, by the time wineboot returns:
# - the box's call log (TALO_SIM_CALL_LOG_FILE, written by the box as the calls happen) then
#   ends with the release request's transmit, the channel reset and the device close;
# - the program's log shows the stop and the release request AB 00 01 FB on 0x791, which the
#   module confirmed;
# - the program is gone shortly after.
# With "silent" the module does not answer the release: wineboot is held for the whole release
# (three tries, about 1.6 s) before the program is let go.
# The wine server must run with a display (scripts/test-windows starts it so); without one no
# hidden window can be made, and the test is skipped (exit 77).
#   cli_session_end_wine.sh <program> <zlg lib dir> <port> [silent]
set -uo pipefail
program=$1 libdir=$2 port=$3 mode=${4:-accept}
if [ -z "${DISPLAY:-}" ]; then
    echo "SKIP: no DISPLAY for the wine server"
    exit 77
fi
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

# The calls that are neither receives nor on-line queries, nor the lines that count repeated
# calls (the box writes its lines with CRLF under Windows).
acting_calls() {
    tr -d '\r' <"$1" | grep -v '^ZCAN_ReceiveFD\|^ZCAN_IsDeviceOnLine\|^(repeated '
}

fail() {
    echo "FAIL: $*"
    for file in bridge.out bridge.err wineboot.out; do echo "--- $file"; cat "$work/$file"; done
    echo "--- the box's calls when wineboot returned (all but the receives and queries)"
    acting_calls "$work/calls-at-end.log" 2>/dev/null
    exit 1
}

touch "$work/calls.log" "$work/bridge.out" "$work/bridge.err"
options=()
handshake=accept
if [ "$mode" = silent ]; then
    # The module answers nothing, so the run starts without the handshake; the release is then
    # tried in full and not confirmed.
    options+=(--no-startup-handshake)
    handshake=silent
fi

TALO_SIM_HANDSHAKE=$handshake TALO_SIM_CALL_LOG_FILE="$(winepath -w "$work/calls.log")" \
    wine "$program" --adapter zlg --zlg-lib-dir "$(winepath -w "$libdir")" \
    --bind-host 127.0.0.1 --bind-port "$port" --peer-port $((port + 1)) "${options[@]}" \
    >"$work/bridge.out" 2>"$work/bridge.err" &
bridge=$!

# Running: the bridge is up and a rate line came.
for _ in $(seq 400); do  # a generous 20 s
    grep -q "桥接状态" "$work/bridge.out" && break
    kill -0 "$bridge" 2>/dev/null || fail "the program ended before the session did"
    sleep 0.05
done
grep -q "桥接状态" "$work/bridge.out" || fail "the bridge did not come up"
grep -q "^ZCAN_ResetCAN\|^ZCAN_CloseDevice" "$work/calls.log" && fail "the box was closed early"

started=$(date +%s%N)
wineboot --end-session >"$work/wineboot.out" 2>&1 || fail "wineboot --end-session failed"
held_ms=$((($(date +%s%N) - started) / 1000000))
cp "$work/calls.log" "$work/calls-at-end.log"
cp "$work/bridge.out" "$work/bridge-at-end.out"
echo "wineboot --end-session returned after $held_ms ms"

# When the session was let end, the teardown was done: the stop, the release request and its
# answer in the program's log, and in the box's own record the release's transmit, the reset
# and the close, nothing after them.
grep -q "收到停止请求，正在将模组调试通道切回 USB" "$work/bridge-at-end.out" ||
    fail "no stop line when the session was let end"
grep -q "已在 0x791 发送 切换到 USB module_id=1 payload=AB 00 01 FB" "$work/bridge-at-end.out" ||
    fail "no release request AB 00 01 FB on 0x791"
last_calls=$(acting_calls "$work/calls-at-end.log" | tail -n 3)
expected=$(printf '%s\n' "ZCAN_TransmitFD(dev0/ch0, 1) = 1" "ZCAN_ResetCAN(dev0/ch0) = 1" \
    "ZCAN_CloseDevice(dev0) = 1")
[ "$last_calls" = "$expected" ] || fail "the box's record ends otherwise:
$last_calls"
[ "$(tail -n 1 "$work/calls-at-end.log" | tr -d '\r')" = "ZCAN_CloseDevice(dev0) = 1" ] ||
    fail "a call after the close"
if [ "$mode" = silent ]; then
    [ "$(grep -c "切换到 USB module_id=1 payload=AB 00 01 FB" "$work/bridge-at-end.out")" -eq 3 ] ||
        fail "not three release requests"
    grep -q "^切回 USB 调试通道失败" "$work/bridge-at-end.out" || fail "no failed release logged"
    [ "$held_ms" -ge 1400 ] || fail "wineboot returned after $held_ms ms, before the release"
else
    grep -q "握手应答成功: 切换到 USB module_id=1" "$work/bridge-at-end.out" ||
        fail "the module did not confirm the switch back to USB in time"
fi

# The program is let go then: wine ends it, as Windows may.
for _ in $(seq 200); do  # 10 s
    kill -0 "$bridge" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$bridge" 2>/dev/null && fail "the program did not end after the session"
wait "$bridge"
echo "PASS ($mode): the module was switched back to USB and the box closed before the session ended"
