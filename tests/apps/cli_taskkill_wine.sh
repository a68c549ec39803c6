#!/usr/bin/env bash
# "taskkill /PID n" without /F under wine: it posts WM_CLOSE to each top-level window of the
# process, and the console program's only one is its hidden window. The console program runs a
# bridge on the virtual ZLG box; the close must stop it as a console close does:
# - the stop line, and the release request AB 00 01 FB on 0x791, which the module confirmed;
# - the box's call log (TALO_SIM_CALL_LOG_FILE) ends with the release's transmit, the channel
#   reset and the device close;
# - exit code 0, as after a console close (Ctrl+C would give 130), within 10 s of the taskkill;
# - the UDP port is free again.
# The program runs as a copy of a name of its own, by which wmic finds its Windows process number
# (wine shows no other process's command line). The wine server must run with a display (scripts/test-windows starts it so); without one no hidden
# window can be made, and the test is skipped (exit 77).
#   cli_taskkill_wine.sh <program> <zlg lib dir> <port>
set -uo pipefail
program=$1 libdir=$2 port=$3
if [ -z "${DISPLAY:-}" ]; then
    echo "SKIP: no DISPLAY for the wine server"
    exit 77
fi
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    for file in bridge.out bridge.err taskkill.out processes.txt; do
        echo "--- $file"
        cat "$work/$file" 2>/dev/null
    done
    echo "--- the box's calls (all but the receives, the queries and the repeat counts)"
    tr -d '\r' <"$work/calls.log" | grep -v '^ZCAN_ReceiveFD\|^ZCAN_IsDeviceOnLine\|^(repeated '
    exit 1
}

touch "$work/calls.log" "$work/bridge.out" "$work/bridge.err"
name=talo-taskkill-$port.exe
cp "$program" "$work/$name"
TALO_SIM_CALL_LOG_FILE="$(winepath -w "$work/calls.log")" \
    wine "$work/$name" --adapter zlg --zlg-lib-dir "$(winepath -w "$libdir")" \
    --bind-host 127.0.0.1 --bind-port "$port" --peer-port $((port + 1)) \
    >"$work/bridge.out" 2>"$work/bridge.err" &
bridge=$!

# Running: the bridge is up and a rate line came.
for _ in $(seq 400); do  # a generous 20 s
    grep -q "桥接状态" "$work/bridge.out" && break
    kill -0 "$bridge" 2>/dev/null || fail "the program ended before the taskkill"
    sleep 0.05
done
grep -q "桥接状态" "$work/bridge.out" || fail "the bridge did not come up"

# Its Windows process number: wmic writes UTF-16, one process a line.
wine wmic process get Name,ProcessId 2>/dev/null | iconv -f UTF-16 -t UTF-8 |
    tr -d '\r' >"$work/processes.txt"
winpid=$(awk -v name="$name" '$1 == name {print $2}' "$work/processes.txt")
[[ "$winpid" =~ ^[0-9]+$ ]] || fail "no single Windows process number for $name"

wine taskkill /PID "$winpid" >"$work/taskkill.out" 2>&1 || fail "taskkill /PID $winpid failed"
for _ in $(seq 200); do  # 10 s
    kill -0 "$bridge" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$bridge" 2>/dev/null && fail "the program did not end within 10 s of the taskkill"
wait "$bridge"
code=$?
[ "$code" -eq 0 ] || fail "exit code $code, not 0"

grep -q "收到停止请求，正在将模组调试通道切回 USB" "$work/bridge.out" || fail "no stop line"
grep -q "已在 0x791 发送 切换到 USB module_id=1 payload=AB 00 01 FB" "$work/bridge.out" ||
    fail "no release request AB 00 01 FB on 0x791"
grep -q "握手应答成功: 切换到 USB module_id=1" "$work/bridge.out" ||
    fail "the module did not confirm the switch back to USB"
last_calls=$(tr -d '\r' <"$work/calls.log" |
    grep -v '^ZCAN_ReceiveFD\|^ZCAN_IsDeviceOnLine\|^(repeated ' | tail -n 3)
expected=$(printf '%s\n' "ZCAN_TransmitFD(dev0/ch0, 1) = 1" "ZCAN_ResetCAN(dev0/ch0) = 1" \
    "ZCAN_CloseDevice(dev0) = 1")
[ "$last_calls" = "$expected" ] || fail "the box's record ends otherwise:
$last_calls"
python3 -c "import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(('127.0.0.1', $port))" ||
    fail "the port $port is still taken"
echo "PASS: taskkill /PID $winpid stopped the program with the module back on USB, exit 0"
