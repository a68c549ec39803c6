#!/usr/bin/env bash
# The console program's scan of the PCAN channels on the virtual PCAN-Basic, whose attached
# channels come from TALO_PCAN_SIM_ATTACHED, and a run on one of them, as a user runs them.
#   cli_pcan_scan_end_to_end.sh <cli> <standin> <pcan library file> <case> <base port>
set -uo pipefail
. "$(dirname "$0")/end_to_end_wait.sh"
cli=$1 standin=$2 pcan_lib=$3 case=$4 port=$5
peer_port=$((port + 1))
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
export TALO_CANFD_PCAN_LIB=$pcan_lib
# A PCAN-USB FD with device ID 5 on PCAN_USBBUS3, a PCAN-USB Pro FD without one that PCAN-View
# holds on PCAN_USBBUS9.
two_devices='PCAN_USBBUS3,PCAN-USB FD,5;PCAN_USBBUS9,PCAN-USB Pro FD,0,pcanview'

fail() {
    echo "FAIL: $*"
    for file in "$work"/*; do echo "--- $(basename "$file")"; cat "$file"; done
    exit 1
}

# scan <attached>: the program's scan with that list, its output in $work/scan.out and .err, its
# exit code in $rc.
scan() {
    TALO_PCAN_SIM_ATTACHED=$1 "$cli" --adapter pcan --scan >"$work/scan.out" 2>"$work/scan.err"
    rc=$?
}

case $case in
two_attached)
    scan "$two_devices"
    [ "$rc" -eq 0 ] || fail "exit code $rc"
    printf '%s\n' "PCAN PCAN_USBBUS3 PCAN-USB FD 设备 ID 5 可用" \
        "PCAN PCAN_USBBUS9 PCAN-USB Pro FD PCAN-View 正在使用" >"$work/scan.expected"
    diff "$work/scan.expected" "$work/scan.out" >/dev/null || fail "scan lines differ"
    [ ! -s "$work/scan.err" ] || fail "output on standard error"
    ;;
none_attached)
    scan none
    [ "$rc" -eq 0 ] || fail "exit code $rc"
    [ "$(cat "$work/scan.out")" = "未找到 CAN 盒" ] || fail "no line saying nothing was found"
    ;;
run_on_usbbus3)
    TALO_PCAN_SIM_ATTACHED=$two_devices "$cli" --adapter pcan --channel-index 2 \
        --bind-host 127.0.0.1 --bind-port "$port" --peer-port "$peer_port" \
        >"$work/bridge.out" 2>"$work/bridge.err" &
    bridge=$!
    wait_for "$work/bridge.out" "UDP 桥接已启动: udp=('127.0.0.1', $port) can=pcan:PCAN_USBBUS3" 10 ||
        fail "no start line on PCAN_USBBUS3"
    wait_for "$work/bridge.out" "握手应答成功" 10 || fail "the module on PCAN_USBBUS3 did not pair"
    "$standin" --listen-port "$peer_port" --bridge-port "$port" --interval-ms 100 --seconds 30 \
        >"$work/standin.out" &
    wait_for "$work/standin.out" "功能码=0x00" 10 || fail "no check frame came back for a host frame"
    wait_for "$work/standin.out" "功能码=0xF1" 10 || fail "no telemetry reached the host"
    kill -TERM "$bridge"
    wait "$bridge"; rc=$?
    [ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
    tail -n 1 "$work/bridge.out" | grep -q "握手应答成功: 切换到 USB module_id=1" ||
        fail "no release handshake"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
