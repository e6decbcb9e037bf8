"""Bursts of equal datagrams through the tunnel, each checked byte for byte.

    udp_burst.py recv IP PORT COUNT   prints one line and exits 0 when COUNT
                                      datagrams arrived whole and in order
    udp_burst.py send IP PORT         sends the bursts

The receiving node may join a run of equal datagrams into one write to its
device; every datagram must still arrive as it was sent: its own length, its
own bytes, in order.
"""
import socket
import sys

BURSTS = [(64, 300), (1000, 100), (1372, 60)]  # (payload bytes, datagrams)


def datagram(seq, size):
    body = bytes((seq * 31 + i * 7) & 0xFF for i in range(size - 4))
    return seq.to_bytes(4, "big") + body


def expected():
    seq = 0
    for size, count in BURSTS:
        for _ in range(count):
            yield datagram(seq, size)
            seq += 1


def recv(ip, port, count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:  # root may go past the system's receive-buffer limit
        s.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)  # SO_RCVBUFFORCE
    except OSError:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    s.bind((ip, port))
    print("listening", flush=True)
    want = list(expected())
    got = []
    s.settimeout(10)
    try:
        while len(got) < count:
            got.append(s.recv(65536))
            s.settimeout(3)
    except socket.timeout:
        pass
    bad = [d for d in got if len(d) < 4 or int.from_bytes(d[:4], "big") >= len(want)
           or d != want[int.from_bytes(d[:4], "big")]]
    seqs = [int.from_bytes(d[:4], "big") for d in got if d not in bad]
    in_order = seqs == sorted(seqs)
    print(f"received {len(got)} of {count}, altered {len(bad)}, in order {in_order}")
    return 0 if not bad and in_order and len(got) == count else 1


def send(ip, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for d in expected():
        s.sendto(d, (ip, port))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "recv":
        sys.exit(recv(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
    sys.exit(send(sys.argv[2], int(sys.argv[3])))
