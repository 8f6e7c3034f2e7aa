#!/usr/bin/env python3
"""A small RTMP server for the live-streaming tests, written from the RTMP
and AMF0 descriptions: the simple handshake, chunk streams in both
directions, the protocol control messages, and the publishing commands.
It logs one JSON line per event (commands with their arguments, the
@setDataFrame payload, media counts, the connection's end) into LOG.

  rtmp_server.py PORT LOG [--auth USER:PASSWORD] [--bad-name] [--close-after N] [--arrivals]

--auth answers connect as an "authmod=adobe" server does: code=403 need
auth, then the challenge, then the check of the response.  --bad-name
refuses publish with NetStream.Publish.BadName.  --close-after closes the
connection after N media messages.  --arrivals logs every video message
with its RTMP timestamp and the CLOCK_MONOTONIC nanoseconds at which its
last chunk was read.  The server serves connections one
after another until it is killed."""
import base64
import hashlib
import json
import os
import socket
import struct
import sys
import time


class Log:
    def __init__(self, path):
        self.f = open(path, "a")

    def __call__(self, **event):
        self.f.write(json.dumps(event) + "\n")
        self.f.flush()


# ---- AMF0 -----------------------------------------------------------------
def amf_read(b, p):
    m = b[p]
    p += 1
    if m == 0x00:
        return struct.unpack_from(">d", b, p)[0], p + 8
    if m == 0x01:
        return b[p] != 0, p + 1
    if m == 0x02:
        n = struct.unpack_from(">H", b, p)[0]
        return b[p + 2:p + 2 + n].decode("utf-8", "replace"), p + 2 + n
    if m == 0x0C:
        n = struct.unpack_from(">I", b, p)[0]
        return b[p + 4:p + 4 + n].decode("utf-8", "replace"), p + 4 + n
    if m in (0x03, 0x08):
        if m == 0x08:
            p += 4
        out = []  # keeps the order of the entries
        while True:
            n = struct.unpack_from(">H", b, p)[0]
            name = b[p + 2:p + 2 + n].decode("utf-8", "replace")
            p += 2 + n
            if n == 0 and b[p] == 0x09:
                return {"__object__": out, "marker": m}, p + 1
            v, p = amf_read(b, p)
            out.append([name, v])
    if m in (0x05, 0x06):
        return None, p
    raise ValueError("AMF0 marker %d" % m)


def amf_all(b):
    out, p = [], 0
    while p < len(b):
        v, p = amf_read(b, p)
        out.append(v)
    return out


def amf_write(v):
    if v is None:
        return b"\x05"
    if isinstance(v, bool):
        return b"\x01" + bytes([1 if v else 0])
    if isinstance(v, (int, float)):
        return b"\x00" + struct.pack(">d", float(v))
    if isinstance(v, str):
        e = v.encode()
        return b"\x02" + struct.pack(">H", len(e)) + e
    if isinstance(v, dict):
        out = b"\x03"
        for k, x in v.items():
            e = k.encode()
            out += struct.pack(">H", len(e)) + e + amf_write(x)
        return out + b"\x00\x00\x09"
    raise TypeError(v)


def plain(v):
    """AMF values as JSON: objects as lists of [name, value] in order."""
    if isinstance(v, dict) and "__object__" in v:
        return {"object": [[k, plain(x)] for k, x in v["__object__"]], "marker": v["marker"]}
    return v


def obj_get(v, key):
    if isinstance(v, dict) and "__object__" in v:
        for k, x in v["__object__"]:
            if k == key:
                return x
    return None


# ---- chunk streams ----------------------------------------------------------
class Conn:
    def __init__(self, sock, log, opts):
        self.s, self.log, self.opts = sock, log, opts
        self.buf = b""
        self.in_chunk = 128
        self.out_chunk = 128
        self.streams = {}
        self.media = 0
        self.closed = False

    def need(self, n):
        while len(self.buf) < n:
            d = self.s.recv(65536)
            if not d:
                raise EOFError
            self.buf += d
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def handshake(self):
        c0c1 = self.need(1537)
        if c0c1[0] != 3:
            raise ValueError("version %d" % c0c1[0])
        s1 = struct.pack(">II", 0, 0) + os.urandom(1528)
        self.s.sendall(b"\x03" + s1 + c0c1[1:])
        c2 = self.need(1536)
        self.log(event="handshake", c2_echoes_s1=(c2[8:] == s1[8:]))

    def read_message(self):
        while True:
            b = self.need(1)[0]
            fmt, csid = b >> 6, b & 0x3F
            if csid == 0:
                csid = 64 + self.need(1)[0]
            elif csid == 1:
                x = self.need(2)
                csid = 64 + x[0] + 256 * x[1]
            st = self.streams.setdefault(csid, {"ts": 0, "delta": 0, "len": 0, "type": 0, "sid": 0, "data": b"",
                                                "ext": False})
            if fmt == 0:
                h = self.need(11)
                ts = int.from_bytes(h[0:3], "big")
                st["len"] = int.from_bytes(h[3:6], "big")
                st["type"] = h[6]
                st["sid"] = struct.unpack_from("<I", h, 7)[0]
            elif fmt == 1:
                h = self.need(7)
                ts = int.from_bytes(h[0:3], "big")
                st["len"] = int.from_bytes(h[3:6], "big")
                st["type"] = h[6]
            elif fmt == 2:
                ts = int.from_bytes(self.need(3), "big")
            else:
                ts = None
            if ts is not None:
                st["ext"] = ts == 0xFFFFFF
            if st["ext"]:
                x = struct.unpack(">I", self.need(4))[0]
                if ts is not None:
                    ts = x
            if fmt == 0:
                st["ts"] = ts
            elif fmt in (1, 2) and not st["data"]:
                st["delta"] = ts
                st["ts"] += ts
            elif fmt == 3 and not st["data"]:
                st["ts"] += st["delta"]
            n = min(self.in_chunk, st["len"] - len(st["data"]))
            st["data"] += self.need(n)
            if len(st["data"]) == st["len"]:
                data, st["data"] = st["data"], b""
                if st["type"] == 1:
                    self.in_chunk = struct.unpack(">I", data[:4])[0] & 0x7FFFFFFF
                return st["type"], st["sid"], st["ts"], data

    def send(self, csid, mtype, sid, payload, ts=0):
        out = bytes([csid]) + ts.to_bytes(3, "big") + len(payload).to_bytes(3, "big") + bytes([mtype]) + \
            struct.pack("<I", sid)
        for i in range(0, len(payload), self.out_chunk):
            if i:
                out += bytes([0xC0 | csid])
            out += payload[i:i + self.out_chunk]
        if not payload:
            pass
        self.s.sendall(out)

    def command(self, sid, *values):
        self.send(3, 20, sid, b"".join(amf_write(v) for v in values))

    # ---- publishing commands ----
    def on_connect(self, txn, cmd):
        app = obj_get(cmd, "app") or ""
        self.log(event="connect", app=app, tcUrl=obj_get(cmd, "tcUrl"))
        auth = self.opts.get("auth")
        if auth:
            user, password = auth
            query = app.split("?", 1)[1] if "?" in app else ""
            params = dict(kv.split("=", 1) for kv in query.split("&") if "=" in kv)
            if params.get("authmod") != "adobe":
                return self.refuse(txn, "[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : ")
            if params.get("user") != user:
                return self.refuse(txn, "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=nosuchuser")
            salt, challenge, opaque = "c2FsdHk=", "Y2hhbGxlbmdl", "b3BhcXVl"
            if "response" not in params:
                return self.refuse(txn, "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=needauth&user=%s"
                                   "&salt=%s&challenge=%s&opaque=%s" % (user, salt, challenge, opaque))
            first = base64.b64encode(hashlib.md5((user + salt + password).encode()).digest()).decode()
            want = base64.b64encode(hashlib.md5((first + opaque + params.get("challenge", "")).encode())
                                    .digest()).decode()
            ok = params.get("response") == want and params.get("opaque") == opaque and \
                len(params.get("challenge", "")) == 8
            self.log(event="auth", ok=ok, challenge=params.get("challenge"))
            if not ok:
                return self.refuse(txn, "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=authfailed")
        self.send(2, 5, 0, struct.pack(">I", 2500000))
        self.send(2, 6, 0, struct.pack(">IB", 2500000, 2))
        self.send(2, 1, 0, struct.pack(">I", 4096))
        self.out_chunk = 4096
        self.command(0, "_result", txn, {"fmsVer": "FMS/3,5,7,7009", "capabilities": 31},
                     {"level": "status", "code": "NetConnection.Connect.Success", "description": "Connection succeeded."})

    def refuse(self, txn, description):
        self.log(event="refused", description=description)
        self.command(0, "_error", txn, None, {"level": "error", "code": "NetConnection.Connect.Rejected",
                                              "description": description})
        self.closed = True

    def serve(self):
        self.handshake()
        while not self.closed:
            mtype, sid, ts, data = self.read_message()
            if mtype == 20:
                v = amf_all(data)
                name, txn = v[0], v[1]
                if name == "connect":
                    self.on_connect(txn, v[2])
                    continue
                args = [plain(x) for x in v[3:]]
                self.log(event="command", name=name, args=args, stream=sid)
                if name in ("releaseStream", "FCPublish"):
                    self.command(0, "_result", txn, None)
                elif name == "createStream":
                    self.command(0, "_result", txn, None, 1)
                elif name == "publish":
                    if self.opts.get("bad_name"):
                        self.command(1, "onStatus", 0, None, {"level": "error", "code": "NetStream.Publish.BadName",
                                                              "description": "%s is already in use" % args[0]})
                    else:
                        self.command(1, "onStatus", 0, None, {"level": "status", "code": "NetStream.Publish.Start",
                                                              "description": "%s is now published" % args[0]})
            elif mtype == 18:
                v = amf_all(data)
                self.log(event="data", values=[plain(x) for x in v])
            elif mtype in (8, 9):
                if mtype == 9 and self.opts.get("arrivals"):
                    self.log(event="video", timestamp=ts, arrival=time.monotonic_ns(), bytes=len(data))
                self.media += 1
                if self.media == 1:
                    self.log(event="first-media", type=mtype, timestamp=ts)
                limit = self.opts.get("close_after")
                if limit and self.media >= limit:
                    self.log(event="closing", media=self.media)
                    return


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    opts = {}
    a = sys.argv[3:]
    while a:
        if a[0] == "--auth":
            opts["auth"] = tuple(a[1].split(":", 1))
            a = a[2:]
        elif a[0] == "--bad-name":
            opts["bad_name"] = True
            a = a[1:]
        elif a[0] == "--arrivals":
            opts["arrivals"] = True
            a = a[1:]
        elif a[0] == "--close-after":
            opts["close_after"] = int(a[1])
            a = a[2:]
        else:
            raise SystemExit(__doc__)
    log = Log(path)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(4)
    log(event="listening")
    while True:
        s, _ = server.accept()
        c = Conn(s, log, opts)
        try:
            c.serve()
        except (EOFError, ConnectionError):
            pass
        log(event="end", media=c.media)
        s.close()


if __name__ == "__main__":
    main()
