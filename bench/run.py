#!/usr/bin/env python3
"""Times digitsum against the least work of each of its modes, against
`wc -l` and against a straightforward Python peer, on inputs made from a
fixed seed: two operands of the same number of random digits, a blank
between them, then a newline, the final number 0 and a newline.

    bench/run.py [--program build/release/digitsum] [--floors build/release/bench]
                 [--sizes 1e6,1e7,1e8] [--small-sizes 1,10,100,1000] [--small-runs 101]
                 [--plot FILE.svg] [--no-floods] [--huge]

digitsum runs in three modes: the file on standard input and the result
to /dev/null (`digitsum`), the result into a pipe (`digitsum | cat`), and
the operands through a pipe (`cat | digitsum`). Each mode has a floor, a
small program in bench/ that does only what any correct one-thread
program must do there:

    floor mapped           maps the file, finds the blanks after the two
                           operands in one pass and reads both operands
                           in lockstep in a second, with digitsum's own
                           scan, the widest set the processor runs (the
                           line before the tables names it)
    floor write | cat      writes as many bytes as digitsum's result, in
                           1 MiB write(2) calls from one block, into a
                           widened pipe: the kernel copies each byte in
    floor vmsplice | cat   the same bytes as fresh 2 MiB huge pages, each
                           filled once, handed to the pipe with
                           vmsplice(2) and dropped: nothing is copied in
    cat | floor reader     reads a widened pipe into one growing buffer of
                           huge pages and keeps every byte
    floor startup          starts, reads once (at most 4 KiB) from
                           standard input, writes one byte and exits: a C
                           program, the floor of any run, and nearly all
                           there is to a small one

What it prints, in order:

  At 10^8 digits or more in --sizes, a line on the peer's memory first.

  A line naming the scan of floor mapped, which is digitsum's own
  kernel set (avx512, avx2, neon or scalar), and the system's setting
  for transparent huge pages, which the
  vmsplice floor and the reader ask for: with "never" they get small
  pages.

  The start-up table, for --small-sizes (digits per operand, 1 to 1000 by
  default): digitsum in each mode beside floor startup in the same
  plumbing (`cat | floor startup`, `floor startup | cat`), and `wc -l`.
  Each command runs --small-runs times, the commands alternating within
  one loop so that a slow spell of the machine falls on all of them.
  Columns:
    digits per operand   the length of each operand
    command              what was timed; a pipe's `cat` is in its time
    median ms            the median wall time, from the start of the
                         process to the end of the last one of the
                         pipeline, in milliseconds; starting a process
                         from Python is in every row alike
    min ms, max ms       the fastest and the slowest of those runs
    × wc -l              median over the median of `wc -l` at that size
    ratio to its floor   for digitsum, its median over the median of the
                         floor named in the cell, e.g. "1.40 × floor
                         startup": 1.40 times as long as floor startup

  The main table, for --sizes: one row per size and command. Columns as
  above, in seconds (median s, min s, max s), and:
    × wc -l              median over the median of `wc -l` (one read pass
                         over the file) at that size
    peak MiB             the peak resident set of the measured program
                         (not cat), from /usr/bin/time; it counts the
                         pages of a mapped file, which belong to the page
                         cache
    private MiB          digitsum only: its own memory (RssAnon) once the
                         first byte of the result is out, when both
                         operands are in place; blank when the program
                         was gone before it could be read
    ratio to its floor   digitsum only: its median over the median of its
                         mode's floor, named in the cell; `digitsum | cat`
                         has two, one for each way of writing into a pipe
  `cat | wc -l` shows what a pipe alone costs. Under each size, a line
  gives the input's size and the memory that digitsum through a pipe
  should stay within: 1.1 times the input plus 16 MiB.

  The floods (unless --no-floods): 10^8 blanks before the operands, and
  a final number of 10^8 digits, each fed through a pipe: the program
  alone's peak first, then for each its wall time, its peak (which must
  stay near the program alone's: neither flood is kept) and its result.

  With --plot, a line naming the file drawn (the main table, log-log);
  with --huge, a line saying whether an operand of 2^31 + 40 digits gave
  the right result, and in how long.

Before timing a size, checks that the three modes give the same bytes,
and at every small size and the smallest of --sizes the peer's too; a
command that fails while timed stops the benchmark as well. Asserts
nothing about time. The machine should be otherwise idle: the figures are
wall times, and only the ratios within one run mean much.

The default sizes take about a minute and need about 7.2 GiB of memory,
nearly all of it the peer's at 10^8 digits; on a small machine give
--sizes 1e6,1e7. The start-up table adds a few seconds.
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
        """Seconds that the whole pipeline takes, output discarded. If the
        measured program or the cat after it fails, the benchmark stops: its
        time would be of something else. The cat before it may fail, when a
        floor stops reading early and leaves it a closed pipe."""
        start = time.perf_counter()
        processes = self.start(inputpath)
        statuses = [p.wait() for p in processes]
        seconds = time.perf_counter() - start
        if statuses[0] != 0 or (self.after and statuses[-1] != 0):
            sys.exit(f"bench: {' '.join(self.argv)} on {inputpath} exited with {statuses}; not timing it")
        return seconds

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


# Each mode of digitsum and the floors it is measured against, in the main
# table and in the start-up table.
FLOORS = {
    "digitsum": ["floor mapped"],
    "digitsum | cat": ["floor write | cat", "floor vmsplice | cat"],
    "cat | digitsum": ["cat | floor reader"],
}
STARTUPFLOORS = {
    "digitsum": ["floor startup"],
    "digitsum | cat": ["floor startup | cat"],
    "cat | digitsum": ["cat | floor startup"],
}


def floorpath(floors, name):
    return os.path.join(floors, name)


def modes(program):
    """digitsum's three modes, and the peer that must agree with them."""
    return {
        "digitsum": command([program]),
        "digitsum | cat": command([program], after=True),
        "cat | digitsum": command([program], before=True),
        "python peer": command([sys.executable, os.path.join(HERE, "peer.py")]),
    }


def commands(program, floors, resultlength):
    pipeout = floorpath(floors, "floor_pipeout")
    return {
        "wc -l": command(["wc", "-l"]),
        "cat | wc -l": command(["wc", "-l"], before=True),
        "floor mapped": command([floorpath(floors, "floor_mapped")]),
        "floor write | cat": command([pipeout, "write", str(resultlength)], after=True),
        "floor vmsplice | cat": command([pipeout, "vmsplice", str(resultlength)], after=True),
        "cat | floor reader": command([floorpath(floors, "floor_pipein")], before=True),
        **modes(program),
    }


def startupcommands(program, floors):
    startup = floorpath(floors, "floor_startup")
    ours = modes(program)
    # Each start-up floor next to the mode of digitsum in the same plumbing.
    return {
        "wc -l": command(["wc", "-l"]),
        "floor startup": command([startup]),
        "digitsum": ours["digitsum"],
        "floor startup | cat": command([startup], after=True),
        "digitsum | cat": ours["digitsum | cat"],
        "cat | floor startup": command([startup], before=True),
        "cat | digitsum": ours["cat | digitsum"],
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


def alternate(cmds, path, count, skip=lambda name, run: False):
    """Times each command `count` times, one run of each in turn, so that a
    slow spell of a noisy machine falls on all of them alike."""
    times = {name: [] for name in cmds}
    for run in range(count):
        for name, cmd in cmds.items():
            if not skip(name, run):
                times[name].append(cmd.wall(path))
    return times


def ratios(name, medians, floors):
    """The cell that says how many times as long as each of its floors a
    mode of digitsum took, naming them."""
    return ", ".join(f"{medians[name] / medians[floor]:.2f} × {floor}" for floor in floors.get(name, []))


def startuptable(program, floors, sizes, count, workdir):
    """Small inputs, where starting the process is nearly all of the time."""
    print(f"{'digits per operand':>18}  {'command':<20} {'median ms':>9} {'min ms':>7} {'max ms':>7} "
          f"{'× wc -l':>8}  ratio to its floor")
    cmds = startupcommands(program, floors)
    for n in sizes:
        path = os.path.join(workdir, f"input{n}")
        makeinput(path, n)
        check(program, path, withpeer=True)
        times = alternate(cmds, path, count)
        medians = {name: statistics.median(spent) for name, spent in times.items()}
        for name, spent in times.items():
            print(f"{n:>18,}  {name:<20} {1e3 * medians[name]:>9.3f} {1e3 * min(spent):>7.3f} "
                  f"{1e3 * max(spent):>7.3f} {medians[name] / medians['wc -l']:>8.2f}  "
                  f"{ratios(name, medians, STARTUPFLOORS)}".rstrip())
        os.unlink(path)


def table(program, floors, sizes, workdir):
    """Prints the main table; returns {command: [(digits, seconds)]} for a plot."""
    measured = {}
    print(f"{'digits per operand':>18}  {'command':<20} {'median s':>9} {'min s':>8} {'max s':>8} {'× wc -l':>8} "
          f"{'peak MiB':>9} {'private MiB':>11}  ratio to its floor")
    for n in sizes:
        path = os.path.join(workdir, f"input{n}")
        makeinput(path, n)
        cmds = commands(program, floors, check(program, path, withpeer=n == min(sizes)))
        # The peer is minutes at the largest size: a run or two tells enough.
        peerruns = 3 if n <= 10_000_000 else 1
        times = alternate(cmds, path, runs(n), lambda name, run: name == "python peer" and run >= peerruns)
        medians = {name: statistics.median(spent) for name, spent in times.items()}
        for name, cmd in cmds.items():
            seconds = medians[name]
            measured.setdefault(name, []).append((n, seconds))
            private = cmd.private(path) if cmd.argv == [program] else None
            private = f"{private:>11.1f}" if private is not None else f"{'':>11}"
            print(f"{n:>18,}  {name:<20} {seconds:>9.4f} {min(times[name]):>8.4f} {max(times[name]):>8.4f} "
                  f"{seconds / medians['wc -l']:>8.2f} {cmd.peak(path):>9.1f} {private}  "
                  f"{ratios(name, medians, FLOORS)}".rstrip())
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
        print(f"  {name:<18} {piped.wall(path):8.4f} s {piped.peak(path):8.1f} MiB peak"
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


def sizelist(text):
    """Digits per operand, as "1e6,1e7"; empty or "none" for none."""
    if text.strip().lower() in ("", "none"):
        return []
    return [int(float(s)) for s in text.split(",")]


def about(floors):
    """What the floors will do on this machine, which the rows depend on."""
    scan = subprocess.run([floorpath(floors, "floor_mapped"), "--scan"], capture_output=True, text=True,
                          check=True).stdout.strip()
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
            setting = next((word[1:-1] for word in f.read().split() if word.startswith("[")), "unknown")
    except OSError:
        setting = "unknown"
    print(f"floor mapped scans with {scan}; transparent huge pages: {setting}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "release", "digitsum"),
                        help="the digitsum to time (default: build/release/digitsum)")
    parser.add_argument("--floors", default=os.path.join(HERE, "..", "build", "release", "bench"),
                        help="the directory where the floor programs are built (default: build/release/bench)")
    parser.add_argument("--sizes", default="1e6,1e7,1e8", type=sizelist,
                        help="digits per operand for the main table, comma-separated, or none "
                             "(default: 1e6,1e7,1e8)")
    parser.add_argument("--small-sizes", default="1,10,100,1000", type=sizelist,
                        help="digits per operand for the start-up table, comma-separated, or none "
                             "to leave it out (default: 1,10,100,1000)")
    parser.add_argument("--small-runs", type=int, default=101,
                        help="runs of each command at each small size (default: 101)")
    parser.add_argument("--plot", metavar="FILE",
                        help="draw the main table's medians, log-log, into FILE (.svg or .png; needs matplotlib)")
    parser.add_argument("--no-floods", action="store_true",
                        help="leave out the floods of blanks and of a long final number")
    parser.add_argument("--huge", action="store_true",
                        help="also check the result for an operand of 2^31 + 40 digits, fed through a pipe")
    args = parser.parse_args()
    if args.small_runs < 1:
        parser.error("--small-runs must be at least 1")
    if args.plot:
        if not args.sizes:
            parser.error("--plot draws the main table: give it --sizes")
        try:
            import matplotlib  # noqa: F401  (only to fail before an hour of measuring)
        except ImportError:
            sys.exit("--plot needs matplotlib: apt-get install python3-matplotlib, "
                     "then run this with /usr/bin/python3")
    program = os.path.abspath(args.program)
    floors = os.path.abspath(args.floors)
    for name in ("floor_mapped", "floor_pipein", "floor_pipeout", "floor_startup"):
        if not os.access(os.path.join(floors, name), os.X_OK):
            sys.exit(f"bench: no {name} in {floors}: build the release preset, or give --floors")
    if args.sizes and max(args.sizes) >= 100_000_000:
        print("the Python peer needs about 7.2 GiB at 10^8 digits per operand; --sizes 1e6,1e7 for less\n")
    about(floors)
    measured = {}
    with tempfile.TemporaryDirectory() as workdir:
        if args.small_sizes:
            startuptable(program, floors, args.small_sizes, args.small_runs, workdir)
        if args.small_sizes and args.sizes:
            print()
        if args.sizes:
            measured = table(program, floors, args.sizes, workdir)
        if not args.no_floods:
            floods(program, workdir)
    if args.plot:
        plot(measured, args.plot)
    if args.huge and not huge(program):
        sys.exit(1)


if __name__ == "__main__":
    main()
