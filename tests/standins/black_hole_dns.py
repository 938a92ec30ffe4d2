#!/usr/bin/env python3
"""A name server that never answers, on 127.0.0.1 port 53: every lookup
through it waits for its whole timeout, as when the network's DNS is gone.
It ends by itself after a minute, whoever started it.

    black_hole_dns.py"""
import socket
import time

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
end = time.monotonic() + 60
while time.monotonic() < end:
    s.settimeout(end - time.monotonic())
    try:
        s.recv(4096)
    except socket.timeout:
        break
