#!/usr/bin/env python3
"""A stand-in for the database's telemetry endpoint, for the forwarder's
tests: it records every request and answers from a script.

db_server.py PORT_FILE LOG_FILE ANSWERS [CERT KEY]

It listens on a free port of 127.0.0.1, or on DB_SERVER_PORT when set (a
server started again where a client expects it).

ANSWERS: comma-separated, one per request, the last repeated:
  201 | 500 | 400 | 400json | 400each (a 400 about the frame, worded anew
  each time) | 429:SECONDS | slow:SECONDS | close
  | code:STATUS (an error page that names no field, as a wrong address or a
    proxy gives) | 429date:SECONDS (Retry-After as an HTTP date that many
    seconds from now, negative for the past)
"""
import os
import sys
import threading
import time
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback_server import serve  # noqa: E402

port_file, log_file, answers = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
lock = threading.Lock()
count = [0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        with lock:
            answer = answers[min(count[0], len(answers) - 1)]
            count[0] += 1
            with open(log_file, "a") as log:
                log.write("\t".join([answer, self.path, str(self.headers.get("Content-Type")),
                                     str(self.headers.get("User-Agent")), body]) + "\n")
        if answer == "close":
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if answer.startswith("slow:"):
            time.sleep(float(answer[5:]))
            answer = "201"
        status, headers, text = 201, {}, b""
        if answer == "500":
            status = 500
        elif answer == "400":
            status, text = 400, b"frame: not a hex string\nsecond line"
        elif answer == "400json":
            status, text = 400, b'{"frame": ["This field is required."]}'
        elif answer == "400each":
            status, text = 400, b'{"frame": ["bad frame %d"]}' % count[0]
        elif answer.startswith("code:"):
            status = int(answer[5:])
            text = b"<html><body><h1>%d</h1>Not here.</body></html>" % status
        elif answer.startswith("429date:"):
            status = 429
            headers = {"Retry-After": formatdate(time.time() + float(answer[8:]), usegmt=True)}
        elif answer.startswith("429:"):
            status, headers = 429, {"Retry-After": answer[4:]}
            text = b'{"detail": "Request was throttled."}'
        self.send_response(status)
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)


serve(Handler, port_file, *(sys.argv[4:6] if len(sys.argv) > 5 else ()), port=int(os.environ.get("DB_SERVER_PORT", "0")))
