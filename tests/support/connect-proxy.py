#!/usr/bin/env python3
"""An HTTP proxy for the tests that only tunnels (CONNECT), on a free loopback port.

    connect-proxy.py LOG

prints "PORT=<n>" once it listens and serves until it is terminated. Each tunnel is appended to
LOG as a line before the client hears that it is open ("open 127.0.0.1:4431", the target as the
request named it) and another when it closes, with the bytes carried each way ("closed
127.0.0.1:4431 up=812 down=4093"). A target that does not answer gets 502, any other method
405; neither is a tunnel.
"""

import select
import socket
import socketserver
import sys
import threading

LOCK = threading.Lock()


def log(line):
    with LOCK, open(sys.argv[1], "a", encoding="utf-8") as file:
        file.write(line + "\n")


class Tunnel(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data or len(head) > 16384:
                return
            head += data
        request, rest = head.split(b"\r\n\r\n", 1)
        words = request.split(b"\r\n", 1)[0].split()
        if len(words) != 3 or words[0] != b"CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        target = words[1].decode("ascii", "replace")
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        log(f"open {target}")
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        carried = {client: len(rest), upstream: 0}
        if rest:
            upstream.sendall(rest)
        with upstream:
            self.relay(client, upstream, carried)
        log(f"closed {target} up={carried[client]} down={carried[upstream]}")

    @staticmethod
    def relay(client, upstream, carried):
        other = {client: upstream, upstream: client}
        while True:
            ready, _, _ = select.select([client, upstream], [], [], 60)
            if not ready:
                return
            for sock in ready:
                data = sock.recv(65536)
                if not data:
                    return
                carried[sock] += len(data)
                other[sock].sendall(data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Tunnel)
    print(f"PORT={server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
