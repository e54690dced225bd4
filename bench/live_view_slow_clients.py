#!/usr/bin/python3
"""/state under slow clients: `qorpanel serve` of the default panel (native
modules, running, the airspeed moved ten times a second so that pictures
flow) with 200 slow clients that send a request a byte at a time and 200
WebSocket streams whose clients never read (each opened again when the
server closes it), while one client asks /state every 50 ms for 20 s.
Prints the latencies' median, 90th and 99th percentile and maximum.

    bench/live_view_slow_clients.py [--qorpanel PATH] [--gauge-dir DIR] [--seconds S] [--slow N] [--deaf N]
"""
import argparse
import base64
import os
import select
import socket
import statistics
import subprocess
import threading
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def connect(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    sock.setblocking(False)
    return sock


def slow_request():
    return b"GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 4000 + b"\r\n\r\n"


def deaf_stream(port):
    sock = connect(port)
    key = base64.b64encode(os.urandom(16))
    sock.send(b"GET /stream?since=0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
    return sock


def pester(port, slow, deaf, stop, counts):
    """Keeps `slow` dribbling clients and `deaf` non-reading streams open."""
    slow_socks = [[connect(port), 0] for _ in range(slow)]
    deaf_socks = [deaf_stream(port) for _ in range(deaf)]
    request = slow_request()
    while not stop.is_set():
        for entry in slow_socks:
            try:
                entry[0].send(request[entry[1]:entry[1] + 1])
                entry[1] = (entry[1] + 1) % len(request)
            except OSError:
                entry[0].close()
                entry[:] = [connect(port), 0]
                counts["slow cut"] += 1
        poller = select.poll()
        for sock in deaf_socks:
            poller.register(sock, select.POLLRDHUP)
        closed = {fd for fd, _ in poller.poll(0)}
        for i, sock in enumerate(deaf_socks):
            if sock.fileno() in closed:
                sock.close()
                deaf_socks[i] = deaf_stream(port)
                counts["deaf closed"] += 1
        time.sleep(0.2)
    for sock in [s for s, _ in slow_socks] + deaf_socks:
        sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qorpanel", default=str(ROOT / "build/native/host/qorpanel"))
    parser.add_argument("--gauge-dir", default=str(ROOT / "build/native/gauges"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--slow", type=int, default=200)
    parser.add_argument("--deaf", type=int, default=200)
    args = parser.parse_args()
    server = subprocess.Popen([args.qorpanel, "serve", str(ROOT / "panels/default.ini"), "--gauge-dir", args.gauge_dir,
                               "--prefer", "so", "--port", "0"], stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    url = line[line.find("http://"):].split()[0].rstrip(";")
    port = int(url.rsplit(":", 1)[1].strip("/"))
    stop = threading.Event()
    counts = {"slow cut": 0, "deaf closed": 0}
    pest = threading.Thread(target=pester, args=(port, args.slow, args.deaf, stop, counts))
    try:
        pest.start()
        time.sleep(2)
        latencies = []
        step = 0
        start = time.monotonic()
        while time.monotonic() - start < args.seconds:
            step += 1
            body = "airspeed=%g" % (60 + step % 100)
            urllib.request.urlopen(url + "tokens", data=body.encode(), timeout=30).read()
            began = time.monotonic()
            urllib.request.urlopen(url + "state", timeout=30).read()
            latencies.append(1000 * (time.monotonic() - began))
            time.sleep(0.05)
        latencies.sort()
        at = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))]
        print("/state with %d slow and %d non-reading stream clients: %d requests, median %.1f ms, p90 %.1f ms, "
              "p99 %.1f ms, max %.1f ms; the server cut %d slow clients and closed %d deaf streams; load average %.1f"
              % (args.slow, args.deaf, len(latencies), statistics.median(latencies), at(0.9), at(0.99), latencies[-1],
                 counts["slow cut"], counts["deaf closed"], os.getloadavg()[0]))
    finally:
        stop.set()
        pest.join()
        server.terminate()
        server.wait(timeout=10)


if __name__ == "__main__":
    main()
