#!/usr/bin/env python3
"""Sample analytics service: takes the updater's reports on 127.0.0.1.

    analyticsservice.py [--status N] [--empty] [--delay-ms N] [--tls CERT KEY] --port 0 --log FILE

Each request is logged as one JSON line (method, path, status, headers, body) as soon as
its body has arrived, before any delay. A POST to /api/v1/analytics/driver/ is answered
with {"Status":"OK","Code":"200"}; every other request with 404.
    --status N     answer the reports with this HTTP status instead of 200
    --empty        answer the reports with an empty body
    --delay-ms N   wait this long before answering a report
"""

import os
import sys
import time

# The shared server module of the sample services; no byte code is left in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "updateservice"))
import sample_server  # noqa: E402

REPORT_PATH = "/api/v1/analytics/driver/"
ANSWER = b'{"Status":"OK","Code":"200"}'
MAX_BODY = 1 << 20


class AnalyticsHandler(sample_server.Handler):
    def read_body(self):
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            return None
        return self.rfile.read(length)

    def send_answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.read_body()
        if body is None:
            self.log_record(413, body=None)
            self.send_answer(413, b"")
            return
        report = self.path == REPORT_PATH
        status = self.server.answer_status if report else 404
        # The body as the text it is; bytes that are not UTF-8 stay visible as escapes.
        self.log_record(status, body=body.decode("utf-8", "backslashreplace"))
        if not report:
            self.send_answer(404, b"")
            return
        if self.server.delay_ms > 0:
            time.sleep(self.server.delay_ms / 1000.0)
        self.send_answer(status, b"" if self.server.empty else ANSWER)

    def do_GET(self):
        self.log_record(404)
        self.send_answer(404, b"")


def main():
    parser = sample_server.make_parser("Sample analytics service")
    parser.add_argument("--status", type=int, default=200, help="HTTP status of the answers")
    parser.add_argument("--empty", action="store_true", help="answer with an empty body")
    parser.add_argument("--delay-ms", type=int, default=0, help="delay before each answer")
    args = parser.parse_args()

    def setup(server, parsed):
        server.answer_status = parsed.status
        server.empty = parsed.empty
        server.delay_ms = parsed.delay_ms

    sample_server.serve(AnalyticsHandler, args, setup)


if __name__ == "__main__":
    main()
