#!/usr/bin/env python3
"""A soak at the bus limit: the console bridge on the virtual ZLG box with the module streaming
telemetry as fast as the box goes, while a host sends ANO PT V8 frames at 100 Hz.

    bench/soak.py BUILD_DIR SECONDS [TELEMETRY_HZ]      e.g. bench/soak.py build/ci 600

Towards the host, every 0xF1 telemetry frame carries the module's frame counter (every tenth
frame, counter value a multiple of ten, is the 0x01 inertial frame without one): a counter that
skips values is a loss, one that goes back a reordering, one seen twice a duplicate, and between
two counters that cross a multiple of ten exactly one 0x01 frame must arrive. Towards the
module, every host frame carries its sequence number; the module answers each valid frame it
receives with a 0x00 check frame (the frame's function, sum and add check), its record of what
reached it, so the check frames must come back once each and in the order sent.

Prints the counts, the bridge's CPU use and its resident set at the start, every tenth of the run
and at the end (the virtual box lives in the bridge's process and keeps a record of every frame
the host transmits, 96 bytes each, up to 100,000 frames: at 100 host frames a second that record
alone grows by 9.4 KiB a second), and the rate lines' mean CAN frames per second; exits 1 when a frame was lost, reordered or duplicated
in either direction, or the bridge did not end cleanly on SIGTERM.

The bus limit. A CAN FD data frame with an 11-bit identifier and bit-rate switching spends
  30 bits at the nominal rate: SOF, identifier (11), RRS, IDE, FDF, res, BRS, CRC delimiter,
      ACK slot and delimiter, end of frame (7) and the intermission (3);
  1 + 4 + 8·n + 4 + c + f bits at the data rate: ESI, DLC, n payload bytes, stuff count with
      parity, the CRC (c = 17 up to 16 bytes, 21 above) and its fixed stuff bits (f = 6, 7),
so without dynamic stuff bits a 64-byte frame at 1 Mbit/s + 5 Mbit/s takes
  t = 30 / 1e6 + (1 + 4 + 512 + 4 + 21 + 7) / 5e6 s = 30 µs + 109.8 µs = 139.8 µs,
and the bus carries at most 1 / t = 7,153 such frames a second, 457,800 payload bytes. The
module's telemetry has 183 bytes per ten frames (one 21-byte 0x01, nine 18-byte 0xF1), so the
bus is full at 457,800 / 18.3 = 25,016 frames a second. The virtual box streams at most
10,000 frames a second (TALO_SIM_TELEMETRY_HZ), 40 % of that payload; since the box puts the
frames that fall due between two receives into one CAN FD frame, about one per frame at this
rate, the bridge then handles about 10,000 CAN FD frames a second, more frames than the full
bus's 7,153 of 64 bytes. TELEMETRY_HZ chooses another rate.
"""
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

BUS_LIMIT_FRAMES = 25_016
BOX_LIMIT_FRAMES = 10_000

build = sys.argv[1]
seconds = float(sys.argv[2])
hz = int(sys.argv[3]) if len(sys.argv) > 3 else min(BUS_LIMIT_FRAMES, BOX_LIMIT_FRAMES)
bridge_port = 47790
host_port = bridge_port + 1
host_rate = 100.0


def checks(data):
    total = add = 0
    for b in data:
        total = (total + b) & 0xFF
        add = (add + total) & 0xFF
    return total, add


def ano_frame(function_id, payload):
    head = bytes([0xAB, 0xFF, 0xFE, function_id]) + struct.pack("<H", len(payload)) + payload
    return head + bytes(checks(head))


def proc_stat(pid):
    """(CPU seconds used, resident bytes) of a process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    with open(f"/proc/{pid}/statm") as f:
        resident_pages = int(f.read().split()[1])
    return ticks / os.sysconf("SC_CLK_TCK"), resident_pages * os.sysconf("SC_PAGE_SIZE")


host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
host.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
host.bind(("127.0.0.1", host_port))
host.setblocking(False)

env = dict(os.environ, TALO_SIM_TELEMETRY_HZ=str(hz))
bridge = subprocess.Popen(
    [f"{build}/apps/talo-canfd-bridge-cli", "--adapter", "zlg", "--zlg-lib-dir",
     f"{build}/sim/zlg", "--bind-host", "127.0.0.1", "--bind-port", str(bridge_port),
     "--peer-host", "127.0.0.1", "--peer-port", str(host_port)],
    env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
rate_lines = []
log_tail = []


def read_log():
    for line in bridge.stdout:
        line = line.rstrip("\n")
        log_tail.append(line)
        del log_tail[:-20]
        if line.startswith("桥接状态:"):
            rate_lines.append(line)


threading.Thread(target=read_log, daemon=True).start()

# Telemetry towards the host.
counters = bytearray()  # per counter value since the first one seen: times seen
first_counter = None
last_counter = None
lost = reordered = duplicated = 0
inertial_due = inertial_seen = 0
inertial_pending = 0  # 0x01 frames since the last counter; counted once a later counter comes
malformed = 0
# Host frames towards the module.
sent_checks = []  # (sum, add) of each host frame, in sending order
matched = bytearray()
next_check = 0
host_lost = host_reordered = host_duplicated = 0
unknown_checks = 0
WINDOW = 200


def telemetry(counter):
    global first_counter, last_counter, lost, reordered, duplicated, inertial_due
    global inertial_seen, inertial_pending
    if first_counter is None:
        first_counter = last_counter = counter
        counters.extend(bytes(65536))
        counters[0] = 1
        return
    index = counter - first_counter
    if index < 0:
        reordered += 1
        return
    if index >= len(counters):
        counters.extend(bytes(index + 1 - len(counters) + 65536))
    if counters[index]:
        duplicated += 1
        return
    counters[index] = 1
    if counter > last_counter:
        skipped = range(last_counter + 1, counter)
        lost += sum(1 for c in skipped if c % 10 != 0)
        inertial_due += sum(1 for c in range(last_counter + 1, counter + 1) if c % 10 == 0)
        inertial_seen += inertial_pending
        inertial_pending = 0
        last_counter = counter
    else:
        reordered += 1
        lost -= 1  # counted as lost when the counter passed it


def check_frame(total, add):
    global next_check, host_lost, host_reordered, host_duplicated, unknown_checks
    for j in range(next_check, min(len(sent_checks), next_check + WINDOW)):
        if sent_checks[j] == (total, add) and not matched[j]:
            host_lost += j - next_check
            matched[j] = 1
            next_check = j + 1
            return
    for j in range(max(0, next_check - WINDOW), next_check):
        if sent_checks[j] == (total, add):
            if matched[j]:
                host_duplicated += 1
            else:
                matched[j] = 1
                host_reordered += 1
                host_lost -= 1
            return
    unknown_checks += 1


def take(datagram):
    global inertial_pending, malformed
    if (len(datagram) < 8 or datagram[0] != 0xAB
            or struct.unpack_from("<H", datagram, 4)[0] != len(datagram) - 8
            or checks(datagram[:-2]) != tuple(datagram[-2:])):
        malformed += 1
        return
    function_id = datagram[3]
    payload = datagram[6:-2]
    if function_id == 0xF1 and len(payload) == 10:
        telemetry(struct.unpack_from("<I", payload, 6)[0])
    elif function_id == 0x01:
        if first_counter is not None:
            inertial_pending += 1
    elif function_id == 0x00 and len(payload) == 3 and payload[0] == 0xF2:
        check_frame(payload[1], payload[2])
    else:
        malformed += 1


def receive_for(duration, sending):
    sequence = len(sent_checks)
    end = time.monotonic() + duration
    next_send = time.monotonic()
    while True:
        now = time.monotonic()
        if now >= end:
            return
        if sending and now >= next_send:
            frame = ano_frame(0xF2, struct.pack("<II", sequence, sequence * 2654435761 & 0xFFFFFFFF))
            sent_checks.append(tuple(frame[-2:]))
            matched.append(0)
            host.sendto(frame, ("127.0.0.1", bridge_port))
            sequence += 1
            next_send += 1.0 / host_rate
        wait = max(0.0, min(end, next_send if sending else end) - time.monotonic())
        ready, _, _ = select.select([host], [], [], wait)
        if ready:
            for _ in range(256):
                try:
                    take(host.recv(2048))
                except BlockingIOError:
                    break


# Wait for the pairing and the first telemetry, then measure.
deadline = time.monotonic() + 20
while first_counter is None and time.monotonic() < deadline and bridge.poll() is None:
    receive_for(0.05, False)
if first_counter is None:
    print("soak: no telemetry reached the host", file=sys.stderr)
    print("\n".join(log_tail), file=sys.stderr)
    bridge.kill()
    sys.exit(1)

# The first seconds fill the virtual box's call log (its first 100,000 calls, kept in the
# bridge's process), so the start sample waits for them.
settle = min(5.0, seconds / 4)
receive_for(settle, True)
cpu_start, rss_start = proc_stat(bridge.pid)
wall_start = time.monotonic()
rss_samples = [rss_start]
for _ in range(10):
    receive_for(max(0.0, seconds - settle) / 10, True)
    rss_samples.append(proc_stat(bridge.pid)[1])
cpu_end, rss_end = proc_stat(bridge.pid)
wall = time.monotonic() - wall_start
receive_for(1.0, False)  # the last check frames
host_lost += len(sent_checks) - next_check

bridge.send_signal(signal.SIGTERM)
try:
    exit_code = bridge.wait(timeout=20)
except subprocess.TimeoutExpired:
    bridge.kill()
    exit_code = "hung"
inertial_lost = inertial_due - inertial_seen
can_rates = [int(line.split("CAN收=")[1].split("/s")[0]) for line in rate_lines[2:-1]]
can_rate = sum(can_rates) / len(can_rates) if can_rates else 0

print(f"soak {seconds:.0f} s, telemetry {hz} frames/s ({100 * hz / BUS_LIMIT_FRAMES:.0f} % of the "
      f"bus's payload rate), host frames {host_rate:.0f}/s")
print(f"  module -> host: {last_counter - first_counter + 1} counters, lost {lost} (0x01 frames "
      f"{inertial_lost}), reordered {reordered}, duplicated {duplicated}, malformed {malformed}")
print(f"  host -> module: {len(sent_checks)} frames, lost {host_lost}, reordered {host_reordered}, "
      f"duplicated {host_duplicated}, unknown check frames {unknown_checks}")
print(f"  bridge: CPU {100 * (cpu_end - cpu_start) / wall:.1f} % of a core, RSS {rss_start / 1024:.0f} KiB "
      f"at the start, {rss_end / 1024:.0f} KiB at the end (highest {max(rss_samples) / 1024:.0f} "
      f"KiB), CAN收 {can_rate:.0f}/s on average, exit {exit_code}")
print("  resident set every tenth of the run, KiB: "
      + " ".join(f"{sample // 1024}" for sample in rss_samples))
clean = (lost == reordered == duplicated == malformed == 0 and inertial_lost == 0
         and host_lost == host_reordered == host_duplicated == unknown_checks == 0
         and exit_code == 0)
if not clean:
    print("\n".join(log_tail), file=sys.stderr)
sys.exit(0 if clean else 1)
