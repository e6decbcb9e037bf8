#!/usr/bin/env python3
"""A bounded flood of bad datagrams at one UDP port: random bytes, slice
headers cut short or promising slices that never come, and with --replay
real datagrams captured on their way to that port, sent again whole and
truncated. Usage: flood.py HOST PORT COUNT [--replay SECONDS]
Run it inside a namespace of the test; it sends to HOST:PORT only."""
import random
import socket
import struct
import sys
import time

ETH_P_IP = 0x0800
MAX_CAPTURED = 200


def capture(port, seconds):
    """Payloads of IPv4 UDP datagrams to `port` seen within `seconds`."""
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
    raw.settimeout(0.2)
    found = []
    end = time.monotonic() + seconds
    while time.monotonic() < end and len(found) < MAX_CAPTURED:
        try:
            frame = raw.recv(65535)
        except socket.timeout:
            continue
        # Cooked or Ethernet framing: find the IPv4 header by its version nibble.
        for offset in (0, 14):
            ip = frame[offset:]
            if len(ip) < 28 or ip[0] >> 4 != 4 or ip[9] != 17:
                continue
            header = (ip[0] & 0x0F) * 4
            dport = struct.unpack("!H", ip[header + 2:header + 4])[0]
            if dport == port:
                found.append(bytes(ip[header + 8:]))
            break
    raw.close()
    return found


def bad_datagrams(rng, count, captured):
    for i in range(count):
        kind = i % 4
        if kind == 0:
            yield rng.randbytes(rng.randrange(0, 1500))
        elif kind == 1:
            # A slice header (index, count, total length) cut anywhere.
            header = bytes([0x07, 0xD4, rng.randrange(256), 0x20 | rng.randrange(1, 16), 0x07, 0xD0])
            yield header[:rng.randrange(0, 7)] + rng.randbytes(rng.randrange(0, 64))
        elif kind == 2:
            # The first of many slices; the rest never arrive.
            index_count = (rng.randrange(1, 16) << 4) | 1
            yield bytes([0x07, 0xD4, rng.randrange(256), index_count, 0xFF, 0xFF]) + rng.randbytes(1400)
        elif captured:
            original = rng.choice(captured)
            yield original if rng.random() < 0.5 else original[:rng.randrange(0, max(1, len(original)))]
        else:
            yield rng.randbytes(rng.randrange(0, 64))


def main():
    if len(sys.argv) not in (4, 6):
        print(__doc__, file=sys.stderr)
        return 2
    host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    captured = capture(port, float(sys.argv[5])) if len(sys.argv) == 6 else []
    rng = random.Random(port)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sent = 0
    for datagram in bad_datagrams(rng, count, captured):
        try:
            sock.sendto(datagram, (host, port))
            sent += 1
        except OSError:
            time.sleep(0.001)  # a full send buffer: the flood stays bounded either way
    print(f"sent {sent} of {count} datagrams to {host}:{port}, {len(captured)} captured for replay")
    replay_asked = len(sys.argv) == 6
    return 1 if replay_asked and not captured else 0


if __name__ == "__main__":
    sys.exit(main())
