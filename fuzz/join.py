#!/usr/bin/env python3
"""Joins hub dispatch inputs that share a flags byte into few inputs.

A dispatch input is a flags byte, a read-size byte and the hub's byte
stream. Inputs with the same flags are joined stream after stream (each
ended by a '$', as the target ends every input), read-size byte 0, at most
12 KB an input, so that the kept corpora stay a few dozen files. Used by
scripts/fuzz.sh --merge.

Usage: fuzz/join.py SRCDIR OUTDIR
"""
import collections
import os
import sys

LIMIT = 12000


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    groups = collections.defaultdict(list)
    for name in sorted(os.listdir(src)):
        with open(os.path.join(src, name), 'rb') as f:
            data = f.read()
        if len(data) >= 2:
            groups[data[0]].append(data[2:])
    n = 0
    for flags, streams in sorted(groups.items()):
        cur = b''
        for s in streams:
            if cur and len(cur) + len(s) > LIMIT:
                with open(os.path.join(out, 'joined-%02x-%d' % (flags, n)), 'wb') as f:
                    f.write(bytes([flags, 0]) + cur)
                n += 1
                cur = b''
            cur += s + b'$'
        if cur:
            with open(os.path.join(out, 'joined-%02x-%d' % (flags, n)), 'wb') as f:
                f.write(bytes([flags, 0]) + cur)
            n += 1


if __name__ == '__main__':
    main()
