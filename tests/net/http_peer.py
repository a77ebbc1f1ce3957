#!/usr/bin/env python3
"""A peer for the HTTP client's tests on 127.0.0.1: it answers as each
request's query asks, and logs every request (a proxy's too: then the
request line holds a whole address).

http_peer.py PORT_FILE LOG_FILE [CERT KEY]

Query: status=N, retry_after=TEXT, location=TEXT, body=KIND:N where KIND is
"bracket" (N bytes of "[") or "x" (N bytes of "x"); sent as one stream of
unknown length when stream=1.
"""
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback_server import serve  # noqa: E402

port_file, log_file = sys.argv[1], sys.argv[2]
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length:
            self.rfile.read(length)
        with lock, open(log_file, "a") as log:
            log.write("%s\t%s\t%s\n" % (self.command, self.path, self.headers.get("Authorization", "-")))
        query = {k: v[0] for k, v in parse_qs(urlsplit(self.path).query).items()}
        kind, _, size = query.get("body", "x:0").partition(":")
        chunk = (b"[" if kind == "bracket" else b"x") * 65536
        size = int(size or 0)
        self.send_response(int(query.get("status", "200")))
        for header, key in (("Retry-After", "retry_after"), ("Location", "location")):
            if key in query:
                self.send_header(header, query[key])
        stream = query.get("stream") == "1"
        if stream:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            while size > 0:
                part = chunk[:min(size, len(chunk))]
                self.wfile.write(part)
                size -= len(part)
        except OSError:
            pass  # the client had enough

    do_GET = answer
    do_POST = answer


serve(Handler, port_file, *(sys.argv[3:5] if len(sys.argv) > 4 else ()))
