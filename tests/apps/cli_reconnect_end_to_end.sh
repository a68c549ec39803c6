#!/usr/bin/env bash
# The console bridge with --reconnect on the virtual ZLG box and the Vantorel stand-in: a box
# pulled and put back, a stop while the bridge waits, a bus-off with and without --reconnect,
# a module that is powered up late, and a module that answers to another ID. The box is steered through its environment variables.
#   cli_reconnect_end_to_end.sh <cli> <standin> <zlg lib dir> <case> <base port>
set -uo pipefail
. "$(dirname "$0")/end_to_end_wait.sh"
cli=$1 standin=$2 libdir=$3 case=$4 port=$5
peer_port=$((port + 1))
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    for file in bridge.out bridge.err standin.out; do echo "--- $file"; cat "$work/$file" 2>/dev/null; done
    exit 1
}

start_bridge() {
    TALO_SIM_CALL_LOG_FILE="$work/calls.log" \
        "$cli" --adapter zlg --zlg-lib-dir "$libdir" --bind-host 127.0.0.1 --bind-port "$port" \
        --peer-port "$peer_port" "$@" >"$work/bridge.out" 2>"$work/bridge.err" &
    bridge=$!
}

start_standin() {
    "$standin" --listen-port "$peer_port" --bridge-port "$port" --interval-ms 100 --seconds 60 \
        >"$work/standin.out" &
}

count() { grep -c -- "$2" "$1" 2>/dev/null || true; }

# Waits until the stand-in has printed more lines with `pattern` than `before`.
wait_for_more() {  # pattern before seconds
    for _ in $(seq $(($3 * 20))); do
        [ "$(count "$work/standin.out" "$1")" -gt "$2" ] && return 0
        sleep 0.05
    done
    return 1
}

stop_bridge() {  # expected exit code
    kill -TERM "$bridge"
    wait "$bridge"; rc=$?
    [ "$rc" -eq "$1" ] || fail "exit code $rc after SIGTERM, expected $1"
}

case $case in
unplug_and_replug)
    TALO_SIM_UNPLUG_AFTER_MS=1500 TALO_SIM_AWAY_MS=2500 start_bridge --reconnect
    wait_for "$work/bridge.out" "UDP 桥接已启动" 10 || fail "no start line"
    start_standin
    wait_for "$work/bridge.out" "^等待 CAN 盒恢复：" 10 || fail "the lost box was not noticed"
    # The box is found gone by its on-line query or by a send it no longer takes.
    grep -q "^CAN 通信中断：TransportError: 周立功\(设备离线 USBCANFD_200U:0:0\|发送失败 id=0x791\)" \
        "$work/bridge.out" || fail "no line with the failure"
    # The stand-in's host frames during the gap are read and dropped, never sent to the bus.
    wait_for "$work/bridge.out" "等待 CAN 盒恢复期间收到上位机 UDP 数据报，已丢弃" 10 ||
        fail "no datagram dropped while waiting"
    wait_for "$work/bridge.out" "^已恢复桥接：中断 " 10 || fail "the bridge did not resume"
    checks=$(count "$work/standin.out" "功能码=0x00") telemetry=$(count "$work/standin.out" "功能码=0xF1")
    wait_for_more "功能码=0x00" "$checks" 10 || fail "no host frame relayed after the resume"
    wait_for_more "功能码=0xF1" "$telemetry" 10 || fail "no telemetry after the resume"
    # From the loss (an on-line query that found the box away, or a transmit it no longer took)
    # to the re-open, nothing went out; the first frame after it is the resume's handshake.
    awk '/^ZCAN_IsDeviceOnLine\(dev0\) = 3$/ || /^ZCAN_TransmitFD.* = 0$/ { lost = 1 }
         lost && /^ZCAN_OpenDevice.* = dev/ { reopened = 1 }
         lost && !reopened && /^ZCAN_TransmitFD.* = [1-9]/ { bad = 1 }
         END { exit bad || !reopened }' "$work/calls.log" || fail "the box was used while it was away"
    stop_bridge 0
    tail -n 1 "$work/bridge.out" | grep -q "握手应答成功: 切换到 USB module_id=1" || fail "no release"
    ;;
stop_while_waiting)
    TALO_SIM_UNPLUG_AFTER_MS=1000 TALO_SIM_AWAY_MS=600000 start_bridge --reconnect
    wait_for "$work/bridge.out" "^重连第 2 次未成功：" 15 || fail "no attempts while the box is away"
    kill -TERM "$bridge"
    started=$(date +%s%N)
    wait "$bridge"; rc=$?
    took_ms=$((($(date +%s%N) - started) / 1000000))
    [ "$rc" -eq 3 ] || fail "exit code $rc after a stop while waiting"
    grep -q "^警告：模块未确认切回 USB 调试通道" "$work/bridge.err" || fail "no warning line"
    [ "$(wc -l <"$work/bridge.err")" -eq 1 ] || fail "more than the warning on stderr"
    [ "$took_ms" -le 200 ] || fail "the stop took $took_ms ms"
    opened=$(grep -c '^ZCAN_OpenDevice.* = dev' "$work/calls.log")
    closed=$(grep -c '^ZCAN_CloseDevice' "$work/calls.log")
    [ "$opened" -eq "$closed" ] || fail "$opened opens but $closed closes"
    echo "ok: stopped $took_ms ms after SIGTERM"
    ;;
bus_off)
    TALO_SIM_BUS_OFF_AFTER_MS=1000 start_bridge
    wait "$bridge"; rc=$?
    [ "$rc" -eq 1 ] || fail "exit code $rc after a bus-off without --reconnect"
    grep -q "^错误：TransportError: .*总线关闭.*USBCANFD_200U:0:0" "$work/bridge.err" ||
        fail "no error line naming the bus-off"
    [ "$(count "$work/bridge.out" "^CAN 总线状态: 总线关闭")" -eq 1 ] ||
        fail "not one state line naming the bus-off"
    ;;
bus_off_reconnect)
    TALO_SIM_BUS_OFF_AFTER_MS=1000 start_bridge --reconnect
    wait_for "$work/bridge.out" "UDP 桥接已启动" 10 || fail "no start line"
    start_standin
    wait_for "$work/bridge.out" "^CAN 通信中断：TransportError: .*总线关闭" 10 || fail "the bus-off was not noticed"
    wait_for "$work/bridge.out" "^已恢复桥接：" 10 || fail "the bridge did not resume"
    telemetry=$(count "$work/standin.out" "功能码=0xF1")
    wait_for_more "功能码=0xF1" "$telemetry" 10 || fail "no telemetry after the resume"
    # One state line for the bus-off, and one more once the bus is back.
    back=no
    for _ in $(seq 200); do
        sed -n '/^CAN 总线状态: 总线关闭/,$p' "$work/bridge.out" | grep -q "^CAN 总线状态: 正常" &&
            back=yes && break
        sleep 0.05
    done
    [ "$back" = yes ] || fail "no state line once the bus was back"
    [ "$(count "$work/bridge.out" "^CAN 总线状态: 总线关闭")" -eq 1 ] ||
        fail "not one state line naming the bus-off"
    stop_bridge 0
    ;;
late_module)
    TALO_SIM_MODULE_READY_AFTER_MS=2500 start_bridge --reconnect
    wait_for "$work/bridge.out" "^等待模组应答：模组 ID 1 没有回答，每秒重新配对一次$" 10 ||
        fail "the silent module was not waited for"
    wait_for "$work/bridge.out" "^模组已应答：" 10 || fail "the late module was not paired"
    ! grep -q "等待 CAN 盒恢复" "$work/bridge.out" || fail "a silent module taken for a lost box"
    wait_for "$work/bridge.out" "UDP 桥接已启动" 5 || fail "no start line after pairing"
    start_standin
    wait_for "$work/standin.out" "功能码=0xF1" 10 || fail "no telemetry from the late module"
    stop_bridge 0
    ;;
wrong_id)
    # A module that answers to another ID on a box that is fine: the bridge waits for the module
    # on the open box, says what to check, and never takes it for a lost box.
    TALO_SIM_MODULE_ID=5 start_bridge --reconnect
    wait_for "$work/bridge.out" "^等待模组应答：模组 ID 1 没有回答，每秒重新配对一次$" 10 ||
        fail "the module was not waited for"
    grep -q "^配对提示: .*请检查模组 ID 是否正确、模组是否上电$" "$work/bridge.out" ||
        fail "no hint to check the module ID"
    wait_for "$work/bridge.out" "^重新配对第 1 次未成功：TransportError: " 10 ||
        fail "no attempt to pair again"
    [ "$(count "$work/calls.log" "^ZCAN_OpenDevice")" -eq 1 ] || fail "the box was opened again"
    ! grep -q "等待 CAN 盒恢复" "$work/bridge.out" || fail "a wrong ID taken for a lost box"
    # Stopped while it waits for the module: asked back to USB, which it does not confirm.
    stop_bridge 3
    grep -q "^切回 USB 调试通道失败: " "$work/bridge.out" || fail "no release attempt"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
