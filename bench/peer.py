#!/usr/bin/env python3
"""The same job done the straightforward way, as a yardstick."""
import sys


def value(byte):
    return byte - 48 if 48 <= byte <= 57 else 0


def main():
    tokens = sys.stdin.buffer.read().split()
    first, second = (tokens + [b"", b""])[:2]
    if len(second) > len(first):
        first, second = second, first
    second = second.rjust(len(first), b"0")
    sys.stdout.write("".join(str(value(a) + value(b)) for a, b in zip(first, second)))


main()
