#!/usr/bin/env python3
"""Sends one control command to a running hub simulator and prints the reply.

    hubctl.py PORT '{"cmd": "join", "mac": "00:12:4B:00:1C:A1:B2:81"}'
    hubctl.py PORT push SWITCH 11 '"OFF"'        (opcode, node id, JSON arg)
"""
import json
import socket
import sys


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    port = int(argv[1])
    if argv[2] == "push":
        cmd = {"cmd": "push", "opcode": argv[3], "nodeid": argv[4], "arg": json.loads(argv[5])}
    else:
        cmd = json.loads(argv[2])
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall((json.dumps(cmd) + "\n").encode())
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    text = reply.decode(errors="replace").strip()
    print(text)
    try:
        return 0 if json.loads(text).get("ok") else 1
    except ValueError:
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
