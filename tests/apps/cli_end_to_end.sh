#!/usr/bin/env bash
# The console bridge on the virtual ZLG box with the Vantorel stand-in, as a user runs them.
#   cli_end_to_end.sh <cli> <standin> <zlg lib dir> <case> <base port>
set -uo pipefail
. "$(dirname "$0")/end_to_end_wait.sh"
cli=$1 standin=$2 libdir=$3 case=$4 port=$5
peer_port=$((port + 1))
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; echo "--- bridge"; cat "$work/bridge.out" "$work/bridge.err"; echo "--- stand-in"; cat "$work/standin.out" 2>/dev/null; exit 1; }

start_bridge() {
    "$cli" --adapter zlg --zlg-lib-dir "$libdir" --bind-host 127.0.0.1 --bind-port "$port" \
        --peer-port "$peer_port" "$@" >"$work/bridge.out" 2>"$work/bridge.err" &
    bridge=$!
}

case $case in
relay_and_sigterm)
    start_bridge
    wait_for "$work/bridge.out" "UDP 桥接已启动" 10 || fail "no start line"
    "$standin" --listen-port "$peer_port" --bridge-port "$port" --interval-ms 100 --seconds 30 \
        >"$work/standin.out" &
    wait_for "$work/standin.out" "功能码=0x00" 10 || fail "no check frame came back for a host frame"
    wait_for "$work/standin.out" "功能码=0xF1" 10 || fail "no telemetry reached the host"
    kill -TERM "$bridge"
    wait "$bridge"; rc=$?
    [ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
    tail -n 2 "$work/bridge.out" | grep -q "握手应答成功: 切换到 USB module_id=1" || fail "no release handshake"
    grep -q "收到停止请求，正在将模组调试通道切回 USB" "$work/bridge.out" || fail "no stop line"
    ;;
sigint)
    start_bridge
    wait_for "$work/bridge.out" "UDP 桥接已启动" 10 || fail "no start line"
    kill -INT "$bridge"
    wait "$bridge"; rc=$?
    [ "$rc" -eq 130 ] || fail "exit code $rc after SIGINT"
    grep -q "UDP 桥接已停止，正在将模组调试通道切回 USB" "$work/bridge.out" || fail "no interrupt line"
    tail -n 1 "$work/bridge.out" | grep -q "握手应答成功: 切换到 USB module_id=1" || fail "no release handshake"
    ;;
port_taken)
    "$standin" --listen-port "$port" --bridge-port "$peer_port" --seconds 20 >/dev/null &
    sleep 0.3
    start_bridge
    wait "$bridge"; rc=$?
    [ "$rc" -eq 1 ] || fail "exit code $rc with the port taken"
    # The port is found taken before the box is opened: no handshake, nothing on the bus.
    ! grep -q "握手" "$work/bridge.out" || fail "the module was touched"
    grep -q "^错误：OSError: bind: " "$work/bridge.err" || fail "no error line"
    ;;
refused_release | silent_release)
    # The module is already on CAN FD (no start-up handshake) and does not confirm the switch
    # back: the stop is not clean.
    [ "$case" = refused_release ] && export TALO_SIM_HANDSHAKE=refuse || export TALO_SIM_HANDSHAKE=silent
    start_bridge --no-startup-handshake
    wait_for "$work/bridge.out" "UDP 桥接已启动" 10 || fail "no start line"
    kill -TERM "$bridge"
    wait "$bridge"; rc=$?
    [ "$rc" -eq 3 ] || fail "exit code $rc when the release is not confirmed"
    grep -q "^切回 USB 调试通道失败: " "$work/bridge.out" || fail "release failure not logged"
    [ "$(wc -l <"$work/bridge.err")" -eq 1 ] && grep -q "^警告：" "$work/bridge.err" || fail "no warning line"
    ;;
silent_module)
    export TALO_SIM_HANDSHAKE=silent
    started=$(date +%s%N)
    start_bridge
    wait "$bridge"; rc=$?
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    [ "$rc" -eq 1 ] || fail "exit code $rc for a silent module"
    grep -q "^切回 USB 调试通道失败: 等待 0x790 上的 切换到 USB module_id=1 握手应答超时；期望 AB 80 01 FB$" \
        "$work/bridge.out" || fail "release failure not logged"
    grep -q "^错误：TransportError: 等待 0x790 上的 切换到 CANFD module_id=1 握手应答超时；期望 AB 81 01 FB$" \
        "$work/bridge.err" || fail "start failure not reported"
    [ "$(grep -c '^握手第' "$work/bridge.out")" -eq 6 ] || fail "expected six attempts"
    # Two exchanges of three 500 ms windows and two 50 ms pauses each: about 3.2 s.
    [ "$elapsed_ms" -ge 3200 ] && [ "$elapsed_ms" -lt 8000 ] || fail "took ${elapsed_ms} ms"
    echo "silent module reported after ${elapsed_ms} ms"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
