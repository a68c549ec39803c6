#!/usr/bin/env bash
# The console bridge on the virtual ZLG box watching both of its ends: Vantorel's receive port
# with nobody on it and then a program, a module switched off and on during the run, and
# datagrams from another address than the host's.
#   cli_ends_end_to_end.sh <cli> <zlg lib dir> <case> <base port>
set -uo pipefail
cli=$1 libdir=$2 case=$3 port=$4
peer_port=$((port + 1))
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    for file in bridge.out bridge.err; do echo "--- $file"; cat "$work/$file" 2>/dev/null; done
    exit 1
}

start_bridge() {
    TALO_SIM_CALL_LOG_FILE="$work/calls.log" \
        "$cli" --adapter zlg --zlg-lib-dir "$libdir" --bind-host 127.0.0.1 --bind-port "$port" \
        --peer-port "$peer_port" "$@" >"$work/bridge.out" 2>"$work/bridge.err" &
    bridge=$!
}

wait_for() {  # file text seconds: a line that holds the text as it is
    for _ in $(seq $(($3 * 20))); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

count() { grep -cF -- "$2" "$1" 2>/dev/null || true; }

stop_bridge() {
    kill -TERM "$bridge"
    wait "$bridge"; rc=$?
    [ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

case $case in
nobody_then_receiver)
    start_bridge
    wait_for "$work/bridge.out" "UDP 桥接已启动" 10 || fail "no start line"
    wait_for "$work/bridge.out" "没有程序在接收" 5 ||
        fail "nobody receives on $peer_port, and the bridge did not say so"
    grep -qxF "Vantorel 接收端口 127.0.0.1:$peer_port 没有程序在接收；请检查 Vantorel 的 UDP 设置（本地端口应为 $peer_port）以及 Vantorel 是否已打开" \
        "$work/bridge.out" || fail "the nobody line is not as it should be"
    python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
time.sleep(30)' "$peer_port" &
    receiver=$!
    wait_for "$work/bridge.out" "已有程序接收" 5 || fail "the receiver was not noticed"
    grep -qxF "Vantorel 接收端口 127.0.0.1:$peer_port 已有程序接收（python3，PID $receiver）" \
        "$work/bridge.out" || fail "the receiving line does not name python3 with PID $receiver"
    [ "$(count "$work/bridge.out" "没有程序在接收")" -eq 1 ] || fail "the nobody line came again"
    stop_bridge
    ;;
quiet_module)
    # The module loses power 1.5 s after the box opened and comes back on USB: its telemetry
    # stops for good, and the bridge says so once.
    started=$(now_ms)
    TALO_SIM_POWER_CYCLE_AFTER_MS=1500 start_bridge
    quiet="模组已 3 秒没有发来数据；如果模组重新上电过，它的调试通道已回到 USB，请重新配对"
    wait_for "$work/bridge.out" "$quiet" 10 || fail "the quiet module was not noticed"
    after_cut_ms=$(($(now_ms) - started - 1500))
    [ "$after_cut_ms" -ge 2000 ] && [ "$after_cut_ms" -le 6000 ] ||
        fail "the quiet line came ${after_cut_ms} ms after the cut"
    lines_then=$(count "$work/bridge.out" "桥接状态: ")
    sleep 1.5
    kill -0 "$bridge" 2>/dev/null || fail "the run ended"
    [ "$(count "$work/bridge.out" "桥接状态: ")" -gt "$lines_then" ] || fail "the run stalled"
    [ "$(count "$work/bridge.out" "$quiet")" -eq 1 ] || fail "the quiet line came more than once"
    [ "$(count "$work/bridge.out" "模组数据已恢复")" -eq 0 ] || fail "the module cannot be back"
    [ "$(count "$work/bridge.out" "握手应答成功: 切换到 CANFD")" -eq 1 ] || fail "paired again by itself"
    stop_bridge
    echo "quiet line ${after_cut_ms} ms after the cut"
    ;;
foreign_sender)
    start_bridge
    wait_for "$work/bridge.out" "UDP 桥接已启动" 10 || fail "no start line"
    sender_port=$(python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.2", 0))
s.sendto(bytes([0xAA, 0xFF, 0xF1, 0x00]), ("127.0.0.1", int(sys.argv[1])))
print(s.getsockname()[1])' "$port") || fail "could not send from 127.0.0.2"
    wait_for "$work/bridge.out" \
        "丢弃来自其他地址的 UDP 数据报：发送方 127.0.0.2:$sender_port 不是上位机 127.0.0.1，未发往 CAN。次数=1" 5 ||
        fail "no drop line for 127.0.0.2:$sender_port"
    # Only the start handshake went on the bus.
    [ "$(grep -c '^ZCAN_TransmitFD' "$work/calls.log")" -eq 1 ] || fail "the datagram reached the bus"
    stop_bridge
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
