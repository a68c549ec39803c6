#!/usr/bin/env bash
# The console program with several virtual ZLG boxes plugged in (TALO_SIM_BOXES): the scan, a box
# kept by its serial, and a channel of a four-channel model.
#   cli_boxes_end_to_end.sh <cli> <zlg lib dir> <case> <base port>
set -uo pipefail
. "$(dirname "$0")/end_to_end_wait.sh"
cli=$1 libdir=$2 case=$3 port=$4
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
export TALO_SIM_CALL_LOG_FILE="$work/calls.log"
unset TALO_SIM_LENIENT_OPEN

fail() {
    echo "FAIL: $*"
    for file in bridge.out bridge.err; do echo "--- $file"; cat "$work/$file"; done
    echo "--- calls (all but the receives)"; grep -v '^ZCAN_ReceiveFD' "$work/calls.log" 2>/dev/null
    exit 1
}

options=(--adapter zlg --zlg-lib-dir "$libdir" --bind-host 127.0.0.1 --bind-port "$port"
         --peer-port $((port + 1)))
cli() {
    "$cli" "${options[@]}" "$@" >"$work/bridge.out" 2>"$work/bridge.err"
}

# Runs the bridge until it relays, then stops it with SIGTERM: exit 0, module back on USB.
run_and_stop() {
    "$cli" "${options[@]}" "$@" >"$work/bridge.out" 2>"$work/bridge.err" &
    bridge=$!
    wait_for "$work/bridge.out" "UDP 桥接已启动" 10 || fail "the bridge never relayed"
    kill -TERM "$bridge"
    wait "$bridge"; rc=$?
    [ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
    tail -n 1 "$work/bridge.out" | grep -q "握手应答成功: 切换到 USB module_id=1" ||
        fail "no release handshake"
}

# Every device the box opened was closed again.
all_closed() {
    opened=$(grep -c '^ZCAN_OpenDevice(.*) = dev' "$work/calls.log")
    closed=$(grep -c '^ZCAN_CloseDevice(dev[0-9]*) = 1$' "$work/calls.log")
    [ "$opened" -eq "$closed" ] || fail "$opened devices opened, $closed closed"
}

three="USBCANFD-200U:ZLG0001,USBCANFD-400U:ZLG0400,USBCANFD-MINI:ZLGMINI"
case $case in
scan_strict | scan_lenient)
    export TALO_SIM_BOXES=$three
    expected="周立功 USBCANFD-200U 索引 0 序列号 ZLG0001 通道数 2
周立功 USBCANFD-400U 索引 0 序列号 ZLG0400 通道数 4
周立功 USBCANFD-MINI 索引 0 序列号 ZLGMINI 通道数 1"
    if [ "$case" = scan_lenient ]; then
        # A lenient driver opens every box under every number, at its place in the list.
        export TALO_SIM_LENIENT_OPEN=1
        expected="周立功 USBCANFD-200U 索引 0 序列号 ZLG0001 通道数 2
周立功 USBCANFD-400U 索引 1 序列号 ZLG0400 通道数 4
周立功 USBCANFD-MINI 索引 2 序列号 ZLGMINI 通道数 1"
    fi
    cli --scan; rc=$?
    [ "$rc" -eq 0 ] || fail "exit code $rc"
    [ "$(cat "$work/bridge.out")" = "$expected" ] || fail "not the three boxes, each once"
    [ ! -s "$work/bridge.err" ] || fail "something on stderr"
    all_closed
    ;;
scan_none)
    export TALO_SIM_BOXES=none
    cli --scan; rc=$?
    [ "$rc" -eq 0 ] || fail "exit code $rc"
    [ "$(cat "$work/bridge.out")" = "未找到 CAN 盒" ] || fail "no line saying nothing was found"
    ;;
serial_moved)
    export TALO_SIM_BOXES="USBCANFD-200U:ZLG0001,USBCANFD-400U:ZLG0400,USBCANFD-200U:ZLG0123"
    run_and_stop --serial ZLG0123
    [ "$(head -n 1 "$work/bridge.out")" = "按序列号 ZLG0123 找到设备：索引 1（原索引 0）" ] ||
        fail "the run did not say where it found the box, first"
    grep -q '^ZCAN_InitCAN(dev2, 0, .*) = dev2/ch0$' "$work/calls.log" ||
        fail "the channel was not set up on the box of the serial"
    ! grep -q '^ZCAN_\(SetValue\|InitCAN\)(dev0' "$work/calls.log" || fail "the other box was set up"
    all_closed
    ;;
serial_missing)
    export TALO_SIM_BOXES="USBCANFD-200U:ZLG0001,USBCANFD-400U:ZLG0400,USBCANFD-200U:ZLG0777"
    cli --serial ZLG0123; rc=$?
    [ "$rc" -eq 1 ] || fail "exit code $rc"
    [ "$(cat "$work/bridge.err")" = "错误：AdapterOpenError: 找不到序列号为 ZLG0123 的 USBCANFD-200U；找到：索引 0 序列号 ZLG0001、索引 1 序列号 ZLG0777" ] ||
        fail "not the error naming the serial and the boxes found"
    # Nothing switched: the module never heard a frame, nothing was set up, every device closed.
    ! grep -q '^ZCAN_\(TransmitFD\|SetValue\|InitCAN\)' "$work/calls.log" || fail "the box was used"
    ! grep -q "握手" "$work/bridge.out" || fail "a handshake was tried"
    all_closed
    ;;
channel_3_of_400u)
    export TALO_SIM_BOXES="USBCANFD-200U:ZLG0001,USBCANFD-400U:ZLG0400"
    run_and_stop --model USBCANFD-400U --channel-index 3
    grep -q "握手应答成功: 切换到 CANFD module_id=1" "$work/bridge.out" || fail "no pairing"
    grep -q "can=zlg:USBCANFD_400U:0:3 " "$work/bridge.out" || fail "not the 400U's channel 3"
    grep -q '^ZCAN_OpenDevice(76, 0, 0) = dev1$' "$work/calls.log" || fail "not the 400U opened"
    grep -q '^ZCAN_InitCAN(dev1, 3, .*) = dev1/ch3$' "$work/calls.log" || fail "not channel 3"
    all_closed
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
