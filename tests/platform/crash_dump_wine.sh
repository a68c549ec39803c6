#!/usr/bin/env bash
# A crash that leaves a trace, under wine. The test program installs the programs' crash handler
# and crashes on purpose, with the crash folder below a folder of the test's own (a Chinese name
# with a space, as a user's profile may have):
# - a write through a null pointer ends with its code (0xC0000005; wine hands on the low byte)
#   and leaves talo-canfd-bridge-YYYYMMDD-HHMMSS-{pid}.dmp, a minidump ("MDMP") whose exception
#   is that code;
# - a C++ exception that escapes a thread (std::terminate) ends with 0xE06D7363 and leaves one;
# - after seven crashes the five newest dumps are left;
# - the console program's next start names the newest dump on standard output, before its run's
#   lines, and the start after it does not; so does the window's log (with a display).
#   crash_dump_wine.sh <crasher> <console program> <zlg lib dir> <port> [<window program>]
set -uo pipefail
crasher=$1 cli=$2 libdir=$3 port=$4 window=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
local_app_data="$work/本地 应用数据"
mkdir -p "$local_app_data"
crashes="$local_app_data/TALO/talo-canfd-bridge/crashes"

fail() {
    echo "FAIL: $*"
    echo "--- the crash folder"
    ls -l "$crashes" 2>&1
    echo "--- the last output"
    cat "$work/out" 2>/dev/null
    exit 1
}
with_folder() {  # the crasher with the crash folder below $local_app_data
    wine "$crasher" "$(winepath -w "$local_app_data")" "$@" >"$work/out" 2>&1
}
crash() {  # how, the exit status it must end with
    with_folder "$1"
    local status=$?
    [ "$status" -eq "$2" ] || fail "$1 ended with $status, not $2"
}
dumps() {
    ls "$crashes" 2>/dev/null | grep -E '^talo-canfd-bridge-[0-9]{8}-[0-9]{6}-[0-9]+\.dmp$' | sort
}
expect_minidumps() {  # count
    [ "$(dumps | wc -l)" -eq "$1" ] || fail "$(dumps | wc -l) dumps, not $1"
    for dump in $(dumps); do
        [ "$(head -c 4 "$crashes/$dump")" = MDMP ] || fail "$dump is no minidump"
    done
}
exception_code() {  # of a minidump: its exception stream's code, in hex
    python3 - "$1" <<'PYTHON'
import struct, sys
data = open(sys.argv[1], "rb").read()
count, directory = struct.unpack_from("<II", data, 8)
for index in range(count):
    kind, _, where = struct.unpack_from("<III", data, directory + 12 * index)
    if kind == 6:  # ExceptionStream: thread id, alignment, then the exception record
        print(hex(struct.unpack_from("<I", data, where + 8)[0]))
PYTHON
}
expect_newest_code() {  # hex code
    local code
    code=$(exception_code "$crashes/$(dumps | tail -n 1)")
    [ "$code" = "$1" ] || fail "the newest dump's exception is ${code:-none}, not $1"
}
notice_of() {  # the line that names a dump
    printf '上次运行异常结束，诊断文件：%s；模组可能仍在 CANFD 调试通道，启动并配对后停止即可切回 USB' \
        "$(winepath -w "$crashes/$1")"
}

crash null-write $((0xC0000005 & 0xFF))
expect_minidumps 1
expect_newest_code 0xc0000005
crash escape $((0xE06D7363 & 0xFF))
expect_minidumps 2
expect_newest_code 0xe06d7363
first_two=$(dumps)
for _ in 1 2 3 4 5; do
    crash null-write $((0xC0000005 & 0xFF))
done
expect_minidumps 5
for dump in $first_two; do
    [ ! -e "$crashes/$dump" ] || fail "the old dump $dump was kept"
done

newest=$(dumps | tail -n 1)
console_start() {
    with_folder run "$(winepath -w "$cli")" --handshake-only --zlg-lib-dir "$(winepath -w "$libdir")" \
        --bind-port "$port" --peer-port $((port + 1)) || fail "the console program's start failed"
}
console_start
[ "$(head -n 1 "$work/out" | tr -d '\r')" = "$(notice_of "$newest")" ] ||
    fail "the next start's first line does not name $newest"
grep -q "握手应答成功: 切换到 USB module_id=1" "$work/out" || fail "the start did not run"
console_start
! grep -q "上次运行异常结束" "$work/out" || fail "the start after it named a dump again"

told="the console program"
if [ -n "$window" ] && [ -n "${DISPLAY:-}" ]; then
    told="the console program and the window"
    crash null-write $((0xC0000005 & 0xFF))
    newest=$(dumps | tail -n 1)
    TALO_GUI_LOG_STDOUT=1 TALO_GUI_REPORT_STARTUP=1 with_folder run "$(winepath -w "$window")" ||
        fail "the window program's start failed"
    grep -qF "$(notice_of "$newest")" "$work/out" || fail "the window's log does not name $newest"
    expect_minidumps 5
fi
echo "PASS: every crash left a minidump, the five newest were kept; $told named the newest once"
