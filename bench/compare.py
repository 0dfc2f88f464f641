#!/usr/bin/env python3
"""Times builds of digitsum against each other on one input, alternating
between them: two commits, two sets of flags, or builds started through
an emulator.

    bench/compare.py [--digits 1e7] [--runs 11] [--layout written|copied] COMMAND COMMAND...

Each COMMAND is split into words like a shell would (no quoting of its
own) and run with no shell, so it cannot hold a pipe. The input, two
operands of --digits digits from the fixed seed of bench/run.py, is a
file on its standard input, so digitsum maps it. It is written in one
large write, or with --layout copied, copied from such a file with
cp(1), which may leave the page cache holding it in smaller pieces, each
page fault of a mapping then mapping fewer pages. Its output goes to
/dev/null while it is timed. Each command runs once first, untimed, for
its output; then all of them --runs times, one run of each in turn, so
that a slow spell of the machine falls on all of them alike. A command
that fails stops the comparison.

What it prints: a header line, then one line per command, in the order
given:
    median s    the median wall time of its runs, in seconds
    min s       the fastest of them
    max s       the slowest of them
    × first     its median over the median of the first COMMAND: 0.80
                means it took 0.8 times as long as the first
    output      "same" if its output is byte for byte the first
                COMMAND's, "DIFFERS" if not
    command     the COMMAND as given
Under an emulator, times tell how much work each build does, not how
fast it would run on the processor itself.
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

sys.dont_write_bytecode = True  # no __pycache__ left in bench/ for git to see
from run import makeinput  # noqa: E402  the benchmark's own inputs, from the same seed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--digits", default="1e7",
                        help="digits per operand of the input, as 1e7 or 10000000 (default: 1e7)")
    parser.add_argument("--runs", type=int, default=11,
                        help="timed runs of each command (default: 11)")
    parser.add_argument("--layout", choices=("written", "copied"), default="written",
                        help="how the input gets into the page cache: written in one large write, or copied "
                             "from such a file with cp (default: written)")
    parser.add_argument("commands", nargs="+", metavar="COMMAND",
                        help="a command to time, its words in one argument: the first is what the others "
                             "are measured against")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    commands = [shlex.split(c) for c in args.commands]
    with tempfile.TemporaryDirectory() as workdir:
        path = os.path.join(workdir, "input")
        if args.layout == "copied":
            makeinput(path + ".written", int(float(args.digits)))
            subprocess.run(["cp", path + ".written", path], check=True)
            os.unlink(path + ".written")
        else:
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
    print(f"{'median s':>9} {'min s':>8} {'max s':>8} {'× first':>7}  output   command")
    for command, spent, output in zip(args.commands, times, outputs):
        seconds = statistics.median(spent)
        print(f"{seconds:>9.4f} {min(spent):>8.4f} {max(spent):>8.4f} {seconds / first:>7.2f}  "
              f"{'same' if output == outputs[0] else 'DIFFERS':<7}  {command}")


if __name__ == "__main__":
    main()
