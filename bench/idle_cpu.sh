#!/usr/bin/env bash
# CPU of an idle bridge (telemetry off, no UDP) as a share of one core, over SECONDS: the console
# program on the virtual ZLG box and on the virtual PCAN-Basic, and the pump on the in-memory
# module; and the driver calls per second that the bridge's once-a-second look at the box (the
# controller's state and whether the box is on line) makes on the virtual ZLG box.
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
# The driver calls of the once-a-second look at the box on the virtual ZLG box, per second of a
# run of its own (the call log costs CPU of its own): counted from the box's call log, where a
# line "(repeated N more times)" repeats the line before it.
calls=$(mktemp)
trap 'rm -f "$calls"' EXIT
started=$(date +%s.%N)
TALO_SIM_CALL_LOG_FILE=$calls "$build/apps/talo-canfd-bridge-cli" --quiet --bind-host 127.0.0.1 \
    --bind-port 47680 --peer-port 47681 --adapter zlg --zlg-lib-dir "$build/sim/zlg" &
pid=$!
sleep "$seconds"
kill -TERM "$pid"
wait "$pid" || true
ended=$(date +%s.%N)
awk -v t0="$started" -v t1="$ended" '
    BEGIN { s = t1 - t0 }
    /^\(repeated / { if (last != "") n[last] += $2; next }
    { last = $0; sub(/\(.*/, "", last); n[last] += 1 }
    END {
        for (f in n) if (f ~ /ReadChannelErrInfo|ReadChannelStatus|IsDeviceOnLine/) {
            printf "  %s: %.2f calls/s\n", f, n[f] / s; total += n[f]
        }
        printf "  state read and on-line check: %.2f driver calls/s in all over %.0f s\n", total / s, s
    }' "$calls"
TALO_CANFD_PCAN_LIB="$build/sim/pcan/libpcanbasic.so" \
    measure "virtual PCAN-Basic" --adapter pcan
"$build/bench/talo_idle_pump" "$seconds"
