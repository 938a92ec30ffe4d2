#!/usr/bin/env python3
"""A Broadlink RM on UDP loopback, for the tests: it answers the hello, auth
and infrared sends as the devices' public protocol write-ups describe them,
checks every checksum and field it is sent, and writes what it was asked to
send, decoded back to microseconds, one line per send (on standard output
too, as it happens).

    broadlink_rm.py PORT_FILE LOG_FILE TYPE MODE

TYPE is the device type in hex (2737: an old RM mini 3, 5f36: the RM4
family's framing). MODE is one of:
    ok          answers everything
    lose:N      drops the first N datagrams it gets
    silent      answers nothing
    error:N     answers a send with the error code N
    locked      says in its hello that it is locked, and refuses auth
    badsum      every answer carries a wrong checksum

The port it listens on is written to PORT_FILE once it is bound."""
import os
import socket
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

IV = bytes.fromhex("562e17996d093d28ddb3ba695a2e6f58")
START_KEY = bytes.fromhex("097628343fe99e23765c1513accf8b02")
SESSION_KEY = bytes.fromhex("00112233445566778899aabbccddeeff")
DEVICE_ID = 0x01020304
MAC = bytes.fromhex("a1b2c3d4e5f6")
MAGIC = bytes.fromhex("5aa5aa555aa5aa55")
US_PER_TICK = 8192 / 269


def checksum(data):
    return (0xBEAF + sum(data)) & 0xFFFF


def aes(key, data, encrypt):
    c = Cipher(algorithms.AES(key), modes.CBC(IV))
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


class Device:
    def __init__(self, log, dtype, mode):
        self.log = log
        self.type = dtype
        self.mode = mode
        self.key = START_KEY
        self.to_lose = int(mode.split(":")[1]) if mode.startswith("lose:") else 0

    def note(self, line):
        with open(self.log, "a") as f:
            f.write(line + "\n")
        # The same on standard output, at once, for a reader that times it.
        print(line, flush=True)

    def sealed(self, packet):
        packet = bytearray(packet)
        packet[0x20:0x22] = b"\0\0"
        s = checksum(packet)
        if self.mode == "badsum":
            s ^= 0x5A5A
        packet[0x20:0x22] = struct.pack("<H", s)
        return bytes(packet)

    def hello(self, data, source):
        if checksum(data[:0x20] + b"\0\0" + data[0x22:]) != struct.unpack_from("<H", data, 0x20)[0]:
            return self.note("bad hello checksum")
        address = socket.inet_ntoa(bytes(reversed(data[0x18:0x1C])))
        port = struct.unpack_from("<H", data, 0x1C)[0]
        if data[0x26] != 6 or (address, port) != source:
            return self.note("bad hello %s:%d from %s:%d" % (address, port, *source))
        self.note("hello")
        reply = bytearray(0x80)
        struct.pack_into("<H", reply, 0x34, self.type)
        reply[0x3A:0x40] = bytes(reversed(MAC))
        reply[0x40:0x46] = b"RM-iso"
        reply[0x7F] = 1 if self.mode == "locked" else 0
        return self.sealed(reply)

    def command(self, data):
        if len(data) < 0x38 or (len(data) - 0x38) % 16:
            return self.note("bad size %d" % len(data))
        if checksum(data[:0x20] + b"\0\0" + data[0x22:]) != struct.unpack_from("<H", data, 0x20)[0]:
            return self.note("bad checksum")
        dtype, cmd, count = struct.unpack_from("<HHH", data, 0x24)
        if dtype != self.type or data[0x2A:0x30] != bytes(reversed(MAC)):
            return self.note("bad device fields")
        key = START_KEY if cmd == 0x65 else self.key
        plain = aes(key, data[0x38:], False)
        if checksum(plain) != struct.unpack_from("<H", data, 0x34)[0]:
            return self.note("bad payload checksum")
        if cmd == 0x65:
            return self.auth(plain, count)
        if cmd == 0x6A:
            if struct.unpack_from("<I", data, 0x30)[0] != DEVICE_ID:
                return self.note("bad device id")
            return self.send(plain, count)
        return self.note("unknown command %#x" % cmd)

    def reply(self, cmd, count, payload, key, error=0):
        payload += b"\0" * (-len(payload) % 16)
        head = bytearray(0x38)
        head[0:8] = MAGIC
        struct.pack_into("<hHHH", head, 0x22, error, self.type, cmd + 0x384, count)
        head[0x2A:0x30] = bytes(reversed(MAC))
        struct.pack_into("<I", head, 0x30, DEVICE_ID)
        struct.pack_into("<H", head, 0x34, checksum(payload))
        return self.sealed(bytes(head) + aes(key, payload, True))

    def auth(self, plain, count):
        if plain[0x04:0x14] != b"\x31" * 16 or plain[0x1E] != 1 or plain[0x2D] != 1:
            return self.note("bad auth payload")
        self.note("auth")
        if self.mode == "locked":
            return self.reply(0x65, count, b"", START_KEY, error=-1)
        self.key = SESSION_KEY
        return self.reply(0x65, count, struct.pack("<I", DEVICE_ID) + SESSION_KEY, START_KEY)

    def send(self, plain, count):
        at = 0
        if self.type >= 0x5000:
            (length,) = struct.unpack_from("<H", plain, 0)
            at = 2
        if struct.unpack_from("<I", plain, at)[0] != 2:
            return self.note("bad sub-command")
        ir = plain[at + 4:]
        if ir[0] != 0x26 or ir[1] != 0:
            return self.note("bad infrared packet")
        (size,) = struct.unpack_from("<H", ir, 2)
        if at == 2 and length != size + 8:
            return self.note("bad length prefix %d for %d" % (length, size))
        body = ir[4:4 + size]
        ticks, i = [], 0
        while i < len(body):
            if body[i] == 0:
                ticks.append(body[i + 1] << 8 | body[i + 2])
                i += 3
            else:
                ticks.append(body[i])
                i += 1
        if ticks[-1] != 0x0D05:
            return self.note("bad trailer")
        self.note("send " + ",".join(str(round(t * US_PER_TICK)) for t in ticks[:-1]))
        if self.mode.startswith("error:"):
            return self.reply(0x6A, count, b"", self.key, error=int(self.mode[6:]))
        return self.reply(0x6A, count, b"", self.key)


def main():
    port_file, log, dtype, mode = sys.argv[1], sys.argv[2], int(sys.argv[3], 16), sys.argv[4]
    device = Device(log, dtype, mode)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    with open(port_file + ".new", "w") as f:
        f.write("%d\n" % s.getsockname()[1])
    os.rename(port_file + ".new", port_file)
    while True:
        data, source = s.recvfrom(4096)
        if device.to_lose > 0:
            device.to_lose -= 1
            device.note("lost")
            continue
        answer = device.command(data) if data[:8] == MAGIC else device.hello(data, source)
        if answer is not None and mode != "silent":
            s.sendto(answer, source)


if __name__ == "__main__":
    main()
