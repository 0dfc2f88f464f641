#!/usr/bin/env python3
"""Times builds of digitsum against each other on one input, alternating
between them: two commits, two sets of flags, or builds started through
an emulator:

    bench/compare.py [--digits 1e7] [--runs 11] COMMAND COMMAND...

Each COMMAND is split into words like a shell would (no quoting of its
own); the input, two operands of DIGITS digits from a fixed seed, is on
its standard input. Prints each command's median wall time, its ratio to
the first command's, and whether its output is the first's. Under an
emulator, times tell how much work each build does, not how fast it
would run on the processor itself.
"""
import argparse
import hashlib
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

from run import makeinput  # the benchmark's own inputs, from the same seed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--digits", default="1e7", help="digits per operand")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    commands = [shlex.split(c) for c in args.commands]
    with tempfile.TemporaryDirectory() as workdir:
        path = os.path.join(workdir, "input")
        makeinput(path, int(float(args.digits)))
        outputs = []
        for argv in commands:
            with open(path, "rb") as stdin:
                outputs.append(hashlib.sha256(subprocess.run(argv, stdin=stdin, capture_output=True,
                                                             check=True).stdout).hexdigest())
        times = [[] for _ in commands]
        for _ in range(args.runs):
            for argv, spent in zip(commands, times):
                with open(path, "rb") as stdin:
                    start = time.perf_counter()
                    subprocess.run(argv, stdin=stdin, stdout=subprocess.DEVNULL, check=True)
                    spent.append(time.perf_counter() - start)
    first = statistics.median(times[0])
    print(f"{'wall s':>8} {'ratio':>6}  output    command")
    for command, spent, output in zip(args.commands, times, outputs):
        seconds = statistics.median(spent)
        print(f"{seconds:>8.4f} {seconds / first:>6.2f}  {'same' if output == outputs[0] else 'DIFFERS'}"
              f"      {command}")


main()
