#!/usr/bin/env python3
"""A stand-in for the database's telemetry endpoint for the fetcher's tests:
it serves a made-up satellite's frames newest first, in pages, filtered by
satellite, start and end, logs every request and misbehaves on purpose.

telemetry_server.py PORT_FILE LOG_FILE HOLDINGS SCRIPT [CERT KEY]

HOLDINGS: one frame a line, tab-separated: norad, ISO time, hex frame,
observation id, observer (the last two may be empty: null).
SCRIPT: comma-separated NAME=VALUE, P a page's number in its query (1 is
the newest):
  style=cursor|link   {"next", "results"} pages, or bare lists with a Link header
  token=T             the token asked for (else 401)
  size=N              frames a page (25)
  429every=K          every K-th request answers 429
  retryafter=S|none|past  the Retry-After of a 429 (1) and, when given, of
                      status=: seconds, none, or an HTTP date 5 s ago
  502once=P+P...      the first request of page P answers 502
  closeonce=P         the first request of page P is cut off mid-answer
  status=CODE@P       page P always answers CODE
  errorbody=deep      status='s body: a "detail", then 2 MB of "[" never closed
  redirect=CODE@P     page P answers CODE, Location the same query on /moved/
  huge=P              page P's answer is 9 MiB
  hidden=H,grow=K     the newest H frames are not there at first; K of them
                      come with each request, as if received meanwhile
  overlap=N           every page but the first starts N frames early
  loop=P              page P's next link goes back to page P-1 (with
                      again=1 in its query, so another address)
  goround=P           page P's next link is page P again, by a new address
                      each time (round=1, 2, ... in its query)
  badjson=P           page P is no JSON
  badhex=P            page P's second frame is not hex
  hang=P              page P never answers
  delay=MS            every answer waits MS first
  nextto=URL          page 1's next link is URL
A log line a request: ANSWER, path and query as asked, Authorization, the
next link's path and query given (or -).
"""
import base64
import email.utils
import json
import os
import socket
import sys
import threading
import time
from datetime import datetime
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback_server import serve  # noqa: E402
from urllib.parse import parse_qsl, urlencode, urlsplit

port_file, log_file, holdings_file, script_text = sys.argv[1:5]
script = dict(item.split("=", 1) for item in script_text.split(",") if item)
style = script.get("style", "cursor")
size = int(script.get("size", "25"))
lock = threading.Lock()
requests = [0]
done_once = set()


def pages_of(name):
    return {int(p) for p in script.get(name, "").split("+") if p}


def parse_time(text):
    return datetime.fromisoformat(text.replace("Z", "+00:00"))


holdings = []
with open(holdings_file) as f:
    for order, line in enumerate(f):
        norad, stamp, frame, observation, observer = line.rstrip("\n").split("\t")
        holdings.append((parse_time(stamp), order, {
            "sat_id": "XKORVEL-" + norad, "norad_cat_id": int(norad), "transmitter": None,
            "app_source": "network", "decoded": "", "frame": frame,
            "observer": observer or None, "timestamp": stamp, "version": None,
            "observation_id": int(observation) if observation else None,
            "station_id": None, "associated_satellites": [],
        }))
# Newest first; frames of one time in the order they came.
holdings.sort(key=lambda h: (-h[0].timestamp(), h[1]))
selections = {}


def selection(norad, start, end, number):
    # The newest `hidden` frames come `grow` a request.
    hidden = max(0, int(script.get("hidden", "0")) - int(script.get("grow", "0")) * (number - 1))
    key = (norad, start, end, hidden)
    if key not in selections:
        low = parse_time(start) if start else None
        high = parse_time(end) if end else None
        selections[key] = [h[2] for h in holdings[hidden:] if str(h[2]["norad_cat_id"]) == norad
                           and (low is None or h[0] >= low) and (high is None or h[0] <= high)]
    return selections[key]


def retry_after():
    wait = script.get("retryafter", "1")
    if wait == "past":
        return {"Retry-After": email.utils.formatdate(time.time() - 5, usegmt=True)}
    return {} if wait == "none" else {"Retry-After": wait}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body go in two writes: without this, each answer
        # would wait for the client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=None, cut=False):
        # Sent once the request is logged: a client that has its answer
        # finds the request in the log.
        self.pending = (status, body, headers, cut)

    def send(self, status, body, headers, cut):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if cut:
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(data)

    def link(self, query, key, value):
        params = [(k, v) for k, v in query if k != key] + [(key, value)]
        scheme = "https" if len(sys.argv) > 5 else "http"
        return "%s://127.0.0.1:%d%s?%s" % (scheme, self.server.server_address[1],
                                             urlsplit(self.path).path, urlencode(params))

    def do_GET(self):
        with lock:
            requests[0] += 1
            number = requests[0]
        query = parse_qsl(urlsplit(self.path).query)
        params = dict(query)
        auth = self.headers.get("Authorization", "")
        self.next_given = "-"
        kind, page = self.respond(number, query, params, auth)
        with lock, open(log_file, "a") as log:
            log.write("%s\t%s\t%s\t%s\n" % (kind if page is None else "%s:%d" % (kind, page), self.path, auth,
                                            self.next_given))
        self.send(*self.pending)

    def respond(self, number, query, params, auth):
        if "delay" in script:
            time.sleep(int(script["delay"]) / 1000)
        if auth != "Token " + script.get("token", "secret"):
            detail = "Invalid token." if auth else "Authentication credentials were not provided."
            self.answer(401 if auth else 403, {"detail": detail})
            return "refused", None
        if "429every" in script and number % int(script["429every"]) == 0:
            self.answer(429, {"detail": "Request was throttled."}, retry_after())
            return "429", None
        try:
            if style == "cursor":
                if "page" in params:
                    raise ValueError
                offset = int(base64.urlsafe_b64decode(params["cursor"]).decode()[2:]) if "cursor" in params else 0
            else:
                if "cursor" in params:
                    raise ValueError
                offset = (int(params.get("page", "1")) - 1) * size
        except (ValueError, KeyError):
            self.answer(404, {"detail": "Invalid cursor"})
            return "invalid", None
        frames = selection(params.get("satellite", ""), params.get("start"), params.get("end"), number)
        page = offset // size + 1
        first_time = (page, self.path) not in done_once
        done_once.add((page, self.path))
        for name, code in (("502once", 502),):
            if page in pages_of(name) and first_time:
                self.answer(code, b"<html>Bad Gateway</html>")
                return str(code), page
        if "status" in script:
            code, at = script["status"].split("@")
            if int(at) == page:
                body = {"detail": "Not found."}
                if script.get("errorbody") == "deep":
                    body = b'{"detail": "Not found.", "junk": ' + b"[" * (2 << 20)
                self.answer(int(code), body, retry_after() if "retryafter" in script else {})
                return code, page
        if "redirect" in script:
            code, at = script["redirect"].split("@")
            if int(at) == page:
                self.answer(int(code), {}, {"Location": self.path.replace(urlsplit(self.path).path, "/moved/", 1)})
                return code, page
        if page in pages_of("huge"):
            self.answer(200, b" " * (9 << 20) + b"[]")
            return "huge", page
        if page in pages_of("hang"):
            time.sleep(3600)
        if page in pages_of("badjson"):
            self.answer(200, b'{"next": null, "results": [{"frame": "C0FFEE", "timestamp": ')
            return "badjson", page
        first = max(0, offset - int(script.get("overlap", "0"))) if offset > 0 else 0
        results = [dict(f) for f in frames[first:offset + size]]
        if page in pages_of("badhex") and len(results) > 1:
            results[1]["frame"] = "C0FFEZ"
        more = offset + size < len(frames)
        if style == "cursor":
            cursor = base64.urlsafe_b64encode(("o=%d" % (offset + size)).encode()).decode()
            following = self.link(query, "cursor", cursor) if more else None
        else:
            following = self.link(query, "page", str(page + 1)) if more else None
        if page == 1 and "nextto" in script:
            following = script["nextto"]
        if page in pages_of("loop"):
            back = base64.urlsafe_b64encode(("o=%d" % (offset - size)).encode()).decode()
            following = self.link([q for q in query if q[0] != "again"] + [("again", "1")], "cursor" if style == "cursor" else "page",
                                  back if style == "cursor" else str(page - 1))
        if page in pages_of("goround"):
            following = self.link(query, "round", str(int(params.get("round", "0")) + 1))
        if following:
            parts = urlsplit(following)
            self.next_given = parts.path + "?" + parts.query
        cut = page in pages_of("closeonce") and first_time
        if style == "cursor":
            self.answer(200, {"next": following, "previous": None, "results": results}, cut=cut)
        else:
            headers = {"Link": '<%s>; rel="next"' % following} if following else {}
            self.answer(200, results, headers, cut=cut)
        return "cut" if cut else "200", page


serve(Handler, port_file, *(sys.argv[5:7] if len(sys.argv) > 5 else ()))
