#!/usr/bin/env bash
# The console bridge on the virtual ZLG box with the Vantorel stand-in while its standard output
# is a pipe that is full from the start and that nobody reads: the relay goes on and SIGTERM
# ends the program. In the case read_later a reader drains the pipe after a while: the lines of
# the run follow in order, the release lines last.
#   cli_blocked_output_end_to_end.sh <cli> <standin> <zlg lib dir> <case> <base port>
set -uo pipefail
cli=$1 standin=$2 libdir=$3 case=$4 port=$5
peer_port=$((port + 1))
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    for file in bridge.err standin.out; do echo "--- $file"; cat "$work/$file" 2>/dev/null; done
    echo "--- bridge.out"; grep -av '^y$' "$work/bridge.out" 2>/dev/null
    exit 1
}

wait_for() {  # file pattern seconds
    for _ in $(seq $(($3 * 20))); do
        grep -aq -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

count() { grep -ac -- "$2" "$1" 2>/dev/null || true; }

# The bridge's standard output: a FIFO that this script holds open for reading (fd 3) but does
# not read, filled up to the last byte with writes that would rather fail than wait.
output=$work/stdout
mkfifo "$output"
exec 3<>"$output"
for block in 4096 1; do
    yes | dd of="$output" bs=$block count=100000 iflag=fullblock oflag=nonblock 2>/dev/null
done
printf y | dd of="$output" bs=1 count=1 oflag=nonblock 2>/dev/null && fail "the pipe is not full"

TALO_SIM_CALL_LOG_FILE="$work/calls.log" \
    "$cli" --adapter zlg --zlg-lib-dir "$libdir" --bind-host 127.0.0.1 --bind-port "$port" \
    --peer-port "$peer_port" >"$output" 2>"$work/bridge.err" 3>&- &
bridge=$!
"$standin" --listen-port "$peer_port" --bridge-port "$port" --interval-ms 100 --seconds 60 \
    >"$work/standin.out" 3>&- &

# Telemetry and the check frames answering host frames reach the host, and keep coming.
wait_for "$work/standin.out" "功能码=0xF1" 15 || fail "no telemetry reached the host"
wait_for "$work/standin.out" "功能码=0x00" 15 || fail "no check frame came back for a host frame"
for frame in 0xF1 0x00; do
    before=$(count "$work/standin.out" "功能码=$frame")
    for _ in $(seq 200); do
        [ "$(count "$work/standin.out" "功能码=$frame")" -ge $((before + 10)) ] && break
        sleep 0.05
    done
    [ "$(count "$work/standin.out" "功能码=$frame")" -ge $((before + 10)) ] ||
        fail "the relay stopped: frames with function $frame no longer reach the host"
done
kill -0 "$bridge" 2>/dev/null || fail "the bridge ended"

case $case in
never_read) ;;
read_later)
    cat <&3 >"$work/bridge.out" &
    wait_for "$work/bridge.out" "^桥接状态" 10 || fail "no rate line once the pipe was read"
    ;;
*)
    fail "unknown case $case"
    ;;
esac

kill -TERM "$bridge"
started=$(date +%s%N)
wait "$bridge"; rc=$?
took_ms=$((($(date +%s%N) - started) / 1000000))
[ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
[ "$took_ms" -le 5000 ] || fail "the program ended $took_ms ms after SIGTERM"
[ ! -s "$work/bridge.err" ] || fail "lines on standard error"
# The stop was whole although nothing of it could be printed: the box was closed last.
[ "$(tail -n 1 "$work/calls.log")" = "ZCAN_CloseDevice(dev0) = 1" ] || fail "the box was not closed"

if [ "$case" = read_later ]; then
    wait_for "$work/bridge.out" "握手应答成功: 切换到 USB module_id=1" 10 || fail "no release lines"
    tail -n 1 "$work/bridge.out" | grep -q "握手应答成功: 切换到 USB module_id=1" ||
        fail "the release is not the last line"
    grep -av '^y$' "$work/bridge.out" | head -n 1 | grep -q "握手第 1 次: 已在 0x791 发送 切换到 CANFD" ||
        fail "the first lines are missing"
    grep -aq "收到停止请求，正在将模组调试通道切回 USB" "$work/bridge.out" || fail "no stop line"
    ! grep -aq "控制台输出受阻" "$work/bridge.out" || fail "lines dropped although the queue had room"
fi
echo "ok: $case, ended $took_ms ms after SIGTERM"
