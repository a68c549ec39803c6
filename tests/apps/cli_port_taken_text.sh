#!/usr/bin/env bash
# The console program's error line for a taken bridge port, as a user on a Chinese Windows reads
# it: "错误：OSError: bind: " and the system's text, valid UTF-8 without U+FFFD (the mark of a
# text that came in the ANSI code page and was read as UTF-8), then who holds the port. The
# Windows leg runs it under wine in zh_CN.UTF-8, code page 936, where the system's texts are
# Chinese. On Linux the line names the holder, the python process below; wine lists every socket
# under pid 0, so there it may say "其他程序" instead.
#   cli_port_taken_text.sh <program> [<emulator>]
set -uo pipefail
shopt -s extglob
program=$1 emulator=${2:-}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    for file in out err; do echo "--- $file"; cat "$work/$file"; done
    echo "--- the error output's bytes"
    od -An -tx1 "$work/err" | head -n 20
    exit 1
}

# Another process holds a port of the system's choosing until the test ends.
python3 -u -c '
import socket, time
held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
held.bind(("127.0.0.1", 0))
print(held.getsockname()[1])
time.sleep(300)
' >"$work/port" &
holder_pid=$!
for _ in $(seq 400); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
[ -n "$port" ] || fail "no port was taken"

$emulator "$program" --bind-host 127.0.0.1 --bind-port "$port" --peer-port $((port + 1)) \
    >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "exit code $rc with the port taken"

iconv -f UTF-8 -t UTF-8 "$work/err" >/dev/null 2>&1 || fail "the error output is not UTF-8"
! LC_ALL=C grep -q $'\xef\xbf\xbd' "$work/err" || fail "the error output has U+FFFD in it"
# One line (ending in CR LF under Windows): the system's text brings no line break of its own.
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "not one error line"
[ "$(tr -cd '\r' <"$work/err" | wc -c)" -le 1 ] || fail "a carriage return inside the line"
line=$(tr -d '\r' <"$work/err")
text=${line#错误：OSError: bind: }
[ "$text" != "$line" ] || fail "no \"错误：OSError: bind: \" line"
advice="，请关闭该程序或换一个桥接转发端口"
where="；桥接转发端口 127.0.0.1:$port 已被"
if [ -z "$emulator" ]; then
    holder="$where python3（PID $holder_pid）占用$advice"
    system_text=${text%"$holder"}
    [ "$system_text" != "$text" ] || fail "the line does not end with \"$holder\""
else
    system_text=${text%"$where"@( *（PID +([0-9])）|其他程序)"占用$advice"}
    [ "$system_text" != "$text" ] || fail "the line does not end with \"$where …占用$advice\""
fi
[ -n "${system_text// /}" ] || fail "no system's text after \"bind: \""
[[ "$system_text" != *桥接转发端口* ]] || fail "the system's text does not come first"
echo "error line: $line"
