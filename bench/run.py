#!/usr/bin/env python3
"""Times digitsum against `wc -l` (one read pass over the input, the floor
for any program that must look at every byte) and a straightforward Python
peer, on inputs made from a fixed seed.

    bench/run.py [--program build/release/digitsum] [--sizes 1e6,1e7,1e8]

Prints one table row per size and command: wall time (median of runs that
alternate between the commands), ratio to `wc -l`, and peak resident set.
Then the floods: blanks before the operands and a long final number must
not make the program grow. With --huge, also checks the result for an
operand longer than 2^31 bytes. Asserts nothing about time.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = 20261224
DIGITS = bytes.maketrans(bytes(range(256)), bytes(48 + i % 10 for i in range(256)))
MIB = 1 << 20


def digits(rng, n):
    return rng.randbytes(n).translate(DIGITS)


def makeinput(path, n):
    rng = random.Random(SEED + n)
    with open(path, "wb") as f:
        f.write(digits(rng, n) + b" " + digits(rng, n) + b"\n0\n")


def wall(command, inputpath):
    """Seconds that `command` takes on the input, output discarded."""
    with open(inputpath, "rb") as stdin:
        start = time.perf_counter()
        subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def peak(command, inputpath):
    """Peak resident set in MiB. Taken by /usr/bin/time, a small parent: a
    child forked from this Python process would report Python's size."""
    with open(inputpath, "rb") as stdin:
        run = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdin=stdin,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(run.stderr.split()[-1]) / 1024


def runs(n):
    return 11 if n <= 10_000_000 else 5


def table(program, sizes, workdir):
    commands = {
        "wc -l": ["wc", "-l"],
        "digitsum": [program],
        "python peer": [sys.executable, os.path.join(HERE, "peer.py")],
    }
    print(f"{'digits per operand':>18}  {'command':<12} {'wall s':>9} {'x wc -l':>8} {'peak MiB':>9}")
    for n in sizes:
        path = os.path.join(workdir, f"input{n}")
        makeinput(path, n)
        times = {name: [] for name in commands}
        for run in range(runs(n)):
            for name, command in commands.items():
                # The peer is minutes at the largest size: a run or two tells enough.
                if name == "python peer" and run >= (3 if n <= 10_000_000 else 1):
                    continue
                times[name].append(wall(command, path))
        floor = statistics.median(times["wc -l"])
        for name, command in commands.items():
            seconds = statistics.median(times[name])
            print(f"{n:>18,}  {name:<12} {seconds:>9.4f} {seconds / floor:>8.2f} "
                  f"{peak(command, path):>9.1f}")
        inputmib = os.path.getsize(path) / MIB
        print(f"{'':>18}  input {inputmib:.1f} MiB; memory target "
              f"{1.1 * inputmib + 16:.1f} MiB")
        os.unlink(path)


def floods(program, workdir):
    n = 100_000_000
    cases = {
        "blanks before": b" " * n + b"57 68\n0\n",
        "long final number": b"57 68\n" + b"7" * n + b"\n",
    }
    base = peak([program], os.devnull)
    print(f"\nfloods of {n:,} bytes (program alone: {base:.1f} MiB peak)")
    for name, data in cases.items():
        path = os.path.join(workdir, "flood")
        with open(path, "wb") as f:
            f.write(data)
        with open(path, "rb") as stdin:
            out = subprocess.run([program], stdin=stdin, capture_output=True).stdout
        print(f"  {name:<18} {wall([program], path):8.4f} s {peak([program], path):8.1f} MiB"
              f"  result {out.decode()!r}")
        os.unlink(path)


def huge(program):
    """An operand of 2^31 + 40 bytes; the result is checked as it streams."""
    long = (1 << 31) + 40
    child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    def feed():
        chunk = b"3" * MIB
        left = long
        while left:
            take = min(left, len(chunk))
            child.stdin.write(chunk[:take])
            left -= take
        child.stdin.write(b" " + b"6" * 40 + b"\n0\n")
        child.stdin.close()

    writer = threading.Thread(target=feed)
    start = time.perf_counter()
    writer.start()
    count = 0
    tail = b""
    threes = 0
    while block := child.stdout.read(MIB):
        count += len(block)
        threes += block.count(b"3")
        tail = (tail + block)[-40:]
    writer.join()
    child.wait()
    seconds = time.perf_counter() - start
    expected = long - 40
    ok = child.returncode == 0 and count == long and threes == expected and tail == b"9" * 40
    print(f"\noperand of {long:,} bytes: {count:,} bytes out in {seconds:.1f} s, "
          f"{'right' if ok else 'WRONG'}")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "release", "digitsum"))
    parser.add_argument("--sizes", default="1e6,1e7,1e8",
                        help="digits per operand, comma-separated")
    parser.add_argument("--no-floods", action="store_true")
    parser.add_argument("--huge", action="store_true")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    with tempfile.TemporaryDirectory() as workdir:
        table(program, sizes, workdir)
        if not args.no_floods:
            floods(program, workdir)
    if args.huge and not huge(program):
        sys.exit(1)


main()
