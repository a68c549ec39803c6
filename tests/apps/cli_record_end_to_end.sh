#!/usr/bin/env bash
# The console bridge's --record on the virtual ZLG box with the Vantorel stand-in, read back with
# tshark as a user would open the file.
#   cli_record_end_to_end.sh <cli> <standin> <zlg lib dir> <case> <base port>
set -uo pipefail
. "$(dirname "$0")/end_to_end_wait.sh"
cli=$1 standin=$2 libdir=$3 case=$4 port=$5
peer_port=$((port + 1))
work=$(mktemp -d)
record=$work/run.pcapng
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    echo "--- bridge"; cat "$work/bridge.out" "$work/bridge.err"
    echo "--- stand-in"; cat "$work/standin.out" 2>/dev/null
    echo "--- tshark"; cat "$work/tshark.err" 2>/dev/null
    exit 1
}

command -v tshark >/dev/null || fail "tshark is missing (scripts/install-deps installs it)"

# The bridge with the console program's defaults, as the window runs it: no --bind-host, so bound
# to 127.0.0.1, the one sender it serves.
start_bridge() {
    "$cli" --adapter zlg --zlg-lib-dir "$libdir" --bind-port "$port" --peer-port "$peer_port" \
        "$@" >"$work/bridge.out" 2>"$work/bridge.err" &
    bridge=$!
}

start_standin() {
    "$standin" --listen-port "$peer_port" --bridge-port "$port" --interval-ms 100 --seconds 30 \
        >"$work/standin.out" &
}

stop_bridge() {  # signal expected-exit-code
    kill -"$1" "$bridge"
    wait "$bridge"; local rc=$?
    [ "$rc" -eq "$2" ] || fail "exit code $rc after SIG$1"
}

# tshark on the recording with the given arguments; the file must read without complaint (tshark
# warns on standard error about a file cut short, and says nothing else but its note for root).
shark() {
    tshark -r "$record" "$@" 2>"$work/tshark.err" || fail "tshark could not read the recording"
    ! grep -v '^Running as user "root"' "$work/tshark.err" | grep -q . ||
        fail "tshark complained about the recording"
}

# One line per CAN frame: protocol, identifier, length, payload in lower-case hex.
can_frames() {
    shark -Y 'can or canfd' -T fields -e _ws.col.Protocol -e can.id -e can.len -e data.data
}

# The payload bytes of the debug channel's frames on one identifier, handshakes left out, in order.
can_stream() {
    can_frames | awk -F'\t' -v id="$1" '$2 == id && $4 !~ /^ab[08c][01]..fb$/ { printf "%s", $4 }'
}

# The payload bytes of the UDP datagrams to one port, in order.
udp_stream() {
    shark -Y "udp.dstport == $1" -T fields -e data.data | tr -d '\n'
}

case $case in
relay_and_sigterm)
    start_bridge --record "$record"
    wait_for "$work/bridge.out" "UDP 桥接已启动" 10 || fail "no start line"
    grep -qF "UDP 桥接已启动: udp=('127.0.0.1', $port)" "$work/bridge.out" ||
        fail "the default bind is not 127.0.0.1:$port"
    start_standin
    wait_for "$work/standin.out" "功能码=0x00" 10 || fail "no check frame came back for a host frame"
    wait_for "$work/standin.out" "功能码=0xF1" 10 || fail "no telemetry reached the host"
    stop_bridge TERM 0

    can_frames >"$work/can"
    [ "$(head -n 2 "$work/can")" = "$(printf 'CANFD\t1937\t4\tab0101fb\nCANFD\t1936\t4\tab8101fb')" ] ||
        fail "the recording does not begin with the handshake to CAN FD: $(head -n 2 "$work/can")"
    grep -q "$(printf '^CANFD\t1936\t4\tab8001fb$')" "$work/can" || fail "no answer to the switch to USB"
    [ "$(grep -c "$(printf '\t1937\t')" "$work/can")" -gt 2 ] || fail "no host data on 0x791"
    [ "$(grep -c "$(printf '\t1936\t')" "$work/can")" -gt 2 ] || fail "no telemetry on 0x790"
    ! grep -v '^CANFD' "$work/can" || fail "a frame without the FD flag"

    # the stand-in's first host frame, as it sent it, then the way it went: a datagram from the
    # stand-in's port to the bridge's, cut into 0x791 frames
    first=$(grep -m1 '^发送主机帧 ' "$work/standin.out" | sed 's/^发送主机帧 //; s/ //g' | tr 'A-F' 'a-f')
    [ -n "$first" ] || fail "the stand-in sent nothing"
    shark -Y udp -T fields -e ip.src -e udp.srcport -e ip.dst -e udp.dstport -e data.data \
        >"$work/udp"
    grep -q "$(printf '^127.0.0.1\t%s\t127.0.0.1\t%s\t%s$' "$peer_port" "$port" "$first")" \
        "$work/udp" || fail "no datagram $first from $peer_port to $port"
    host_to_module=$(udp_stream "$port")
    [ "$(can_stream 1937)" = "$host_to_module" ] ||
        fail "the 0x791 frames do not carry the host's datagrams"
    # module to host: the datagrams are the telemetry of 0x790 cut into ANO frames, a last partial
    # frame left out
    module_to_host=$(udp_stream "$peer_port")
    [ -n "$module_to_host" ] || fail "no datagram to the host"
    case $(can_stream 1936) in
    "$module_to_host"*) ;;
    *) fail "the datagrams to the host are not the telemetry of 0x790" ;;
    esac
    ! awk -F'\t' -v a="$port" -v b="$peer_port" \
        '!($1 == "127.0.0.1" && $3 == "127.0.0.1" && (($2 == b && $4 == a) || ($2 == a && $4 == b)))' \
        "$work/udp" | grep -q . || fail "a datagram with other addresses or ports"
    echo "$(wc -l <"$work/can") CAN FD frames and $(wc -l <"$work/udp") datagrams recorded"
    ;;
sigint)
    start_bridge --record "$record"
    wait_for "$work/bridge.out" "UDP 桥接已启动" 10 || fail "no start line"
    start_standin
    wait_for "$work/standin.out" "功能码=0xF1" 10 || fail "no telemetry reached the host"
    stop_bridge INT 130
    [ "$(can_frames | grep -c "$(printf '\t1937\t4\tab0001fb$')")" -eq 1 ] ||
        fail "the switch back to USB is not recorded"
    [ -n "$(udp_stream "$peer_port")" ] || fail "no datagram recorded"
    ;;
failed_run)
    # A silent module: the run fails after three requests to switch to CAN FD and three back.
    export TALO_SIM_HANDSHAKE=silent
    start_bridge --record "$record"
    wait "$bridge"; rc=$?
    [ "$rc" -eq 1 ] || fail "exit code $rc for a silent module"
    expected=$(printf 'CANFD\t1937\t4\tab0101fb\n%.0s' 1 2 3; printf 'CANFD\t1937\t4\tab0001fb\n%.0s' 1 2 3)
    [ "$(can_frames)" = "${expected%$'\n'}" ] || fail "expected the six requests only: $(can_frames)"
    [ -z "$(shark -Y udp)" ] || fail "datagrams in a run that never relayed"
    ;;
unwritable | full_disk)
    # The recording ends with one line; the bridge goes on relaying and stops as always.
    if [ "$case" = unwritable ]; then
        target=$work/missing/run.pcapng line="^流量录制失败，桥接继续运行: 无法创建 $target: "
    else
        [ -e /dev/full ] || { echo "skipped: no /dev/full"; exit 0; }
        target=/dev/full line="^流量录制已停止，桥接继续运行: 写入 /dev/full 失败: "
    fi
    start_bridge --record "$target"
    wait_for "$work/bridge.out" "UDP 桥接已启动" 10 || fail "no start line"
    start_standin
    wait_for "$work/standin.out" "功能码=0x00" 10 || fail "no check frame came back for a host frame"
    wait_for "$work/standin.out" "功能码=0xF1" 10 || fail "no telemetry reached the host"
    stop_bridge TERM 0
    [ "$(grep -c "^流量录制" "$work/bridge.out")" -eq 1 ] && grep -q "$line" "$work/bridge.out" ||
        fail "expected one line about the recording"
    [ ! -s "$work/bridge.err" ] || fail "the run reported an error"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
