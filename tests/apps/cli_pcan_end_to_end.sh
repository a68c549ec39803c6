#!/usr/bin/env bash
# The console program with --adapter pcan on the virtual PCAN-Basic, and its tools for all three
# families on the virtual boxes, as a user runs them.
#   cli_pcan_end_to_end.sh <cli> <standin> <pcan library file> <zlg lib dir> <cx lib dir> <case> <base port>
set -uo pipefail
. "$(dirname "$0")/end_to_end_wait.sh"
cli=$1 standin=$2 pcan_lib=$3 zlg_dir=$4 cx_dir=$5 case=$6 port=$7
peer_port=$((port + 1))
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
export TALO_CANFD_PCAN_LIB=$pcan_lib

fail() {
    echo "FAIL: $*"
    for file in "$work"/*; do echo "--- $(basename "$file")"; cat "$file"; done
    exit 1
}

# run <name> <cli arguments>...: the program's output in $work/<name>.out and .err, its exit code
# in $rc.
run() {
    local name=$1
    shift
    "$cli" "$@" >"$work/$name.out" 2>"$work/$name.err"
    rc=$?
}

expect_capabilities() {  # name driver_name driver_version channel_serial vendor
    [ "$rc" -eq 0 ] || fail "$1: exit code $rc"
    printf '%s\n' supports_can_fd=true max_dlc=64 can_set_bitrate=true can_set_data_bitrate=true \
        supports_hw_timestamp=true supports_listen_only=false "driver_name=$2" \
        "driver_version=$3" "channel_serial=$4" "vendor=$5" >"$work/$1.expected"
    diff "$work/$1.expected" "$work/$1.out" >/dev/null || fail "$1: capabilities differ"
}

case $case in
relay_and_sigterm)
    "$cli" --adapter pcan --bind-host 127.0.0.1 --bind-port "$port" --peer-port "$peer_port" \
        >"$work/bridge.out" 2>"$work/bridge.err" &
    bridge=$!
    wait_for "$work/bridge.out" "UDP 桥接已启动: udp=('127.0.0.1', $port) can=pcan:PCAN_USBBUS1" 10 ||
        fail "no start line"
    "$standin" --listen-port "$peer_port" --bridge-port "$port" --interval-ms 100 --seconds 30 \
        >"$work/standin.out" &
    wait_for "$work/standin.out" "功能码=0x00" 10 || fail "no check frame came back for a host frame"
    wait_for "$work/standin.out" "功能码=0xF1" 10 || fail "no telemetry reached the host"
    kill -TERM "$bridge"
    wait "$bridge"; rc=$?
    [ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
    grep -q "收到停止请求，正在将模组调试通道切回 USB" "$work/bridge.out" || fail "no stop line"
    tail -n 1 "$work/bridge.out" | grep -q "握手应答成功: 切换到 USB module_id=1" ||
        fail "no release handshake"
    ;;
tools)
    run adapters --list-adapters
    [ "$rc" -eq 0 ] && [ "$(cat "$work/adapters.out")" = $'pcan\nzlg\ncx' ] || fail "adapter list"

    run pcan_channels --list-channels --adapter pcan
    [ "$rc" -eq 0 ] || fail "pcan channels: exit code $rc"
    [ "$(cut -f1,3 "$work/pcan_channels.out")" = $'PCAN_USBBUS1\t1\nPCAN_USBBUS2\t1' ] ||
        fail "pcan channels"
    run zlg_channels --list-channels --adapter zlg --zlg-lib-dir "$zlg_dir"
    [ "$rc" -eq 0 ] && grep -qx $'USBCANFD_200U:0:1\t周立功 USBCANFD_200U 设备 0 通道 1' \
        "$work/zlg_channels.out" || fail "zlg channels"
    run cx_channels --list-channels --adapter cx --cx-lib-dir "$cx_dir"
    [ "$rc" -eq 0 ] && grep -qx $'USBCANFD_200U:0:1\t创芯 USBCANFD_200U 设备 0 通道 1' \
        "$work/cx_channels.out" || fail "cx channels"

    run pcan_open --test-open --adapter pcan --channel-index 1
    expect_capabilities pcan_open "PCAN-Basic pcan" "" "" PEAK-System
    run zlg_open --test-open --adapter zlg --zlg-lib-dir "$zlg_dir"
    expect_capabilities zlg_open "ZLG ZCAN" V1.02 SIMZLG00000001 ZLG
    run cx_open --test-open --adapter cx --cx-lib-dir "$cx_dir"
    expect_capabilities cx_open "CX ControlCANFD" V1.02 SIMCX000000001 Chuangxin
    ;;
library_by_name)
    # Without the variable the program asks the system for libpcanbasic.so by name.
    unset TALO_CANFD_PCAN_LIB
    LD_LIBRARY_PATH=$(dirname "$pcan_lib") run by_name --test-open --adapter pcan
    expect_capabilities by_name "PCAN-Basic pcan" "" "" PEAK-System
    ;;
missing_library)
    export TALO_CANFD_PCAN_LIB=$work/nowhere/libpcanbasic.so
    for tool in --list-channels --test-open; do
        run missing "$tool" --adapter pcan
        [ "$rc" -eq 1 ] || fail "$tool: exit code $rc without the library"
        [ "$(cat "$work/missing.err")" = "错误：AdapterOpenError: PCAN 适配器需要安装 PCAN-Basic" ] ||
            fail "$tool: no missing-library line"
    done
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
