#!/usr/bin/env bash
# The console program's --report on the virtual ZLG box: the report of the settings given, the
# box opened once and closed again, nothing run; and a report into a folder that is not there.
#   cli_report_end_to_end.sh <cli> <zlg lib dir> <case> <base port>
set -uo pipefail
cli=$1 libdir=$2 case=$3 port=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TALO_SIM_CALL_LOG_FILE="$work/calls.log"
unset TALO_SIM_BOXES TALO_SIM_LENIENT_OPEN

fail() {
    echo "FAIL: $*"
    for file in bridge.out bridge.err report.txt calls.log; do
        echo "--- $file"; cat "$work/$file" 2>/dev/null
    done
    exit 1
}

report() {  # target, then more options
    local target=$1
    shift
    "$cli" --adapter zlg --zlg-lib-dir "$libdir" --module-id 7 --bind-port "$port" \
        --peer-port $((port + 1)) "$@" --report "$target" >"$work/bridge.out" 2>"$work/bridge.err"
}

library=$(cd "$libdir" && pwd -P)/zlgcan.dll
case $case in
written)
    report "$work/report.txt"; rc=$?
    [ "$rc" -eq 0 ] || fail "exit code $rc"
    head -c 3 "$work/report.txt" | od -An -tx1 | grep -q "ef bb bf" || fail "no byte order mark"
    for line in "版本: $("$cli" --version)" "已加载: $library" "序列号: SIMZLG00000001" \
        "型号: USBCANFD-200U" "模组 ID: 7" "桥接转发端口: $port" \
        "Vantorel 接收端口: $((port + 1))" "状态: 无运行"; do
        grep -qxF -- "$line" "$work/report.txt" || fail "no line \"$line\""
    done
    # One short open, closed again; nothing set up, nothing sent.
    [ "$(grep -c '^ZCAN_OpenDevice' "$work/calls.log")" -eq 1 ] || fail "not one open"
    grep -q '^ZCAN_CloseDevice(dev[0-9]*) = 1$' "$work/calls.log" || fail "the box stayed open"
    ! grep -qE '^ZCAN_(InitCAN|StartCAN|TransmitFD)' "$work/calls.log" || fail "a channel was used"
    ;;
missing_folder)
    report "$work/missing/report.txt"; rc=$?
    [ "$rc" -eq 1 ] || fail "exit code $rc"
    [ "$(wc -l <"$work/bridge.err")" -eq 1 ] || fail "not one line on standard error"
    grep -q "^错误：.*$work/missing/report.txt：No such file or directory" "$work/bridge.err" ||
        fail "no error with the path and the reason"
    [ ! -e "$work/missing" ] || fail "something was written"
    ;;
replaced)
    echo "an older report" >"$work/report.txt"
    report "$work/report.txt" --quiet; rc=$?
    [ "$rc" -eq 0 ] || fail "exit code $rc"
    [ ! -s "$work/bridge.out" ] || fail "output despite --quiet"
    ! grep -q "an older report" "$work/report.txt" || fail "the old report is still there"
    [ "$(ls "$work" | grep -c report)" -eq 1 ] || fail "a temporary file was left"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo PASS
