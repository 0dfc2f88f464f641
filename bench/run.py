#!/usr/bin/env python3
"""Times digitsum against the least work of each of its modes, against
`wc -l` and against a straightforward Python peer, on inputs made from a
fixed seed: two operands of the same number of random digits, a blank
between them, then a newline, the final number 0 and a newline; and
checks it against its targets.

    bench/run.py [--program build/release/digitsum] [--floors build/release/bench]
                 [--sizes 1e6,1e7,1e8] [--small-sizes 1,10,100,1000] [--small-runs 101]
                 [--baseline PROGRAM] [--targets-only] [--no-peer]
                 [--plot FILE.svg] [--no-floods] [--huge]

digitsum runs in three modes: the file on standard input and the result
to /dev/null (`digitsum`), the result into a pipe (`digitsum | cat`), and
the operands through a pipe (`cat | digitsum`). Each mode has a floor, a
small program in bench/ that does only what any correct one-thread
program must do there:

    floor mapped           maps the file, finds the blanks after the two
                           operands in one pass with digitsum's own scan,
                           the widest set the processor runs (the line
                           before the tables names it), and in a second
                           reads both operands side by side, as wide,
                           storing a byte for each place into a 1 MiB
                           buffer of its own that it writes out each
                           time it fills: the least any correct program
                           does
    floor write | cat      writes as many bytes as digitsum's result, in
                           1 MiB write(2) calls from one block, into a
                           widened pipe: the kernel copies each byte in
    floor vmsplice | cat   the same bytes as fresh 2 MiB huge pages, each
                           filled once, handed to the pipe with
                           vmsplice(2) and dropped: nothing is copied
    cat | floor reader     reads a widened pipe into one growing buffer of
                           huge pages and keeps every byte
    floor startup          starts, reads once (at most 4 KiB) from
                           standard input, writes one byte and exits: a C
                           program, the floor of any run, and nearly all
                           there is to a small one

The targets, each a ratio measured within the one run, from paired runs
of the two commands compared, the order within a pair swapped every
other pair so that neither always runs on a cache the other warmed:

    start-up               `57 68` and operands of 1000 digits, from a
                           file to /dev/null: digitsum at most 1.15 times
                           as long as floor startup (--small-runs pairs)
    file to /dev/null      10^8 and 10^9 digits per operand: digitsum at
                           most 1.30 times as long as floor mapped (21
                           pairs); and for each kernel set the
                           processor runs, digitsum built with that set
                           alone (build/<preset>/sets/SET) at most 1.15
                           times the floor built so (bench/sets/SET)
    memory through a pipe  10^8 digits, `cat | digitsum` with its result
                           to /dev/null and into a pipe, 3 runs of each:
                           the largest peak resident set at most 0.55
                           times the input plus 16 MiB
    no slower than before  10^8 digits, `cat | digitsum`, `digitsum | cat`
                           and `cat | digitsum | cat`: the median of 21
                           pairs of (digitsum's time / the --baseline
                           build's time) at most 1.10; without
                           --baseline, not measured

The targets at 10^8 and 10^9 digits are measured when --sizes reaches
10^8, or with --targets-only, which measures every target and nothing
else (no tables, no floods, no paragraph); else their lines say they
were not. The input of 10^9 digits takes 1.9 GiB in the temporary
directory ($TMPDIR, else /tmp) and in the page cache; the targets at
10^8 and 10^9 take about a minute.

What it prints, in order:

  At 10^8 digits or more in --sizes, unless --no-peer, a line on the
  peer's memory first.

  A line naming the scan of floor mapped, which is digitsum's own
  kernel set (avx512, avx2, neon or scalar), and the system's setting
  for transparent huge pages, which the vmsplice floor and the reader
  ask for: with "never" they get small pages. Then one line on each
  floor, what it does, as above.

  The start-up table, for --small-sizes (digits per operand, 1 to 1000 by
  default): digitsum in each mode beside floor startup in the same
  plumbing (`cat | floor startup`, `floor startup | cat`), and `wc -l`.
  Each command runs --small-runs times, the commands alternating within
  one loop so that a slow spell of the machine falls on all of them.
  Columns:
    digits per operand   the length of each operand
    command              what was timed; a pipe's `cat` is in its time
    runs                 how many timed runs the row's figures come from
    median ms            the median wall time, from the start of the
                         process to the end of the last one of the
                         pipeline, in milliseconds; starting a process
                         from Python is in every row alike
    min ms, max ms       the fastest and the slowest of those runs; "-"
                         for a row of one run, which has no spread
    × wc -l              median over the median of `wc -l` at that size
    ratio to its floor   for digitsum, its median over the median of the
                         floor named in the cell, e.g. "1.40 × floor
                         startup": 1.40 times as long as floor startup

  The main table, for --sizes: one row per size and command. Columns as
  above, in seconds (median s, min s, max s), and:
    runs                 11 at 10^7 digits or fewer, else 5; the peer 3,
                         and at more than 10^7 digits 1, which its ratio
                         cell then says: its min and max are "-"
    × wc -l              median over the median of `wc -l` (one read pass
                         over the file) at that size
    peak MiB             the peak resident set of the measured program
                         (not cat), from /usr/bin/time; it counts the
                         pages of a mapped file, which belong to the page
                         cache
    private MiB          digitsum only: the peak of its own memory
                         (RssAnon), in the mode of its row, with that
                         mode's own standard input and output (to
                         /dev/null but for `digitsum | cat`); read at
                         every system call the program makes, traced
                         with ptrace(2), and as it exits: its private
                         memory falls only inside a system call, so
                         the largest of these is its peak. Blank where
                         the system lets no process trace its child
    ratio to its floor   digitsum only: its median over the median of its
                         mode's floor, named in the cell; `digitsum | cat`
                         has two, one for each way of writing into a pipe
  `cat | wc -l` shows what a pipe alone costs. Under each size, a line
  gives the input's size and the memory that digitsum through a pipe
  should stay within: 0.55 times the input plus 16 MiB.

  The floods (unless --no-floods): 10^8 blanks before the operands, and
  a final number of 10^8 digits, each fed through a pipe: the program
  alone's peak first, then for each its wall time, its peak (which must
  stay near the program alone's: neither flood is kept) and its result.

  The targets, one line each: what was compared, at what size; the
  median ratio (or for memory, the largest peak, as MiB and as a
  fraction of the input), with min, max and the number of pairs or runs
  beside it; the target; and "met" or "not met", or "not measured" and
  why.

  A paragraph for README.md, ready to paste, from the main table's rows
  at its largest size: digitsum from a file to /dev/null as ratios to
  floor mapped and to `wc -l`, into a pipe as ratios to the write(2) and
  the vmsplice floors, through a pipe as a ratio to floor reader with its
  peak MiB and that as a fraction of the input; and the machine it was
  measured on (the processor's model from /proc/cpuinfo, how many of its
  processors the run was allowed (taskset, a cpuset), the
  kernel's release). Left out with --targets-only, which times no table.

  With --plot, a line naming the file drawn (the main table, log-log);
  with --huge, a line saying whether an operand of 2^31 + 40 digits gave
  the right result, and in how long.

Before timing a size, checks that the three modes give the same bytes,
and at every small size and the smallest of --sizes the peer's too; a
command that fails while timed stops the benchmark as well. Asserts
nothing about time: a target not met is said, not an error. The machine
should be otherwise idle: the figures are wall times, and only the
ratios within one run mean much.

The default sizes take about two and a half minutes and need about 7.2
GiB of memory, nearly all of it the peer's at 10^8 digits; --no-peer leaves it
out, and on a small machine give --sizes 1e6,1e7. The start-up table
adds a few seconds.
"""
import argparse
import ctypes
import hashlib
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = 20261224
DIGITS = bytes.maketrans(bytes(range(256)), bytes(48 + i % 10 for i in range(256)))
MIB = 1 << 20
# Digits made at a time: a multiple of 4, so that the random bytes are the
# same as those of one call for the whole operand.
CHUNK = 64 * MIB


def digits(rng, n):
    return rng.randbytes(n).translate(DIGITS)


def writedigits(f, rng, n):
    while n:
        take = min(n, CHUNK)
        f.write(digits(rng, take))
        n -= take


def makeinput(path, n):
    rng = random.Random(SEED + n)
    with open(path, "wb") as f:
        writedigits(f, rng, n)
        f.write(b" ")
        writedigits(f, rng, n)
        f.write(b"\n0\n")
        # Written back now, not while something is timed.
        f.flush()
        os.fsync(f.fileno())


# Tracing, for the private memory of a run: the child asks to be traced
# before it runs the program, and stops at each system call it makes.
LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.ptrace.restype = ctypes.c_long
LIBC.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
PTRACE_TRACEME, PTRACE_SYSCALL, PTRACE_SETOPTIONS = 0, 24, 0x4200
PTRACE_O_TRACESYSGOOD, PTRACE_O_TRACEEXIT, PTRACE_O_EXITKILL = 0x1, 0x40, 0x100000
PTRACE_EVENT_EXIT = 6


def traceme():
    LIBC.ptrace(PTRACE_TRACEME, 0, None, None)


def anonkib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            return next((int(line.split()[1]) for line in status if line.startswith("RssAnon:")), 0)
    except OSError:
        return 0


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

    def failed(self, statuses, inputpath):
        """Stops the benchmark if the measured program or the cat after it
        failed: a time or a size of it would be of something else. The cat
        before it may fail, when a floor stops reading early and leaves it a
        closed pipe."""
        if statuses[0] != 0 or (self.after and statuses[-1] != 0):
            sys.exit(f"bench: {' '.join(self.argv)} on {inputpath} exited with {statuses}; not measuring it")

    def wall(self, inputpath):
        """Seconds that the whole pipeline takes, output discarded."""
        start = time.perf_counter()
        processes = self.start(inputpath)
        statuses = [p.wait() for p in processes]
        seconds = time.perf_counter() - start
        self.failed(statuses, inputpath)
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
        """The peak of the program's private memory (RssAnon) in MiB, in
        this pipeline, with its standard output what it is when timed. The
        program is traced, and its RssAnon read at the entry and the exit of
        each of its system calls and as it exits, before its memory goes:
        pages are added by faults and by the kernel inside calls, and taken
        away only inside calls (munmap, madvise), so the largest reading is
        the peak. None if the program could not be traced."""
        processes = self.start(inputpath, preexec_fn=traceme)
        pid = processes[0].pid
        peak = None
        _, status = os.waitpid(pid, 0)  # stopped just after its exec, when traced
        if os.WIFSTOPPED(status):
            LIBC.ptrace(PTRACE_SETOPTIONS, pid, None,
                        PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)
            peak = anonkib(pid)
            passon = 0
            while True:
                LIBC.ptrace(PTRACE_SYSCALL, pid, None, passon)
                passon = 0
                _, status = os.waitpid(pid, 0)
                if not os.WIFSTOPPED(status):
                    break
                stop = os.WSTOPSIG(status)
                if stop == signal.SIGTRAP | 0x80 or status >> 8 == signal.SIGTRAP | PTRACE_EVENT_EXIT << 8:
                    peak = max(peak, anonkib(pid))
                elif stop != signal.SIGTRAP:
                    passon = stop  # a signal for the program: deliver it
        processes[0].returncode = os.waitstatus_to_exitcode(status)
        self.failed([processes[0].returncode] + [p.wait() for p in processes[1:]], inputpath)
        return None if peak is None else peak / 1024


# The floors, a line each, as printed before the tables.
FLOORLINES = {
    "floor mapped": "maps the file, finds the two operands in one pass with digitsum's own widest scan, "
                    "then reads both side by side and stores a byte a place, written out 1 MiB at a time",
    "floor write | cat": "writes as many bytes as digitsum's result into a widened pipe in 1 MiB "
                         "write(2) calls from one block: the kernel copies each byte",
    "floor vmsplice | cat": "hands the same bytes to the pipe as fresh 2 MiB huge pages, each filled "
                            "once, with vmsplice(2): nothing is copied",
    "cat | floor reader": "reads a widened pipe into one growing buffer of huge pages and keeps every byte",
    "floor startup": "a C program that starts, reads at most 4 KiB once, writes one byte and exits: "
                     "the least of any run",
}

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


def modes(program, withpeer=True):
    """digitsum's three modes, and the peer that must agree with them."""
    ours = {
        "digitsum": command([program]),
        "digitsum | cat": command([program], after=True),
        "cat | digitsum": command([program], before=True),
    }
    if withpeer:
        ours["python peer"] = command([sys.executable, os.path.join(HERE, "peer.py")])
    return ours


def commands(program, floors, resultlength, withpeer):
    pipeout = floorpath(floors, "floor_pipeout")
    return {
        "wc -l": command(["wc", "-l"]),
        "cat | wc -l": command(["wc", "-l"], before=True),
        "floor mapped": command([floorpath(floors, "floor_mapped")]),
        "floor write | cat": command([pipeout, "write", str(resultlength)], after=True),
        "floor vmsplice | cat": command([pipeout, "vmsplice", str(resultlength)], after=True),
        "cat | floor reader": command([floorpath(floors, "floor_pipein")], before=True),
        **modes(program, withpeer),
    }


def startupcommands(program, floors):
    startup = floorpath(floors, "floor_startup")
    ours = modes(program, withpeer=False)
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
    results = {name: cmd.digest(path) for name, cmd in modes(program, withpeer).items()}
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


def spread(spent, scale, width, places):
    """The min and max cells of a row; "-" for one run, which has none."""
    if len(spent) == 1:
        return f"{'-':>{width}} {'-':>{width}}"
    return f"{scale * min(spent):>{width}.{places}f} {scale * max(spent):>{width}.{places}f}"


def startuptable(program, floors, sizes, count, workdir, withpeer):
    """Small inputs, where starting the process is nearly all of the time."""
    print(f"{'digits per operand':>18}  {'command':<20} {'runs':>4} {'median ms':>9} {'min ms':>7} {'max ms':>7} "
          f"{'× wc -l':>8}  ratio to its floor")
    cmds = startupcommands(program, floors)
    for n in sizes:
        path = os.path.join(workdir, f"input{n}")
        makeinput(path, n)
        check(program, path, withpeer)
        times = alternate(cmds, path, count)
        medians = {name: statistics.median(spent) for name, spent in times.items()}
        for name, spent in times.items():
            print(f"{n:>18,}  {name:<20} {len(spent):>4} {1e3 * medians[name]:>9.3f} {spread(spent, 1e3, 7, 3)} "
                  f"{medians[name] / medians['wc -l']:>8.2f}  {ratios(name, medians, STARTUPFLOORS)}".rstrip())
        os.unlink(path)


def memorytarget(inputbytes):
    """The most memory, in MiB, that digitsum may take with the operands
    through a pipe: the packed operands, half the input, and some room."""
    return 0.55 * inputbytes / MIB + 16


def table(program, floors, sizes, workdir, withpeer):
    """Prints the main table; returns, for each size, the input's size in
    bytes and {command: (median seconds, peak MiB)}, for a plot and the
    paragraph."""
    measured = {}
    print(f"{'digits per operand':>18}  {'command':<20} {'runs':>4} {'median s':>9} {'min s':>8} {'max s':>8} "
          f"{'× wc -l':>8} {'peak MiB':>9} {'private MiB':>11}  ratio to its floor")
    for n in sizes:
        path = os.path.join(workdir, f"input{n}")
        makeinput(path, n)
        peerhere = withpeer and n == min(sizes)
        cmds = commands(program, floors, check(program, path, peerhere), withpeer)
        # The peer is minutes at the largest size: a run or two tells enough.
        peerruns = 3 if n <= 10_000_000 else 1
        times = alternate(cmds, path, runs(n), lambda name, run: name == "python peer" and run >= peerruns)
        medians = {name: statistics.median(spent) for name, spent in times.items()}
        rows = {}
        for name, cmd in cmds.items():
            seconds, spent = medians[name], times[name]
            private = cmd.private(path) if cmd.argv == [program] else None
            private = f"{private:>11.1f}" if private is not None else f"{'':>11}"
            peak = cmd.peak(path)
            rows[name] = (seconds, peak)
            note = ratios(name, medians, FLOORS) or ("one run" if len(spent) == 1 else "")
            print(f"{n:>18,}  {name:<20} {len(spent):>4} {seconds:>9.4f} {spread(spent, 1, 8, 4)} "
                  f"{seconds / medians['wc -l']:>8.2f} {peak:>9.1f} {private}  {note}".rstrip())
        inputbytes = os.path.getsize(path)
        measured[n] = (inputbytes, rows)
        print(f"{'':>18}  input {inputbytes / MIB:.1f} MiB; memory target through a pipe "
              f"0.55 × input + 16 MiB = {memorytarget(inputbytes):.1f} MiB")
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


def paired(ours, theirs, path, pairs):
    """Times `ours` and `theirs` in pairs, the order swapped every other
    pair; returns the ratios ours / theirs, one a pair."""
    spent = []
    for pair in range(pairs):
        if pair % 2:
            other = theirs.wall(path)
            mine = ours.wall(path)
        else:
            mine = ours.wall(path)
            other = theirs.wall(path)
        spent.append(mine / other)
    return spent


def power(n):
    """10^8 for 100000000; other numbers as they are."""
    exponent = len(str(n)) - 1
    return f"10^{exponent}" if n == 10**exponent and exponent > 1 else f"{n:,}"


def ratioline(what, spent, most, unit="pairs"):
    median = statistics.median(spent)
    print(f"  {what:<50} median {median:.3f} (min {min(spent):.3f}, max {max(spent):.3f}, "
          f"{len(spent)} {unit}); target ≤ {most:.2f}: {'met' if median <= most else 'not met'}")


def notmeasured(what, why):
    print(f"  {what:<50} not measured: {why}")


STARTUPMOST, FILEMOST, SETMOST, BASELINEMOST = 1.15, 1.30, 1.15, 1.10


def setsof(program, floors):
    """Each kernel set the build made alone: digitsum in sets/SET beside
    the program, its mapped floor in sets/SET among the floors, and why it
    is not measured, where the processor lacks it (the program says so)."""
    top = os.path.join(os.path.dirname(os.path.abspath(program)), "sets")
    found = {}
    for name in sorted(os.listdir(top)) if os.path.isdir(top) else []:
        alone = os.path.join(top, name, "digitsum")
        floor = os.path.join(floors, "sets", name, "floor_mapped")
        if not (os.access(alone, os.X_OK) and os.access(floor, os.X_OK)):
            continue
        run = subprocess.run([alone], input=b"57 68\n0\n", capture_output=True)
        why = None if run.returncode == 0 and run.stdout == b"1115" else run.stderr.decode().strip() or "it fails"
        found[name] = (alone, floor, why)
    return found
BASELINEPAIRS = FILEPAIRS = 21
MEMORYRUNS = 3


def targets(program, floors, baseline, workdir, large, smallpairs, first):
    print("targets" if first else "\ntargets")
    ours = command([program])
    startup = command([floorpath(floors, "floor_startup")])
    path = os.path.join(workdir, "target")
    for what, n in (("`57 68`", 2), ("1000 digits", 1000)):
        if n == 2:
            with open(path, "wb") as f:
                f.write(b"57 68\n0\n")
        else:
            makeinput(path, n)
        check(program, path, withpeer=False)
        ratioline(f"start-up, {what}: digitsum / floor startup", paired(ours, startup, path, smallpairs),
                  STARTUPMOST)
    large100 = "file to /dev/null, 10^8: digitsum / floor mapped"
    large1000 = "file to /dev/null, 10^9: digitsum / floor mapped"
    memory = "memory, cat | digitsum, 10^8: peak"
    piped = {
        "cat | digitsum": command([program], before=True),
        "digitsum | cat": command([program], after=True),
        "cat | digitsum | cat": command([program], before=True, after=True),
    }
    against = {name: f"{name}, 10^8: digitsum / baseline" for name in piped}
    if not large:
        why = "the largest of --sizes is below 10^8 (--targets-only measures it)"
        for what in (large100, large1000, memory, *against.values()):
            notmeasured(what, why)
        os.unlink(path)
        return
    mapped = command([floorpath(floors, "floor_mapped")])
    sets = setsof(program, floors)
    for n in (100_000_000, 1_000_000_000):
        makeinput(path, n)
        check(program, path, withpeer=False)
        ratioline(large100 if n == 100_000_000 else large1000, paired(ours, mapped, path, FILEPAIRS), FILEMOST)
        for name, (alone, floor, why) in sets.items():
            what = f"{'10^8' if n == 100_000_000 else '10^9'}, {name} alone: digitsum / its floor"
            if why:
                notmeasured(what, why)
            else:
                ratioline(what, paired(command([alone]), command([floor]), path, FILEPAIRS), SETMOST)
        if n != 100_000_000:
            continue
        inputbytes = os.path.getsize(path)
        peaks = [cmd.peak(path) for cmd in (piped["cat | digitsum"], piped["cat | digitsum | cat"])
                 for _ in range(MEMORYRUNS)]
        most = memorytarget(inputbytes)
        print(f"  {memory:<50} {max(peaks):.1f} MiB, {max(peaks) * MIB / inputbytes:.3f} × input "
              f"(min {min(peaks):.1f}, {len(peaks)} runs, result to /dev/null and into a pipe); "
              f"target ≤ 0.55 × input + 16 MiB = {most:.1f} MiB: {'met' if max(peaks) <= most else 'not met'}")
        if not baseline:
            for what in against.values():
                notmeasured(what, "no --baseline")
            continue
        ourdigest, _, ok = command([program]).digest(path)
        theirdigest, _, theirok = command([baseline]).digest(path)
        if not (ok and theirok and ourdigest == theirdigest):
            for what in against.values():
                notmeasured(what, "the baseline's result is not digitsum's")
            continue
        for name, cmd in piped.items():
            theirs = command([baseline], cmd.before, cmd.after)
            ratioline(against[name], paired(cmd, theirs, path, BASELINEPAIRS), BASELINEMOST)
    os.unlink(path)


def machine():
    """The processor's model, how many of its processors this run may use,
    and the kernel's release, as the paragraph names them."""
    model, threads, block = None, 0, {}
    with open("/proc/cpuinfo") as f:
        for line in f.read().splitlines() + [""]:
            key, _, value = (part.strip() for part in line.partition(":"))
            if key:
                block[key] = value
                continue
            if "processor" in block:
                threads += 1
                model = model or block.get("model name") or block.get("Model") or block.get("Hardware")
            block = {}
    model = model or os.uname().machine
    # The processors this process may run on (taskset, a container's
    # cpuset), which is what the runs had, not the machine's all.
    allowed = len(os.sched_getaffinity(0))
    count = f"{allowed} processors allowed" + (f" of {threads}" if allowed != threads else "")
    return f"{model} ({count}), Linux {os.uname().release}"


def paragraph(measured, scan):
    """The README's few lines of times, from the largest size."""
    n = max(measured)
    inputbytes, rows = measured[n]
    seconds = {name: row[0] for name, row in rows.items()}

    def took(name):
        value = seconds[name]
        return f"{value * 1000:.0f} ms" if value < 10 else f"{value:.0f} s"

    lines = [f"On {machine()}, two operands of {power(n)} digits each ({inputbytes / MIB:.0f} MiB):", ""]
    for what, name in (("digitsum < file > /dev/null", "digitsum"), ("wc -l < file", "wc -l"),
                       ("digitsum < file | cat > /dev/null", "digitsum | cat"),
                       ("cat file | digitsum > /dev/null", "cat | digitsum"), ("cat file | wc -l", "cat | wc -l"),
                       ("the same sum in plain Python", "python peer")):
        if name in seconds:
            # A bar inside a table's cell must be escaped, code or not.
            cell = f"`{what}`".replace("|", "\\|") if "Python" not in what else what
            lines.append(f"| {cell} | {took(name)} |")
    print("\nfor README.md:\n")
    print(lines[0] + "\n\n| command | time |\n|---|---:|")
    print("\n".join(lines[2:]))


def plot(measured, path):
    import matplotlib

    matplotlib.use("svg" if path.endswith(".svg") else "agg")
    import matplotlib.pyplot as plt

    matplotlib.rcParams["svg.hashsalt"] = str(SEED)  # the same figure gives the same file
    figure, axes = plt.subplots(figsize=(8.5, 4.5))
    lines = {}
    for n, (_, rows) in sorted(measured.items()):
        for name, (seconds, _) in rows.items():
            lines.setdefault(name, []).append((n, seconds))
    for name, points in lines.items():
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


# The words of the tables that are not commands, as about() prints them.
LEGEND = {
    "python peer": "bench/peer.py, the same sum written plainly in Python, for scale",
    "× wc -l": "the row's median time over that of wc -l, one read of the same file",
    "peak MiB": "the largest resident set, the file's cached pages counted when mapped",
    "private MiB": "the largest of digitsum's own memory alone, the page cache left out",
    "ratio to its floor": "the row's median time over that of its mode's floor",
    "floods": "10^8 blanks before the operands, or a final number of 10^8 digits, through a pipe",
}


def about(floors):
    """What the floors will do on this machine, which the rows depend on.
    Returns the name of the scan."""
    scan = subprocess.run([floorpath(floors, "floor_mapped"), "--scan"], capture_output=True, text=True,
                          check=True).stdout.strip()
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
            setting = next((word[1:-1] for word in f.read().split() if word.startswith("[")), "unknown")
    except OSError:
        setting = "unknown"
    print(f"on {machine()}")
    print(f"floor mapped scans with {scan}; transparent huge pages: {setting}")
    print("the floors, each the least a one-thread program must do in one of digitsum's modes:")
    for name, what in FLOORLINES.items():
        print(f"  {name:<21} {what}")
    print("and what the tables say besides:")
    for name, what in LEGEND.items():
        print(f"  {name:<21} {what}")
    print()
    return scan


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "release", "digitsum"),
                        help="the digitsum to time (default: build/release/digitsum)")
    parser.add_argument("--floors", default=os.path.join(HERE, "..", "build", "release", "bench"),
                        help="the directory where the floor programs are built (default: build/release/bench)")
    parser.add_argument("--sizes", default="1e6,1e7,1e8", type=sizelist,
                        help="digits per operand for the main table, comma-separated, or none "
                             "(default: 1e6,1e7,1e8); reaching 1e8, the targets at 10^8 and 10^9 are measured")
    parser.add_argument("--small-sizes", default="1,10,100,1000", type=sizelist,
                        help="digits per operand for the start-up table, comma-separated, or none "
                             "to leave it out (default: 1,10,100,1000)")
    parser.add_argument("--small-runs", type=int, default=101,
                        help="runs of each command at each small size, and pairs of each start-up "
                             "target (default: 101)")
    parser.add_argument("--baseline", metavar="PROGRAM",
                        help="an earlier build of digitsum, which the pipe targets are measured against")
    parser.add_argument("--targets-only", action="store_true",
                        help="measure the targets alone, all of them, whatever --sizes says: no tables, "
                             "no floods, no paragraph")
    parser.add_argument("--no-peer", action="store_true",
                        help="leave out the Python peer (7.2 GiB and half a minute at 10^8 digits)")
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
        if not args.sizes or args.targets_only:
            parser.error("--plot draws the main table: give it --sizes, and no --targets-only")
        try:
            import matplotlib  # noqa: F401  (only to fail before an hour of measuring)
        except ImportError:
            sys.exit("--plot needs matplotlib: apt-get install python3-matplotlib, "
                     "then run this with /usr/bin/python3")
    program = os.path.abspath(args.program)
    floors = os.path.abspath(args.floors)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    for name in ("floor_mapped", "floor_pipein", "floor_pipeout", "floor_startup"):
        if not os.access(os.path.join(floors, name), os.X_OK):
            sys.exit(f"bench: no {name} in {floors}: build the release preset, or give --floors")
    if baseline and not os.access(baseline, os.X_OK):
        sys.exit(f"bench: --baseline {args.baseline} is no program to run")
    sizes = [] if args.targets_only else args.sizes
    withpeer = not args.no_peer
    if withpeer and sizes and max(sizes) >= 100_000_000:
        print("the Python peer needs about 7.2 GiB at 10^8 digits per operand; --no-peer or "
              "--sizes 1e6,1e7 for less\n")
    scan = about(floors)
    measured = {}
    with tempfile.TemporaryDirectory() as workdir:
        if args.small_sizes and not args.targets_only:
            startuptable(program, floors, args.small_sizes, args.small_runs, workdir, withpeer)
        if args.small_sizes and sizes:
            print()
        if sizes:
            measured = table(program, floors, sizes, workdir, withpeer)
        if not args.no_floods and not args.targets_only:
            floods(program, workdir)
        large = args.targets_only or bool(args.sizes) and max(args.sizes) >= 100_000_000
        targets(program, floors, baseline, workdir, large, args.small_runs, first=args.targets_only)
    if measured:
        paragraph(measured, scan)
    if args.plot:
        plot(measured, args.plot)
    if args.huge and not huge(program):
        sys.exit(1)


if __name__ == "__main__":
    main()
