#!/usr/bin/env bash
# CPU of an idle bridge (telemetry off, no UDP) as a share of one core, over SECONDS: the console
# program on the virtual ZLG box and on the virtual PCAN-Basic, and the pump on the in-memory
# module.
#   bench/idle_cpu.sh BUILD_DIR [SECONDS]      e.g. bench/idle_cpu.sh build/ci 20
set -euo pipefail
build=${1:-build/ci}
seconds=${2:-20}
export TALO_SIM_TELEMETRY_HZ=0
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

measure() {  # name cli-arguments...
    local name=$1
    shift
    "$build/apps/talo-canfd-bridge-cli" --quiet --bind-host 127.0.0.1 --bind-port 47680 \
        --peer-port 47681 "$@" &
    local pid=$!
    sleep 2
    local before after
    before=$(cpu_ticks "$pid")
    sleep "$seconds"
    after=$(cpu_ticks "$pid")
    kill -TERM "$pid"
    wait "$pid" || true
    awk -v n="$name" -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" \
        'BEGIN { printf "%s: %.2f %% of a core (%.2f CPU s in %d s)\n", n, t / hz / s * 100, t / hz, s }'
}

measure "virtual ZLG box" --adapter zlg --zlg-lib-dir "$build/sim/zlg"
TALO_CANFD_PCAN_LIB="$build/sim/pcan/libpcanbasic.so" \
    measure "virtual PCAN-Basic" --adapter pcan
"$build/bench/talo_idle_pump" "$seconds"
