#!/usr/bin/env python3
"""Sample update service: serves the files of a catalogue folder on 127.0.0.1.

    updateservice.py --root DIR --port 0 [--tls CERT KEY] --log FILE

Faults per path come from DIR/faults.json, read at each request:
    {"/pkgs/a.dmg": {"status": 404}}            answer this status instead
    {"/pkgs/a.dmg": {"status": 302, "location": "/pkgs/b.dmg", "emptyBody": true}}
                                                with a Location header, and no body
    {"/pkgs/a.dmg": {"dropAfter": 1000}}        full length header, 1000 bytes, then close
    {"/pkgs/a.dmg": {"stallAfter": 1000, "stallMs": 60000}}
                                                full length header, 1000 bytes, then silence
    {"/pkgs/a.dmg": {"wrongSize": true}}        a whole answer longer than the file
    {"/pkgs/a.dmg": {"wrongChecksum": true}}    the file's size, one byte changed
    {"/pkgs/a.dmg": {"partial": 1000}}          206 with the bytes from 1000 on and their
                                                Content-Range, whether a range was asked for
                                                or not (a cache handing out what it holds)
    {"/pkgs/a.dmg": {"paceMs": 100, "chunk": 65536}}
                                                the whole file, a chunk at a time with this
                                                pause between (a download a person can watch)
    {"/pkgs/a.dmg": {"holdWhile": "hold-patch"}}
                                                while DIR/hold-patch exists (two minutes at
                                                most), 1024 bytes every 200 ms, so that the
                                                transfer is held but never stalls; then the
                                                rest at once. A record "holding" is logged
                                                when the hold begins

Update-info requests of the KlovInterface bundle: GET <service path ending in .asmx>?pid=..
with the bundle's other arguments, answered from DIR/updateinfo/<pid>.json:
    {"items": [{"version": "1.2", "title": .., "infoUrl": .., "action": .., "md5": ..,
                "size": .., "params": .., "urls": [..]}]}     any text may be null
and these knobs in the same file:
    "status": -7          answer this status and no items
    "count": -1           answer this count (no items are handed out)
    "noItems": true       status 0 and the item count, but no item list
    "delayMs": 2000       wait this long before answering
    "failFirst": 2        answer the first 2 requests for this pid with "failStatus" (-1)
    "holdWhile": "name"   wait while DIR/name exists (two minutes at most) before answering;
                          a record "holding" is logged when the wait begins
A pid without a file gets HTTP 404.
"""

import json
import os
import re
import threading
import posixpath
import sys
import time
import urllib.parse

# The shared server module sits beside this script; no byte code is left in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sample_server  # noqa: E402


# How long a hold lasts at most: a test that never lets go leaves no request behind.
HOLD_LIMIT_S = 120


class CatalogueHandler(sample_server.Handler):
    def hold_file(self, name):
        """The file whose presence holds an answer, or None: a plain name in the root only."""
        if not isinstance(name, str) or name in (".", ".."):
            return None
        if not re.fullmatch(r"[A-Za-z0-9_.-]{1,64}", name):
            return None
        return os.path.join(self.server.root, name)

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    def catalogue_file(self, path):
        """The file below the root that the path names, or None; nothing outside the root."""
        parts = [p for p in posixpath.normpath(path).split("/") if p]
        if any(p in (".", "..") for p in parts):
            return None
        root = os.path.realpath(self.server.root)
        candidate = os.path.realpath(os.path.join(root, *parts)) if parts else root
        if not candidate.startswith(root + os.sep) or not os.path.isfile(candidate):
            return None
        return candidate

    def fault_for(self, path):
        try:
            with open(os.path.join(self.server.root, "faults.json"), encoding="utf-8") as f:
                faults = json.load(f)
        except (OSError, ValueError):
            return {}
        fault = faults.get(path, {}) if isinstance(faults, dict) else {}
        return fault if isinstance(fault, dict) else {}

    def send_plain(self, status, text, location=None):
        body = text.encode("utf-8")
        self.send_response(status)
        if location is not None:
            self.send_header("Location", location)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.log_record(status, bytes=len(body))

    def update_info(self, query):
        args = urllib.parse.parse_qs(query, keep_blank_values=True)
        pid = args.get("pid", [""])[0]
        # The product id names a file: nothing but a plain id reaches the file system.
        if not re.fullmatch(r"[A-Za-z0-9_-]{1,64}", pid):
            self.send_plain(400, "bad product id\n")
            return
        try:
            with open(os.path.join(self.server.root, "updateinfo", pid + ".json"), encoding="utf-8") as f:
                entry = json.load(f)
        except (OSError, ValueError):
            self.send_plain(404, "no such product\n")
            return
        if not isinstance(entry, dict):
            entry = {}
        with self.server.attempts_lock:
            attempt = self.server.attempts.get(pid, 0) + 1
            self.server.attempts[pid] = attempt
        if int(entry.get("delayMs", 0)) > 0:
            time.sleep(int(entry["delayMs"]) / 1000.0)
        hold = self.hold_file(entry.get("holdWhile"))
        if hold is not None and os.path.exists(hold):
            self.log_record(0, pid=pid, attempt=attempt, fault="holding")
            limit = time.monotonic() + HOLD_LIMIT_S
            while os.path.exists(hold) and time.monotonic() < limit:
                time.sleep(0.05)
        items = entry.get("items", [])
        if attempt <= int(entry.get("failFirst", 0)):
            answer = {"status": int(entry.get("failStatus", -1))}
        elif int(entry.get("status", 0)) != 0:
            answer = {"status": int(entry["status"])}
        elif "count" in entry:
            answer = {"status": 0, "count": int(entry["count"])}
        elif entry.get("noItems"):
            answer = {"status": 0, "count": len(items), "items": None}
        else:
            answer = {"status": 0, "items": items}
        body = json.dumps(answer).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.log_record(200, bytes=len(body), pid=pid, attempt=attempt)

    def answer(self, send_body):
        split = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(split.path)
        if send_body and path.endswith(".asmx"):
            self.update_info(split.query)
            return
        fault = self.fault_for(path)
        if "status" in fault:
            text = "" if fault.get("emptyBody") else "fault %s\n" % fault["status"]
            self.send_plain(int(fault["status"]), text, fault.get("location"))
            return
        name = self.catalogue_file(path)
        if name is None:
            self.send_plain(404, "not found\n")
            return
        with open(name, "rb") as f:
            data = f.read()
        if fault.get("wrongSize"):
            data = data + b"\0" * 1024
        if fault.get("wrongChecksum") and data:
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        status = 200
        if "partial" in fault:
            start = min(int(fault["partial"]), len(data))
            total = len(data)
            data = data[start:]
            status = 206
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, total - 1, total))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not send_body:
            self.log_record(200, bytes=0)
            return
        cut = fault.get("dropAfter", fault.get("stallAfter"))
        hold = self.hold_file(fault.get("holdWhile"))
        if cut is None and hold is not None:
            sent, trickle = 0, 1024
            if os.path.exists(hold):
                self.log_record(0, fault="holding")
                limit = time.monotonic() + HOLD_LIMIT_S
                while (os.path.exists(hold) and time.monotonic() < limit
                       and len(data) - sent > trickle):
                    self.wfile.write(data[sent : sent + trickle])
                    self.wfile.flush()
                    sent += trickle
                    time.sleep(0.2)
            self.wfile.write(data[sent:])
            self.log_record(200, bytes=len(data), fault="held")
            return
        if cut is None and "paceMs" in fault:
            chunk = max(1, int(fault.get("chunk", 65536)))
            for start in range(0, len(data), chunk):
                if start:
                    time.sleep(max(0, int(fault["paceMs"])) / 1000.0)
                self.wfile.write(data[start : start + chunk])
                self.wfile.flush()
            self.log_record(200, bytes=len(data), fault="paced")
            return
        if cut is None:
            self.wfile.write(data)
            self.log_record(status, bytes=len(data))
            return
        self.wfile.write(data[: int(cut)])
        self.wfile.flush()
        self.log_record(200, bytes=min(len(data), int(cut)), fault="drop" if "dropAfter" in fault else "stall")
        if "stallAfter" in fault:
            time.sleep(int(fault.get("stallMs", 60000)) / 1000.0)
        self.close_connection = True


def main():
    parser = sample_server.make_parser(__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="catalogue folder")
    args = parser.parse_args()

    def setup(server, parsed):
        server.root = os.path.abspath(parsed.root)
        server.attempts = {}
        server.attempts_lock = threading.Lock()

    sample_server.serve(CatalogueHandler, args, setup)


if __name__ == "__main__":
    main()
