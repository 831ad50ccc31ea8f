#!/usr/bin/python3
"""A small HTTP(S) server on 127.0.0.1 for the download tests.

Usage: loopback_server.py ROOT [CERT KEY]

Binds an ephemeral port on the loopback interface only, prints "PORT <n>" on
standard output, and serves:
  /file/NAME            200 with the bytes of ROOT/NAME
  /redirect/N/PATH      302 to /redirect/N-1/PATH, and at N=1 to /PATH
  /to-http/PORT/PATH    302 to http://127.0.0.1:PORT/PATH
  /status/CODE          that status with a short body
  /empty                200 with no body
  /stall                200 announcing 1000 bytes, 10 sent, then silence
  /sized/N              200 with N zero bytes and their length announced
  /stream/N             200 with N zero bytes, length not announced
  /trickle/N            200 announcing N zero bytes, sent 2 bytes a second
Every request is appended to ROOT/requests.log as "path\\tUser-Agent\\tAccept".
With CERT and KEY it speaks TLS only. It exits by itself when the process
that started it goes away, and after ten minutes in any case.
"""
import http.server
import os
import ssl
import sys
import threading
import time

ROOT = sys.argv[1]
LIFETIME_S = 600
CHUNK = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write("%s\t%s\t%s\n" % (self.path, self.headers.get("User-Agent"), self.headers.get("Accept")))

    def _head(self, code, length=None, extra=()):
        self.send_response(code)
        if length is not None:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()

    def _zeros(self, n):
        block = bytes(min(CHUNK, max(n, 1)))
        while n > 0:
            piece = block[: min(n, len(block))]
            self.wfile.write(piece)
            n -= len(piece)

    def do_GET(self):
        self._record()
        parts = self.path.split("/")[1:]
        kind = parts[0] if parts else ""
        if kind == "file":
            path = os.path.join(ROOT, "/".join(parts[1:]))
            if not os.path.isfile(path):
                self._head(404, 9)
                self.wfile.write(b"not found")
                return
            size = os.path.getsize(path)
            self._head(200, size, [("Content-Type", "application/octet-stream")])
            with open(path, "rb") as f:
                while True:
                    piece = f.read(CHUNK)
                    if not piece:
                        break
                    self.wfile.write(piece)
        elif kind == "redirect":
            n = int(parts[1])
            rest = "/".join(parts[2:])
            location = "/redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest
            self._head(302, 8, [("Location", location)])
            self.wfile.write(b"redirect")
        elif kind == "to-http":
            location = "http://127.0.0.1:%s/%s" % (parts[1], "/".join(parts[2:]))
            self._head(302, 0, [("Location", location)])
        elif kind == "status":
            body = b"status page"
            self._head(int(parts[1]), len(body))
            self.wfile.write(body)
        elif kind == "empty":
            self._head(200, 0)
        elif kind == "stall":
            self._head(200, 1000)
            self.wfile.write(bytes(10))
            self.wfile.flush()
            time.sleep(LIFETIME_S)
        elif kind == "sized":
            n = int(parts[1])
            self._head(200, n)
            self._zeros(n)
        elif kind == "trickle":
            n = int(parts[1])
            self._head(200, n)
            for _ in range(n):
                self.wfile.write(b"\0")
                self.wfile.flush()
                time.sleep(0.5)
        elif kind == "stream":
            self._head(200, None)
            self._zeros(int(parts[1]))
        else:
            self._head(404, 0)


def watchdog(parent):
    started = time.monotonic()
    while os.getppid() == parent and time.monotonic() - started < LIFETIME_S:
        time.sleep(0.5)
    os._exit(0)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    # Clients that hang up early (a refused oversize body) are expected.
    server.handle_error = lambda request, address: None
    if len(sys.argv) >= 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=watchdog, args=(os.getppid(),), daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


main()
