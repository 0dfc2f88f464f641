#!/usr/bin/env python3
"""Times digitsum against the least work of each of its modes, against
`wc -l` and against a straightforward Python peer, on inputs made from a
fixed seed.

    bench/run.py [--program build/release/digitsum] [--floors build/release/bench]
                 [--sizes 1e6,1e7,1e8] [--plot FILE.svg] [--no-floods] [--huge]

digitsum runs in three modes: the file on standard input and the result
to /dev/null (`digitsum`), the result into a pipe (`digitsum | cat`), and
the operands through a pipe (`cat | digitsum`). Each mode has a floor, a
small program in bench/ that does only what any correct one-thread
program must do there:

    floor mapped           maps the file, finds the blanks after the two
                           operands in one pass and reads both operands
                           in lockstep in a second
    floor writer | cat     writes as many bytes as digitsum's result, in
                           1 MiB write(2) calls from one block, into a
                           widened pipe
    cat | floor reader     reads a widened pipe into one growing buffer of
                           huge pages and keeps every byte

Prints one row per size and command: wall time (median of runs that
alternate between the commands), ratio to `wc -l` (one read pass over the
file), ratio to the mode's floor, peak resident set, and for digitsum the
private memory (a mapped file's pages belong to the page cache, not to
the program). `cat | wc -l` shows what a pipe alone costs. Before timing
a size, checks that the three modes give the same bytes, and at the
smallest size the peer's too.

Then the floods: blanks before the operands and a long final number must
not make the program grow. With --plot, draws the times log-log (needs
matplotlib). With --huge, also checks the result for an operand longer
than 2^31 bytes. Asserts nothing about time.

The default sizes take about a minute and need about 7.2 GiB of memory,
nearly all of it the peer's at 10^8 digits; on a small machine give
--sizes 1e6,1e7.
"""
import argparse
import hashlib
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


class command:
    """One way of running a program on an input file: `before` feeds it
    through a pipe (cat), `after` takes its output through one."""

    def __init__(self, argv, before=False, after=False):
        self.argv, self.before, self.after = argv, before, after

    def start(self, inputpath, argv=None, stdout=subprocess.DEVNULL, **kwargs):
        """Starts the pipeline; returns its processes, the measured one first."""
        stdin = open(inputpath, "rb")
        feeder = None
        if self.before:
            feeder = subprocess.Popen(["cat"], stdin=stdin, stdout=subprocess.PIPE)
            stdin.close()
            stdin = feeder.stdout
        out = subprocess.PIPE if self.after else stdout
        main = subprocess.Popen(argv or self.argv, stdin=stdin, stdout=out, **kwargs)
        stdin.close()
        processes = [main] + ([feeder] if feeder else [])
        if self.after:
            processes.append(subprocess.Popen(["cat"], stdin=main.stdout, stdout=stdout))
            main.stdout.close()
        return processes

    def wall(self, inputpath):
        """Seconds that the whole pipeline takes, output discarded."""
        start = time.perf_counter()
        for p in self.start(inputpath):
            p.wait()
        return time.perf_counter() - start

    def digest(self, inputpath):
        """SHA-256 of what the pipeline writes, its length, and whether every
        part of it exited with status 0."""
        processes = self.start(inputpath, stdout=subprocess.PIPE)
        reader = processes[-1] if self.after else processes[0]
        digest = hashlib.sha256()
        length = 0
        while block := reader.stdout.read(MIB):
            digest.update(block)
            length += len(block)
        reader.stdout.close()
        return digest.hexdigest(), length, all(p.wait() == 0 for p in processes)

    def peak(self, inputpath):
        """Peak resident set in MiB. Taken by /usr/bin/time, a small parent: a
        child forked from this Python process would report Python's size."""
        processes = self.start(inputpath, ["/usr/bin/time", "-f", "%M", *self.argv],
                               stderr=subprocess.PIPE)
        report = processes[0].communicate()[1]
        for p in processes[1:]:
            p.wait()
        return int(report.split()[-1]) / 1024

    def private(self, inputpath):
        """digitsum's private memory in MiB, read as the first byte of the
        result arrives: by then both operands are in place. None if the
        program was already gone, its whole result fitting in the pipe."""
        processes = self.start(inputpath, stdout=subprocess.PIPE)
        reader = processes[-1] if self.after else processes[0]
        reader.stdout.read(1)
        with open(f"/proc/{processes[0].pid}/status") as status:
            kib = next((int(line.split()[1]) for line in status if line.startswith("RssAnon:")), None)
        reader.stdout.read()
        reader.stdout.close()
        for p in processes:
            p.wait()
        return None if kib is None else kib / 1024


# Each mode of digitsum and the floor it is measured against.
FLOORS = {
    "digitsum": "floor mapped",
    "digitsum | cat": "floor writer | cat",
    "cat | digitsum": "cat | floor reader",
}


def modes(program):
    """digitsum's three modes, and the peer that must agree with them."""
    return {
        "digitsum": command([program]),
        "digitsum | cat": command([program], after=True),
        "cat | digitsum": command([program], before=True),
        "python peer": command([sys.executable, os.path.join(HERE, "peer.py")]),
    }


def commands(program, floors, resultlength):
    return {
        "wc -l": command(["wc", "-l"]),
        "cat | wc -l": command(["wc", "-l"], before=True),
        "floor mapped": command([os.path.join(floors, "floor_mapped")]),
        "floor writer | cat": command([os.path.join(floors, "floor_pipeout"), str(resultlength)], after=True),
        "cat | floor reader": command([os.path.join(floors, "floor_pipein")], before=True),
        **modes(program),
    }


def check(program, path, withpeer):
    """Stops the benchmark unless every mode of digitsum gives the same
    bytes with status 0, and, with `withpeer`, the Python peer's bytes:
    timing a wrong result would tell nothing. Returns the result's length."""
    cmds = {name: cmd for name, cmd in modes(program).items() if withpeer or name != "python peer"}
    results = {name: cmd.digest(path) for name, cmd in cmds.items()}
    first, (digest, length, _) = next(iter(results.items()))
    for name, (other, _, ok) in results.items():
        if not ok or other != digest:
            why = "it failed" if not ok else f"its bytes differ from {first}'s"
            sys.exit(f"bench: {name} on {path}: {why}; not timing it")
    return length


def runs(n):
    return 11 if n <= 10_000_000 else 5


def table(program, floors, sizes, workdir):
    """Prints the table; returns {command: [(digits, seconds)]} for a plot."""
    measured = {}
    print(f"{'digits per operand':>18}  {'command':<18} {'wall s':>9} {'× wc -l':>8} {'× floor':>8} "
          f"{'peak MiB':>9} {'private MiB':>11}")
    for n in sizes:
        path = os.path.join(workdir, f"input{n}")
        makeinput(path, n)
        cmds = commands(program, floors, check(program, path, withpeer=n == min(sizes)))
        times = {name: [] for name in cmds}
        for run in range(runs(n)):
            for name, cmd in cmds.items():
                # The peer is minutes at the largest size: a run or two tells enough.
                if name == "python peer" and run >= (3 if n <= 10_000_000 else 1):
                    continue
                times[name].append(cmd.wall(path))
        medians = {name: statistics.median(spent) for name, spent in times.items()}
        for name, cmd in cmds.items():
            seconds = medians[name]
            measured.setdefault(name, []).append((n, seconds))
            tofloor = f"{seconds / medians[FLOORS[name]]:>8.2f}" if name in FLOORS else f"{'':>8}"
            private = cmd.private(path) if cmd.argv == [program] else None
            private = f"{private:>11.1f}" if private is not None else f"{'':>11}"
            print(f"{n:>18,}  {name:<18} {seconds:>9.4f} {seconds / medians['wc -l']:>8.2f} {tofloor} "
                  f"{cmd.peak(path):>9.1f} {private}")
        inputmib = os.path.getsize(path) / MIB
        print(f"{'':>18}  input {inputmib:.1f} MiB; memory target through a pipe "
              f"{1.1 * inputmib + 16:.1f} MiB")
        os.unlink(path)
    return measured


def floods(program, workdir):
    n = 100_000_000
    cases = {
        "blanks before": b" " * n + b"57 68\n0\n",
        "long final number": b"57 68\n" + b"7" * n + b"\n",
    }
    direct = command([program])
    piped = command([program], before=True)
    base = direct.peak(os.devnull)
    print(f"\nfloods of {n:,} bytes through a pipe (program alone: {base:.1f} MiB peak)")
    for name, data in cases.items():
        path = os.path.join(workdir, "flood")
        with open(path, "wb") as f:
            f.write(data)
        with open(path, "rb") as stdin:
            out = subprocess.run([program], stdin=stdin, capture_output=True).stdout
        print(f"  {name:<18} {piped.wall(path):8.4f} s {piped.peak(path):8.1f} MiB"
              f"  result {out.decode()!r}")
        os.unlink(path)


def plot(measured, path):
    import matplotlib

    matplotlib.use("svg" if path.endswith(".svg") else "agg")
    import matplotlib.pyplot as plt

    matplotlib.rcParams["svg.hashsalt"] = str(SEED)  # the same figure gives the same file
    figure, axes = plt.subplots(figsize=(8.5, 4.5))
    for name, points in measured.items():
        sizes, seconds = zip(*points)
        style = "-" if "digitsum" in name else ":" if "floor" in name else "--"
        axes.plot(sizes, seconds, marker="o", label=name, linestyle=style)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("digits per operand")
    axes.set_ylabel("wall seconds (median)")
    axes.set_title("digitsum against its floors, wc -l and a Python peer")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.02, 1))
    figure.tight_layout()
    figure.savefig(path, metadata={"Date": None} if path.endswith(".svg") else None)
    print(f"\nplot written to {path}")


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
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "release", "digitsum"))
    parser.add_argument("--floors", default=os.path.join(HERE, "..", "build", "release", "bench"),
                        help="where the floor programs are built")
    parser.add_argument("--sizes", default="1e6,1e7,1e8",
                        help="digits per operand, comma-separated")
    parser.add_argument("--plot", metavar="FILE", help="draw the times, log-log, into FILE (.svg or .png)")
    parser.add_argument("--no-floods", action="store_true")
    parser.add_argument("--huge", action="store_true")
    args = parser.parse_args()
    if args.plot:
        try:
            import matplotlib  # noqa: F401  (only to fail before an hour of measuring)
        except ImportError:
            sys.exit("--plot needs matplotlib: apt-get install python3-matplotlib, "
                     "then run this with /usr/bin/python3")
    program = os.path.abspath(args.program)
    floors = os.path.abspath(args.floors)
    for name in ("floor_mapped", "floor_pipein", "floor_pipeout"):
        if not os.access(os.path.join(floors, name), os.X_OK):
            sys.exit(f"bench: no {name} in {floors}: build the release preset, or give --floors")
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    if max(sizes) >= 100_000_000:
        print("the Python peer needs about 7.2 GiB at 10^8 digits per operand; --sizes 1e6,1e7 for less\n")
    with tempfile.TemporaryDirectory() as workdir:
        measured = table(program, floors, sizes, workdir)
        if not args.no_floods:
            floods(program, workdir)
    if args.plot:
        plot(measured, args.plot)
    if args.huge and not huge(program):
        sys.exit(1)


if __name__ == "__main__":
    main()
