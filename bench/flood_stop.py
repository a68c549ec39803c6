#!/usr/bin/env python3
"""The console bridge on the virtual ZLG box with telemetry at 1000 Hz while a host floods the
bridge port (talo_host_flood): the share of the telemetry that still reaches the host, and how
long SIGTERM takes to end the pump loop (the stop line) and the whole run (after the teardown).

    bench/flood_stop.py BUILD_DIR [SECONDS]      e.g. bench/flood_stop.py build/ci 5
"""
import os
import signal
import subprocess
import sys
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/ci"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
hz = 1000
port = 47690

env = dict(os.environ, TALO_SIM_TELEMETRY_HZ=str(hz))
bridge = subprocess.Popen(
    [f"{build}/apps/talo-canfd-bridge-cli", "--adapter", "zlg", "--zlg-lib-dir", f"{build}/sim/zlg",
     "--bind-host", "127.0.0.1", "--bind-port", str(port), "--peer-port", str(port + 1)],
    env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

lines = []  # (time, line)
started = threading.Event()
stopped = threading.Event()


def read():
    for line in bridge.stdout:
        lines.append((time.monotonic(), line.rstrip("\n")))
        if "UDP 桥接已启动" in line:
            started.set()
        if line.startswith("收到停止请求"):
            stopped.set()


reader = threading.Thread(target=read, daemon=True)
reader.start()
if not started.wait(10):
    bridge.kill()
    sys.exit("the bridge did not start: " + "\n".join(l for _, l in lines))

flood = subprocess.Popen([f"{build}/bench/talo_host_flood", str(port), str(port + 1), str(seconds), "3"],
                         stdout=subprocess.PIPE, text=True)
report = flood.stdout.readline().strip()  # printed when the measuring time is over
time.sleep(0.5)  # the host still floods
term = time.monotonic()
bridge.send_signal(signal.SIGTERM)
stopped.wait(10)
stop_line = time.monotonic()
code = bridge.wait(10)
ended = time.monotonic()
flood.wait()
reader.join(2)

telemetry = int(report.split(":")[1].split()[0])
rate_lines = [l for _, l in lines if l.startswith("桥接状态")]
print(report)
print(f"telemetry reaching the host: {telemetry / (hz * seconds) * 100:.1f} % of {hz} Hz x {seconds:g} s")
print(f"rate lines while flooding: {len(rate_lines)}; last: {rate_lines[-1] if rate_lines else '-'}")
print(f"SIGTERM -> stop line: {(stop_line - term) * 1000:.1f} ms; -> exit {code}: "
      f"{(ended - term) * 1000:.1f} ms (teardown included)")
