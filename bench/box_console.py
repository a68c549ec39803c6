#!/usr/bin/env python3
"""The console program on the virtual ZLG box with several boxes plugged in: the wall time of
`--scan` with three boxes of three models, and of a start (`--handshake-only`: open, pair, exit)
without a serial, with the serial of the box at the configured index, and with the serial of a
box at another index, each against the start without one in the same run. The starts alternate.
Each figure is the median of RUNS runs, at each driver call cost in microseconds (TALO_SIM_CALL_US).

    bench/box_console.py [BUILD] [RUNS] [CALL_US,...]     e.g. bench/box_console.py build/ci 15 0,1000
"""
import os
import statistics
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/ci"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
costs = (sys.argv[3] if len(sys.argv) > 3 else "0,1000").split(",")
cli = [f"{build}/apps/talo-canfd-bridge-cli", "--adapter", "zlg", "--zlg-lib-dir", f"{build}/sim/zlg"]


def timed(command, env):
    started = time.perf_counter()
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}): {done.stderr}")
    return elapsed, done.stdout


for cost in costs:
    env = dict(os.environ, TALO_SIM_CALL_US=cost,
               TALO_SIM_BOXES="USBCANFD-200U:ZLG0200,USBCANFD-400U:ZLG0400,USBCANFD-MINI:ZLGM001")
    scans = []
    for _ in range(runs):
        elapsed, out = timed(cli + ["--scan"], env)
        if len(out.splitlines()) != 3:
            sys.exit(f"the scan found {out!r}")
        scans.append(elapsed)
    print(f"{cost:>5} us a call  --scan of 3 boxes              median {statistics.median(scans) * 1e3:7.1f} ms")

    env["TALO_SIM_BOXES"] = "USBCANFD-200U:ZLG0001,USBCANFD-200U:ZLG0002"
    start = cli + ["--handshake-only", "--bind-port", "48397", "--peer-port", "48398"]
    cases = {"without a serial": [], "serial at the index": ["--serial", "ZLG0001"],
             "serial at another index": ["--serial", "ZLG0002"]}
    times = {name: [] for name in cases}
    for _ in range(runs):
        for name, extra in cases.items():
            elapsed, out = timed(start + extra, env)
            if "握手应答成功: 切换到 CANFD" not in out:
                sys.exit(f"{name}: no pairing in {out!r}")
            times[name].append(elapsed)
    reference = statistics.median(times["without a serial"])
    for name in cases:
        median = statistics.median(times[name])
        print(f"{cost:>5} us a call  start {name:25} median {median * 1e3:7.1f} ms = {median / reference:.3f}x")
