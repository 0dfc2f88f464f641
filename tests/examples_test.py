#!/usr/bin/env python3
"""Runs the examples of README.md or digitsum.1 against the built program.

    examples_test.py DOCUMENT [LAUNCHER...] PROGRAM

DOCUMENT is README.md or digitsum.1; the program is started as
LAUNCHER... PROGRAM, so that an emulated build runs its examples through
its emulator. What is run:

- every shell session of the document: in README.md a fenced block whose
  first line starts with "$ ", in the page a literal block (.Bd -literal)
  likewise. Each "$ " line is a command, its "> " lines continue it (a
  here-document), and the lines up to the next command are what it must
  write on standard output, exactly;
- the README's table of inputs and outputs, each input given through a
  pipe with a line end after it, "(nothing)" as empty input.

Each command runs in /bin/sh, in a fresh directory shared by the commands
of its block, with digitsum a function that starts the program, nothing
on standard input unless the command gives it some, and a deadline. It
must end with status 0 and write nothing on standard error.

A session that cannot run so is named in SKIPPED with the reason, and is
reported, not run. A session neither run nor named there, or a name there
that matches no session, fails the test, so that no example goes
unchecked unseen.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

# (document, section, first command) of the sessions not run, and why.
SKIPPED = {
    ("digitsum.1", "At a terminal", "digitsum"):
        "typed at a terminal: the lines after the command are keystrokes and echo, not output",
    ("digitsum.1", "At a terminal", "printf '%s %s\\n' \"$first\" \"$second\" > numbers"):
        "needs two long numbers in $first and $second, which the page leaves to the reader",
}

DEADLINE = 60  # seconds for one command, however slow the emulator


class Session:
    def __init__(self, document, section, lines):
        self.document = document
        self.section = section
        self.lines = lines

    def commands(self):
        """The (command, expected output) pairs of the session."""
        pairs = []
        for line in self.lines:
            if line.startswith("$ "):
                pairs.append([line[2:], []])
            elif line.startswith("> ") and pairs and not pairs[-1][1]:
                pairs[-1][0] += "\n" + line[2:]
            elif pairs:
                pairs[-1][1].append(line)
            else:
                raise SystemExit(f"{self.document}, {self.section}: a session that starts without a command")
        return [(command, "".join(out + "\n" for out in output)) for command, output in pairs]

    def key(self):
        return (self.document, self.section, self.commands()[0][0])


def readmesessions(text):
    sessions, section, block = [], None, None
    for line in text.splitlines():
        if block is not None:
            if line.startswith("```"):
                if block and block[0].startswith("$ "):
                    sessions.append(Session("README.md", section, block))
                block = None
            else:
                block.append(line)
        elif line.startswith("```"):
            block = []
        elif line.startswith("#"):
            section = line.lstrip("#").strip()
    return sessions


def unroff(line):
    """The text of a line of a literal block, with the escapes the page uses."""
    if line.startswith("."):
        raise SystemExit(f"digitsum.1: a request inside a literal block: {line}")
    escapes = {"e": "\\", "&": "", "-": "-"}

    def one(match):
        if match.group(1) not in escapes:
            raise SystemExit(f"digitsum.1: an escape this test does not know, \\{match.group(1)}, in: {line}")
        return escapes[match.group(1)]

    return re.sub(r"\\(.)", one, line)


def pagesessions(text):
    sessions, section, block = [], None, None
    for line in text.splitlines():
        if block is not None:
            if line.startswith(".Ed"):
                if block and block[0].startswith("$ "):
                    sessions.append(Session("digitsum.1", section, block))
                block = None
            else:
                block.append(unroff(line))
        elif line.startswith(".Bd -literal"):
            block = []
        elif line.startswith((".Sh ", ".Ss ")):
            section = line[4:].strip().strip('"')
    return sessions


def readmetable(text):
    """The rows (input, output) of the table under Usage."""
    rows, intable = [], False
    for line in text.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")] if line.startswith("|") else None
        if cells and cells[:2] == ["input", "output"]:
            intable = True
        elif intable and not cells:
            break
        elif intable and not set(cells[0]) <= set("-: "):

            def value(cell):
                if cell == "(nothing)":
                    return ""
                if len(cell) > 1 and cell[0] == cell[-1] == "`":
                    return cell[1:-1]
                raise SystemExit(f"README.md: a cell of the table that is neither `text` nor (nothing): {cell}")

            rows.append((value(cells[0]), value(cells[1])))
    if not rows:
        raise SystemExit("README.md: no table of inputs and outputs (a header | input | output | ...)")
    return rows


def run(shell, where, given=None):
    """The shell's run, given bytes on standard input through a pipe, or nothing."""
    stdin = {"input": given} if given is not None else {"stdin": subprocess.DEVNULL}
    try:
        done = subprocess.run(["/bin/sh", "-c", shell], cwd=where, capture_output=True, timeout=DEADLINE, **stdin)
    except subprocess.TimeoutExpired:
        return None
    return done


def gave(done):
    if done is None:
        return f"no end within {DEADLINE} s"
    text = f"status {done.returncode}, standard output {done.stdout.decode(errors='replace')!r}"
    if done.stderr:
        text += f", standard error {done.stderr.decode(errors='replace')!r}"
    return text


def correct(done, output):
    return done is not None and done.returncode == 0 and not done.stderr and done.stdout == output.encode()


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    document, program = sys.argv[1], sys.argv[2:]
    # The commands run in directories of their own.
    program[-1] = os.path.abspath(program[-1])
    name = os.path.basename(document)
    with open(document, encoding="utf-8") as f:
        text = f.read()
    prelude = 'digitsum() { ' + " ".join(shlex.quote(word) for word in program) + ' "$@"; }\n'

    failures, ran = [], 0
    sessions = readmesessions(text) if name == "README.md" else pagesessions(text)
    if not sessions:
        raise SystemExit(f"{name}: no shell sessions found")
    keys = {session.key() for session in sessions}
    for key in SKIPPED:
        if key[0] == name and key not in keys:
            failures.append(f"{name}: SKIPPED names a session that is not there: {key[1]}: $ {key[2]}")
    for session in sessions:
        if session.key() in SKIPPED:
            print(f"skipped: {name}, {session.section}: $ {session.key()[2]}\n  {SKIPPED[session.key()]}")
            continue
        with tempfile.TemporaryDirectory() as where:
            for command, output in session.commands():
                done = run(prelude + command, where)
                ran += 1
                shown = command.replace("\n", "\n> ")
                if correct(done, output):
                    print(f"ran: {name}, {session.section}: $ {shown}")
                else:
                    failures.append(f"{name}, {session.section}:\n$ {shown}\nshould write {output!r} with status 0,"
                                    f" and gave {gave(done)}")

    if name == "README.md":
        for given, output in readmetable(text):
            done = run(prelude + "digitsum", None, (given + "\n").encode() if given else b"")
            ran += 1
            if correct(done, output):
                print(f"ran: README.md, the table: {given!r} gives {output!r}")
            else:
                failures.append(f"README.md, the table: input {given!r} should give {output!r} with status 0,"
                                f" and gave {gave(done)}")

    for failure in failures:
        print("\nFAILED: " + failure, file=sys.stderr)
    print(f"{ran} examples of {name} run, {len(failures)} wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
