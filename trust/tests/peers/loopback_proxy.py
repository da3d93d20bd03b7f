#!/usr/bin/env python3
"""Loopback HTTP proxy for the transport tests, bound to 127.0.0.1 only.

Prints "PORT <n>" once listening. Ends with the process that started it, after --lifetime
seconds, or once the --max-requests-th request's relay has ended, whichever comes first. Every
request is appended to --log as one JSON line (method, target, header fields in arrival order),
in the form loopback_http.py writes.

  CONNECT 127.0.0.1:<port>           "200 Connection established" with a field of its own, as
                                     real proxies send, then bytes relayed both ways
  <method> http://127.0.0.1:<port>/  forwarded in origin form; the answer relayed until close
  <method> http://<host>/...         the same to the address --route names for <host> (a test
                                     PKI's made-up host name, served by a loopback peer)
  anything else                      403, nothing forwarded
"""
import argparse
import json
import os
import select
import signal
import socket
import socketserver
import threading
import urllib.parse

import peer_life

HEAD_LIMIT = 65536


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=600)
    parser.add_argument("--max-requests", type=int, default=50)
    parser.add_argument("--log", required=True)
    parser.add_argument("--route", action="append", default=[], metavar="HOST=127.0.0.1:PORT",
                        help="forward plain requests for HOST to that loopback address")
    args = parser.parse_args()
    routes = {}
    for route in args.route:
        host, _, address = route.partition("=")
        address_host, _, address_port = address.rpartition(":")
        if address_host != "127.0.0.1" or not address_port.isdigit():
            parser.error("a route leads to 127.0.0.1 only: " + route)
        routes[host.lower()] = int(address_port)

    lock = threading.Lock()
    state = {"requests": 0}

    def finish(*unused):
        os._exit(0)

    signal.signal(signal.SIGTERM, finish)
    peer_life.end_with_parent(finish)
    peer_life.stop_later(finish, args.lifetime)

    def relay(a, b):
        """Bytes both ways until either side closes."""
        peers = [a, b]
        while True:
            readable, _, _ = select.select(peers, [], [], args.lifetime)
            if not readable:
                return
            for source in readable:
                try:
                    data = source.recv(65536)
                    if not data:
                        return
                    (b if source is a else a).sendall(data)
                except OSError:
                    return  # a side that hung up without closing (a refused handshake)

    class Handler(socketserver.BaseRequestHandler):
        last = False

        def finish(self):
            # Once the last request's relay has ended, however long it took: not during it.
            if self.last:
                peer_life.stop_later(finish, 0.5)

        def handle(self):
            client = self.request
            head = b""
            while b"\r\n\r\n" not in head:
                data = client.recv(4096)
                if not data or len(head) > HEAD_LIMIT:
                    return
                head += data
            head, rest = head.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target, version = lines[0].split(" ", 2)
            fields = [line.split(":", 1) for line in lines[1:] if ":" in line]
            fields = [[name.strip(), value.strip()] for name, value in fields]
            with lock:
                state["requests"] += 1
                with open(args.log, "a") as log:
                    log.write(json.dumps({"method": method, "path": target, "headers": fields,
                                          "body": 0}) + "\n")
                self.last = state["requests"] == args.max_requests

            if method == "CONNECT":
                host, _, port = target.rpartition(":")
                path = None
            else:
                url = urllib.parse.urlsplit(target)
                host, port = url.hostname, url.port or 80
                path = urllib.parse.urlunsplit(("", "", url.path or "/", url.query, ""))
                if url.scheme != "http":
                    host = None
                elif host in routes:
                    host, port = "127.0.0.1", routes[host]
            if host != "127.0.0.1":
                client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=args.lifetime)
            with upstream:
                if path is None:
                    client.sendall(b"HTTP/1.1 200 Connection established\r\n"
                                   b"Proxy-Agent: tesk-loopback-proxy\r\n\r\n")
                else:
                    forwarded = ["%s %s %s" % (method, path, version)]
                    forwarded += ["%s: %s" % (name, value) for name, value in fields
                                  if not name.lower().startswith("proxy-")]
                    upstream.sendall(("\r\n".join(forwarded) + "\r\n\r\n").encode("latin-1"))
                if rest:
                    upstream.sendall(rest)
                relay(client, upstream)

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
