#!/usr/bin/env python3
"""Bind a gateway the way the phone app on the local network does.

Bind mode: connects to the gateway's bind listener over TCP, sends one JSON
bind request as raw text (no framing), reads the reply until the gateway
closes the connection and prints it as received.

Discover mode: waits for one gateway announcement (UDP) and prints it, so
the gateway id to bind can be learnt.

Exit status: 0 a reply (or an announcement) came; 1 wrong usage; 2 the
connection (or the UDP socket) could not be set up; 3 the gateway closed the
connection without a reply; 4 nothing came within the time-out.

Python 3 standard library only.
"""

import argparse
import json
import socket
import sys
import time

EXIT_OK = 0
EXIT_USAGE = 1
EXIT_CONNECT = 2
EXIT_NO_REPLY = 3
EXIT_TIMEOUT = 4


class Parser(argparse.ArgumentParser):
    # argparse's own status 2 would read as a connection error.
    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write("%s: error: %s\n" % (self.prog, message))
        sys.exit(EXIT_USAGE)


def parse_args(argv):
    p = Parser(
        description="Send one bind request to a gateway's bind listener, or "
        "wait for one gateway announcement.")
    p.add_argument("--host", default="127.0.0.1",
                   help="the gateway's address (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=6768,
                   help="the bind listener's TCP port (default 6768)")
    p.add_argument("--gw-id", help="the gateway id to bind (its \"gw_id\")")
    p.add_argument("--client-id",
                   help="the client id to bind with; left out of the request when not given")
    p.add_argument("--device-name",
                   help="the device name to bind with; left out of the request when not given")
    p.add_argument("--raw", metavar="TEXT",
                   help="send TEXT as it is instead of a bind request")
    p.add_argument("--timeout", type=float, default=15.0,
                   help="seconds to wait for the reply or the announcement "
                   "(default 15; the gateway checks its internet access first)")
    p.add_argument("--discover", action="store_true",
                   help="wait for one gateway announcement and print it")
    p.add_argument("--announce-port", type=int, default=6767,
                   help="UDP port the announcements are sent to (default 6767)")
    p.add_argument("--listen-address", default="127.0.0.1",
                   help="address to receive announcements on (default 127.0.0.1)")
    p.add_argument("--print-gw-id", action="store_true",
                   help="with --discover, print only the announcement's \"gw_id\"")
    args = p.parse_args(argv)
    if args.timeout <= 0:
        p.error("--timeout must be positive")
    if args.discover:
        if args.raw is not None or args.gw_id is not None:
            p.error("--discover sends nothing: no --raw or --gw-id")
    else:
        if args.print_gw_id:
            p.error("--print-gw-id goes with --discover")
        if args.raw is None and args.gw_id is None:
            p.error("give --gw-id (or --raw TEXT, or --discover)")
        if args.raw is not None and (args.gw_id is not None or args.client_id is not None
                                     or args.device_name is not None):
            p.error("--raw is sent as it is: no --gw-id, --client-id or --device-name")
    return args


def bind_request(args):
    req = {"method": "bind", "gw_id": args.gw_id}
    if args.client_id is not None:
        req["client_id"] = args.client_id
    if args.device_name is not None:
        req["device_name"] = args.device_name
    # Names go as UTF-8 text, not as \u escapes, as the app sends them.
    return json.dumps(req, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def err(text):
    sys.stderr.write("bindclient: %s\n" % text)


def run_bind(args):
    payload = args.raw.encode("utf-8", "surrogateescape") if args.raw is not None else bind_request(args)
    deadline = time.monotonic() + args.timeout
    try:
        conn = socket.create_connection((args.host, args.port), timeout=args.timeout)
    except OSError as e:
        err("cannot connect to %s:%d: %s" % (args.host, args.port, e))
        return EXIT_CONNECT
    reply = b""
    closed = False
    with conn:
        try:
            conn.sendall(payload)
        except OSError as e:
            err("cannot send the request: %s" % e)
            return EXIT_CONNECT
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            conn.settimeout(left)
            try:
                chunk = conn.recv(4096)
            except socket.timeout:
                break
            except ConnectionResetError:
                # The gateway closes without reading what it did not want
                # (a request past its read limit): no reply.
                closed = True
                break
            except OSError as e:
                err("receive failed: %s" % e)
                return EXIT_CONNECT
            if not chunk:
                closed = True
                break
            reply += chunk
    if reply:
        sys.stdout.buffer.write(reply)
        sys.stdout.flush()
        if not closed:
            err("the gateway did not close the connection within %g s" % args.timeout)
        return EXIT_OK
    if closed:
        err("the gateway closed the connection without a reply")
        return EXIT_NO_REPLY
    err("no reply within %g s" % args.timeout)
    return EXIT_TIMEOUT


def run_discover(args):
    try:
        rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        rx.bind((args.listen_address, args.announce_port))
    except OSError as e:
        err("cannot receive on %s:%d: %s" % (args.listen_address, args.announce_port, e))
        return EXIT_CONNECT
    deadline = time.monotonic() + args.timeout
    with rx:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                err("no announcement within %g s" % args.timeout)
                return EXIT_TIMEOUT
            rx.settimeout(left)
            try:
                data, _ = rx.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError as e:
                err("receive failed: %s" % e)
                return EXIT_CONNECT
            try:
                announcement = json.loads(data.decode("utf-8"))
            except ValueError:
                continue  # someone else's datagram on the port
            if not isinstance(announcement, dict) or not isinstance(announcement.get("gw_id"), str):
                continue
            if args.print_gw_id:
                sys.stdout.write(announcement["gw_id"] + "\n")
            else:
                # As received; the datagram itself carries no line end.
                sys.stdout.buffer.write(data + b"\n")
            sys.stdout.flush()
            return EXIT_OK


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    return run_discover(args) if args.discover else run_bind(args)


if __name__ == "__main__":
    sys.exit(main())
