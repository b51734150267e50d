"""What every sample service shares: it listens on 127.0.0.1 only (port 0 picks a free
one), optionally speaks TLS with a certificate the test made, prints its port as the
first line of its standard output, and logs each request as one JSON line."""

import argparse
import http.server
import json
import signal
import ssl
import sys
import threading
import time


def make_parser(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1, 0 for any free one")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve HTTPS")
    parser.add_argument("--log", required=True, help="request log, one JSON line per request")
    return parser


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    ssl_context = None
    log_path = None
    log_lock = threading.Lock()

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a client that never
        # finishes it cannot hold up the others.
        if self.ssl_context is not None:
            request.settimeout(30)
            request = self.ssl_context.wrap_socket(request, server_side=True)
            request.settimeout(None)
        self.RequestHandlerClass(request, client_address, self)

    def handle_error(self, request, client_address):
        # Clients that drop the connection (or refuse our certificate) are part of the tests.
        pass

    def write_log(self, record):
        line = json.dumps(record, ensure_ascii=True) + "\n"
        with self.log_lock:
            with open(self.log_path, "a", encoding="ascii") as log:
                log.write(line)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def parse_request(self):
        # When the request arrived, on the machine's monotonic clock (the one a client's timers
        # run on): what a client did between two requests is judged by these, not by when a
        # test noticed.
        self.received = time.monotonic()
        return super().parse_request()

    def log_record(self, status, **extra):
        record = {
            "method": self.command,
            "path": self.path,
            "status": status,
            "headers": {k: v for k, v in self.headers.items()},
            "received": self.received,
        }
        record.update(extra)
        self.server.write_log(record)


def serve(handler_class, args, setup=None):
    server = Server(("127.0.0.1", args.port), handler_class)
    server.log_path = args.log
    open(args.log, "a", encoding="ascii").close()
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.ssl_context = context
    if setup is not None:
        setup(server, args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()
