#!/usr/bin/env python3
"""The console bridge at the bus limit: the virtual ZLG box with its bus timing on (frames leave at
1M/5M, every driver call costs TALO_SIM_CALL_US), a host pushing 1 KB datagrams. For each call
cost:

- share: the host floods 1 KB datagrams back to back (telemetry off); the share of the bus its
  frames fill, from the box's bus log (frames x one 64-byte frame's time / the time);
- latency: the host sends 1 KB datagrams at 70 % of what the bus carries; the median and the 95th
  percentile of the time from a datagram's send to its last frame finishing on the bus, against
  the goal of one call + its 16 frames' bus time + 0.5 ms;
- telemetry: the module sends 1000 ANO frames a second while the host floods; the share that
  reaches the host.

    bench/bus_limit.py BUILD_DIR [SECONDS] [COSTS] [BEFORE_BUILD_DIR]
    e.g. bench/bus_limit.py build/ci 3 0,125,400,1000

With BEFORE_BUILD_DIR the same runs also go through that build's console program (on this build's
virtual box), row after row, so that both stand in one run.
"""
import multiprocessing
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/ci"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
costs = [int(c) for c in (sys.argv[3] if len(sys.argv) > 3 else "0,125,400,1000").split(",")]
before = sys.argv[4] if len(sys.argv) > 4 else None
port = 47700
datagram_bytes = 1024
frames_per_datagram = datagram_bytes // 64
telemetry_hz = 1000
# 0x55 has no five equal bits in a row: the payload needs no stuff bits, and every frame of a
# datagram takes the same time.
payload = bytes([0x55]) * datagram_bytes


class Bridge:
    """One console bridge on the virtual ZLG box, started and paired; the box logs its bus."""

    def __init__(self, program_build, cost_us, hz):
        self.log_file = tempfile.NamedTemporaryFile(prefix="talo-bus-", suffix=".log", delete=False)
        self.log_file.close()
        env = dict(os.environ, TALO_SIM_TELEMETRY_HZ=str(hz), TALO_SIM_BUS_TIMING="1",
                   TALO_SIM_CALL_US=str(cost_us), TALO_SIM_BUS_LOG_FILE=self.log_file.name)
        self.process = subprocess.Popen(
            [f"{program_build}/apps/talo-canfd-bridge-cli", "--adapter", "zlg", "--zlg-lib-dir",
             f"{build}/sim/zlg", "--bind-port", str(port), "--peer-port", str(port + 1)],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        started = threading.Event()

        def read():
            for line in self.process.stdout:
                self.lines.append(line.rstrip("\n"))
                if "UDP 桥接已启动" in line:
                    started.set()

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        if not started.wait(20):
            self.process.kill()
            sys.exit("the bridge did not start:\n" + "\n".join(self.lines))

    def stop(self):
        """Stops the bridge and returns the box's bus log: (nanoseconds, direction, id, length)."""
        self.process.terminate()
        self.process.wait(20)
        self.reader.join(2)
        with open(self.log_file.name) as log:
            records = []
            for line in log:
                parts = line.split()
                if len(parts) == 4:
                    records.append((int(parts[0]), parts[1], int(parts[2], 16), int(parts[3])))
        os.unlink(self.log_file.name)
        return records


def flood(until_ns):
    """Sends datagrams back to back until `until_ns`; returns how many went."""
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sent = 0
    while time.monotonic_ns() < until_ns:
        try:
            sender.sendto(payload, ("127.0.0.1", port))
            sent += 1
        except OSError:
            pass
    sender.close()
    return sent


def count_telemetry(start_ns, end_ns, counted):
    """In a process of its own, so that the flood never keeps it from reading: the telemetry
    frames (ANO PT V8 functions 0x01 and 0xF1) that reach the host from `start_ns` to `end_ns`."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    listener.bind(("127.0.0.1", port + 1))
    listener.settimeout(0.05)
    telemetry = 0
    while (now := time.monotonic_ns()) < end_ns:
        try:
            data = listener.recv(4096)
        except socket.timeout:
            continue
        if now >= start_ns and len(data) > 6 and data[3] in (0x01, 0xF1):
            telemetry += 1
    counted.value = telemetry


def host_frames(records, start_ns, end_ns):
    return [r for r in records if r[1] == "tx" and r[2] == 0x791 and start_ns <= r[0] < end_ns]


def frame_time_ns(records):
    """One 64-byte host frame's time on the bus: the shortest gap between two host frames that
    finish back to back."""
    times = [r[0] for r in records if r[1] == "tx" and r[2] == 0x791 and r[3] == 64]
    gaps = sorted(b - a for a, b in zip(times, times[1:]) if b > a)
    return gaps[len(gaps) // 100] if gaps else None


def share(program_build, cost_us, frame_ns=None):
    bridge = Bridge(program_build, cost_us, 0)
    time.sleep(0.3)
    start = time.monotonic_ns()
    end = start + int(seconds * 1e9)
    flood(end)
    records = bridge.stop()
    frame_ns = frame_ns or frame_time_ns(host_frames(records, start, end))
    counted_from = start + int(0.2e9)
    carried = host_frames(records, counted_from, end)
    return (len(carried) * frame_ns / (end - counted_from) if frame_ns else 0.0), frame_ns


def latency(program_build, cost_us, frame_ns):
    """Datagrams at 70 % of what the bus carries; each one's last frame is found by its place in
    the bus's order, as nothing is lost or reordered."""
    bridge = Bridge(program_build, cost_us, 0)
    time.sleep(0.3)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sends = []
    end = time.monotonic_ns() + int(seconds * 1e9)
    interval_ns = frames_per_datagram * frame_ns / 0.7
    next_send = time.monotonic_ns()
    while time.monotonic_ns() < end:
        now = time.monotonic_ns()
        if now < next_send:
            time.sleep(max(0, next_send - now - 50_000) / 1e9)
            continue
        sends.append(time.monotonic_ns())
        sender.sendto(payload, ("127.0.0.1", port))
        next_send += interval_ns
    sender.close()
    time.sleep(0.5)
    records = bridge.stop()
    # The datagrams' frames, without the switch back to USB at the stop.
    carried = [r for r in host_frames(records, sends[0], sends[-1] + int(1e9)) if r[3] == 64]
    latencies = []
    for index, sent_at in enumerate(sends):
        last = index * frames_per_datagram + frames_per_datagram - 1
        if last < len(carried):
            latencies.append((carried[last][0] - sent_at) / 1e6)
    complete = len(carried) == len(sends) * frames_per_datagram
    return latencies, complete


def telemetry(program_build, cost_us):
    """The share of the module's telemetry that reaches the host while it floods; a frame takes
    a few milliseconds through the box and the bridge, so the count runs 50 ms behind."""
    bridge = Bridge(program_build, cost_us, telemetry_hz)
    start = time.monotonic_ns() + int(0.5e9)
    end = start + int(seconds * 1e9)
    lag = int(0.05e9)
    counted = multiprocessing.Value("q", 0)
    counter = multiprocessing.Process(target=count_telemetry,
                                      args=(start + lag, end + lag, counted))
    counter.start()
    time.sleep(max(0, start - time.monotonic_ns()) / 1e9)
    flood(end)
    counter.join()
    bridge.stop()
    return counted.value / (telemetry_hz * seconds)


def row(label, program_build, cost_us, frame_ns=None):
    """One line of the table; `frame_ns` from an earlier row, for a build that never fills the
    bus (its frames then never finish back to back)."""
    bus_share, measured_ns = share(program_build, cost_us, frame_ns)
    frame_ns = frame_ns or measured_ns or 141_000
    latencies, complete = latency(program_build, cost_us, frame_ns)
    delivered = telemetry(program_build, cost_us)
    median = statistics.median(latencies) if latencies else float("nan")
    p95 = sorted(latencies)[int(len(latencies) * 0.95)] if latencies else float("nan")
    goal_ms = cost_us / 1000 + frames_per_datagram * frame_ns / 1e6 + 0.5
    print(f"| {label} | {cost_us} µs | {bus_share * 100:.1f} % | {median:.2f} ms "
          f"(p95 {p95:.2f}; goal {goal_ms:.2f}: {median / goal_ms:.2f}× of it)"
          f"{'' if complete else ' (frames missing!)'} | {delivered * 100:.1f} % "
          f"| {frame_ns / 1000:.1f} µs |", flush=True)
    return frame_ns


print("| build | call | host share of the bus | datagram → last frame on the bus, median "
      "| telemetry at the host | one 64-byte frame |")
print("|---|---|---|---|---|---|")
for cost in costs:
    frame = row("this", build, cost)
    if before:
        row("before", before, cost, frame)
