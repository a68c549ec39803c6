#!/usr/bin/env bash
# A pairing that gets no answer, as the console program reports it on the virtual boxes: with
# nobody else on the bus the line after the last attempt names the wiring, the terminating
# resistor and the rates; with a module that answers to another ID, the module ID and its power.
# The run then ends with the unchanged time-out error.
#   cli_pairing_hint_end_to_end.sh <cli> <zlg lib dir> <pcan library file> <case> <port>
set -uo pipefail
cli=$1 zlg_dir=$2 pcan_lib=$3 case=$4 port=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    echo "--- output"
    cat "$work/output"
    exit 1
}

# Standard output and error into one file: the console program writes its error line after every
# log line before it.
case $case in
zlg_*) adapter=(--adapter zlg --zlg-lib-dir "$zlg_dir") ;;
pcan_*) export TALO_CANFD_PCAN_LIB=$pcan_lib; adapter=(--adapter pcan) ;;
*) fail "unknown case $case" ;;
esac
case $case in
*_nobody_on_bus)
    export TALO_SIM_NOBODY_ON_BUS=1
    expected="^配对提示: 握手期间 CAN 总线状态为错误被动.*发出的帧无人应答；请检查接线、终端电阻，以及 CANFD 速率是否与模组一致$"
    ;;
*_other_module)
    export TALO_SIM_MODULE_ID=5
    expected="^配对提示: 握手期间 CAN 总线状态为正常.*发出的帧已被应答，但模组没有回答；请检查模组 ID 是否正确、模组是否上电$"
    ;;
esac

"$cli" "${adapter[@]}" --bind-host 127.0.0.1 --bind-port "$port" >"$work/output" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "exit code $rc, expected 1"
tail -n 1 "$work/output" | grep -qx "错误：TransportError: 等待 0x790 上的 切换到 CANFD module_id=1 握手应答超时；期望 AB 81 01 FB" ||
    fail "the last line is not the time-out error"
# The hint follows the last attempt of the switch to CAN FD; the switch back to USB that the run
# still tries gets no answer either and has a hint of its own before its failure line.
grep -A1 "^握手第 3 次: .* 切换到 CANFD " "$work/output" | tail -n 1 | grep -q -- "$expected" ||
    fail "no hint after the last attempt: $expected"
grep -B1 "^切回 USB 调试通道失败: " "$work/output" | head -n 1 | grep -q -- "$expected" ||
    fail "no hint before the failed switch back to USB"
echo "ok: $case"
