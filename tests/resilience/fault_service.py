#!/usr/bin/python3
"""A faulty privileged service for the resilience tests, for what
kr-veltrio-sim's fault options do not do: replies past the reader's cap, a
fault per connection in turn, and a report of when each connection closed and
what had been sent by then. Listens on SOCKET, reads each request line, then
misbehaves as MODE says:

  silent   never answers
  endless  sends one line that never ends
  huge     sends one line of 100 MiB, then its line feed
  trickle  sends a status reply one byte a second

MODE may be a comma-separated list: the connections take its modes in turn.
For each connection N (counted from 1) it prints "request N" once the request
line is in, and "closed N HELD_MS SENT_BYTES AT_MS" once the client has gone:
the time from accept to the client's close, what had been sent by then, and
when the close was seen on the system's monotonic clock (Python's
time.monotonic(), in ms), which the tests share. Ends on SIGTERM.

    fault_service.py SOCKET MODE[,MODE...]
"""

import itertools
import os
import select
import signal
import socket
import sys
import threading
import time

REPLY = (b'{"esito":"Status","stato":"Disconnesso","address":null,'
         b'"handshake_secondi_fa":null,"bytes_tx":0,"bytes_rx":0}\n')
CHUNK = b"x" * 65536
HUGE = 100 * 1024 * 1024
report_lock = threading.Lock()


def read_request(conn):
    data = b""
    while b"\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            return False
        data += piece
    return True


def send_until_closed(conn, pieces):
    """Sends the pieces in order; gives the bytes sent before the peer left."""
    sent = 0
    try:
        for piece in pieces:
            conn.sendall(piece)
            sent += len(piece)
    except OSError:
        pass
    return sent


def endless():
    while True:
        yield CHUNK


def huge():
    for _ in range(HUGE // len(CHUNK)):
        yield CHUNK
    yield b"\n"


def trickle(conn):
    for byte in REPLY:
        yield bytes([byte])
        # Meanwhile, notice at once when the client gives up.
        readable, _, _ = select.select([conn], [], [], 1)
        if readable and not conn.recv(4096):
            return


def report(line):
    with report_lock:
        print(line, flush=True)


def serve(conn, number, mode):
    accepted = time.monotonic()
    sent = 0
    with conn:
        if read_request(conn):
            report("request %d" % number)
            if mode != "silent":
                pieces = trickle(conn) if mode == "trickle" else {"endless": endless,
                                                                  "huge": huge}[mode]()
                sent = send_until_closed(conn, pieces)
            # Wait for the client to close its end.
            try:
                while conn.recv(4096):
                    pass
            except OSError:
                pass
    closed = time.monotonic()
    report("closed %d %d %d %d" % (number, (closed - accepted) * 1000, sent, closed * 1000))


def main():
    path, modes = sys.argv[1], sys.argv[2].split(",")
    for mode in modes:
        if mode not in ("silent", "endless", "huge", "trickle"):
            sys.exit("unknown mode " + mode)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    # Made ready under a name of its own, then moved into place: a client
    # that finds the socket finds it listening.
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path + ".new")
    os.chmod(path + ".new", 0o666)
    server.listen(16)
    os.rename(path + ".new", path)
    for number, mode in enumerate(itertools.cycle(modes), 1):
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, number, mode), daemon=True).start()


if __name__ == "__main__":
    main()
