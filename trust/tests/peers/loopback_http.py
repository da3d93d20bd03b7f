#!/usr/bin/env python3
"""Loopback HTTP(S) peer for the transport tests, bound to 127.0.0.1 only.

Prints "PORT <n>" once listening. Ends with the process that started it, after --lifetime
seconds, or once the answer to the --max-requests-th request is out, whichever comes first.
Every request is appended to --log as one JSON line (method, path, header fields in arrival
order, body length).

Routes:
  /tsa/rejection             a time-stamp reply whose status is rejection, nothing else
  /tsa...                    time-stamp reply made by `openssl ts -reply` with --pki
  /ocsp...                   OCSP response made by `openssl ocsp` from --pki's CA database
  /ocsp/<profile>            the same with the arguments in --pki's file ocsp/<profile>, run in --pki
  /file/<name>               a file of --root, Content-Type application/pkix-crl
  /status/<code>             that status, empty body
  /redirect/<code>?to=<url>  that status with Location <url>
  /body?size=&type=&mode=length|chunked|close&declared=&stall=&delay=
                             <size> bytes, after <delay> ms; "stall" sends headers and 8 bytes,
                             then waits
  /garbage                   bytes that are not HTTP, then close
"""
import argparse
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import peer_life


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=600)
    parser.add_argument("--max-requests", type=int, default=200)
    parser.add_argument("--log", required=True)
    parser.add_argument("--root", default=".")
    parser.add_argument("--pki", help="the folder made by make-peer-pki.sh")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--client-ca", help="demand a client certificate issued by this CA")
    args = parser.parse_args()

    lock = threading.Lock()
    openssl_lock = threading.Lock()
    state = {"requests": 0}

    # Each server keeps its own time-stamp serial, so parallel servers never share a file.
    private = tempfile.mkdtemp(prefix="tesk-peer-")

    def finish(*unused):
        shutil.rmtree(private, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, finish)
    peer_life.end_with_parent(finish)
    peer_life.stop_later(finish, args.lifetime)
    tsa_config = os.path.join(private, "tsa.cnf")
    if args.pki:
        with open(os.path.join(private, "serial"), "w") as f:
            f.write("01\n")
        with open(tsa_config, "w") as f:
            f.write("""[ tsa ]
default_tsa = loopback
[ loopback ]
serial = %(private)s/serial
crypto_device = builtin
signer_cert = %(pki)s/tsa.pem
certs = %(pki)s/ca.pem
signer_key = %(pki)s/tsa.key
signer_digest = sha256
default_policy = 0.4.0.2023.1.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""" % {"private": private, "pki": args.pki})

    def profile_arguments(path):
        """The arguments of the file ocsp/<profile> of --pki, or None."""
        parts = urllib.parse.urlsplit(path).path.split("/")
        if not args.pki or len(parts) != 3 or not parts[2]:
            return None
        file = os.path.join(args.pki, "ocsp", os.path.basename(parts[2]))
        if not os.path.isfile(file):
            return None
        with open(file) as f:
            return f.read().split()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def record(self, body):
            """Logs the request; whether it is the last one the server takes."""
            with lock:
                state["requests"] += 1
                with open(args.log, "a") as log:
                    log.write(json.dumps({
                        "method": self.command,
                        "path": self.path,
                        "headers": [[k, v] for k, v in self.headers.items()],
                        "body": len(body),
                    }) + "\n")
                return state["requests"] == args.max_requests

        def body(self):
            length = int(self.headers.get("Content-Length", "0"))
            return self.rfile.read(length) if length > 0 else b""

        def answer(self, status, body=b"", content_type=None, extra=()):
            self.send_response(status)
            if content_type:
                self.send_header("Content-Type", content_type)
            for name, value in extra:
                self.send_header(name, value)
            if status not in (204, 304):
                self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            if status not in (204, 304):
                self.wfile.write(body)

        def do_GET(self):
            self.handle_any(b"")

        def do_POST(self):
            self.handle_any(self.body())

        def handle_any(self, body):
            last = self.record(body)
            try:
                self.answer_any(body)
            finally:
                # Once the last answer is out, however long it took to make (openssl under load
                # takes seconds): not while it is being made.
                if last:
                    peer_life.stop_later(finish, 0.5)

        def answer_any(self, body):
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query))
            path = url.path
            self.close_connection = True
            if path == "/tsa/rejection":
                # TimeStampResp { status PKIStatusInfo { status rejection(2) } }
                self.answer(200, b"\x30\x05\x30\x03\x02\x01\x02", "application/timestamp-reply")
            elif path.startswith("/tsa"):
                self.answer(200, self.openssl_reply(body, "ts"), "application/timestamp-reply")
            elif path.startswith("/ocsp"):
                self.answer(200, self.openssl_reply(body, "ocsp"), "application/ocsp-response")
            elif path.startswith("/file/"):
                name = os.path.basename(path[len("/file/"):])
                with open(os.path.join(args.root, name), "rb") as f:
                    self.answer(200, f.read(), "application/pkix-crl")
            elif path.startswith("/status/"):
                self.answer(int(path[len("/status/"):]))
            elif path.startswith("/redirect/"):
                self.answer(int(path[len("/redirect/"):]), b"moved", "text/plain",
                            [("Location", query["to"])])
            elif path == "/body":
                self.send_body(query)
            elif path == "/garbage":
                self.wfile.write(b"\x00\x01 this is not HTTP\r\n\r\n")
            else:
                self.answer(404)

        def send_body(self, query):
            size = int(query.get("size", "0"))
            payload = bytes((i * 7) & 0xFF for i in range(size))
            mode = query.get("mode", "length")
            time.sleep(int(query.get("delay", "0")) / 1000)  # an answer slow to be made
            self.send_response(int(query.get("status", "200")))
            if "type" in query:
                self.send_header("Content-Type", query["type"])
            if mode == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
            elif mode == "length":
                self.send_header("Content-Length", query.get("declared", str(size)))
            self.send_header("Connection", "close")
            self.end_headers()
            if "stall" in query:
                self.wfile.write(payload[:8])
                self.wfile.flush()
                time.sleep(args.lifetime)
                return
            if mode == "chunked":
                for start in range(0, size, 1000):
                    piece = payload[start:start + 1000]
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\nX-Trailer: 1\r\n\r\n" if "trailer" in query else b"0\r\n\r\n")
            else:
                self.wfile.write(payload)

        def openssl_reply(self, body, kind):
            with tempfile.TemporaryDirectory() as work:
                question = os.path.join(work, "question")
                reply = os.path.join(work, "reply")
                with open(question, "wb") as f:
                    f.write(body)
                if kind == "ts":
                    command = ["openssl", "ts", "-reply", "-config", tsa_config,
                               "-queryfile", question, "-out", reply]
                elif profile_arguments(self.path) is not None:
                    command = ["openssl", "ocsp"] + profile_arguments(self.path) + [
                               "-reqin", question, "-respout", reply]
                else:
                    d = args.pki
                    command = ["openssl", "ocsp", "-index", os.path.join(d, "index.txt"),
                               "-CA", os.path.join(d, "ca.pem"),
                               "-rsigner", os.path.join(d, "responder.pem"),
                               "-rkey", os.path.join(d, "responder.key"),
                               "-reqin", question, "-respout", reply]
                # The time-stamp serial file is read and rewritten by each run: one at a time.
                with openssl_lock:
                    subprocess.run(command, check=True, timeout=20, cwd=args.pki,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                with open(reply, "rb") as f:
                    return f.read()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        if args.client_ca:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(args.client_ca)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
