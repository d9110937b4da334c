#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets from the repository's fixtures.

usage: make_seeds.py OUT_DIR [KEP]

Each target gets OUT_DIR/NAME/: the fixture C files (examples/, the files
of tests/cases/) behind a few choices of the switch bytes that the target
reads first, and for the list builders the fixture response files and a
few patterns; kep-pdf's render target gets kep's print streams: those of
tests/cases/, and those that KEP (default: build/kep) writes with
--printer=text and --printer=epson for the C files of examples/ and of
each case.  Fuzzing starts from these; what is kept in the repository is
the minimised corpus that fuzzing grows from them.
"""
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fixtures():
    paths = glob.glob(os.path.join(ROOT, "examples", "*"))
    paths += glob.glob(os.path.join(ROOT, "tests", "cases", "*", "files", "**", "*"), recursive=True)
    for path in sorted(paths):
        if os.path.isfile(path) and os.path.getsize(path) <= 8192:
            with open(path, "rb") as f:
                yield os.path.basename(path), f.read()


def write(out, target, data):
    directory = os.path.join(out, target)
    os.makedirs(directory, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    kep = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", "kep")
    if not os.access(kep, os.X_OK):
        sys.exit("make_seeds.py: no kep at %s (build it, or name it after OUT_DIR)" % kep)
    files = list(fixtures())
    sources = [data for name, data in files if name.endswith((".c", ".h", ".dat"))]
    # listing: width, length, flags (-n -x -o -c, numbering start, header
    # lines), more (first page, sections, read buffer).
    for data in sources:
        for head in (bytes([132, 60, 0, 0x38]), bytes([20, 60, 0x03, 0x38]), bytes([10, 20, 0x47, 0x00]),
                     bytes([8, 7, 0x19, 0x09]), bytes([250, 255, 0x22, 0x31])):
            write(out, "listing", head + data)
    # csource: -n -d -x, then up to three files split at 0xFF.
    for data in sources:
        write(out, "csource", bytes([0]) + data)
        write(out, "csource", bytes([7]) + data)
    for a, b in zip(sources, sources[1:]):
        write(out, "csource", bytes([0]) + a + b"\xff" + b)
    # run: flags, length, width, more, page, section; then files (and header).
    for data in sources:
        write(out, "run", bytes([0, 0, 0, 0, 0, 0]) + data)
        write(out, "run", bytes([0x0F, 20, 40, 0x07, 1, 2]) + data + b"\xffHeader line\n")
        write(out, "run", bytes([0x7A, 66, 9, 0x38, 0, 0]) + data)
    for a, b, c in zip(sources, sources[1:], sources[2:]):
        write(out, "run", bytes([0x01, 0, 0, 0x40, 0, 0]) + a + b"\xff" + b + b"\xff" + c)
    # lists: 0 and a response file, or 1 + directory choice and a pattern.
    for name, data in files:
        if name.startswith("list"):
            write(out, "lists", bytes([0]) + data)
    write(out, "lists", bytes([0]) + b"a.c\n  b.c  old version\nmain.c\r\nsub/inner.c\tx\n" + b"y" * 100 + b"\n")
    for mode, pattern in ((1, b"*.c"), (1, b"?.c"), (1, b".*"), (3, b"*"), (5, b"f3*.c"), (7, b"*"),
                          (1, b"x?y.c"), (1, b"br[a].c"), (1, b"a.c"), (1, b"*a*c*")):
        write(out, "lists", bytes([mode]) + pattern)
    # render: paper, a cut point in two bytes, then a print stream.
    for stream in golden_streams():
        write(out, "render", bytes([0, 0, 100]) + stream)
        write(out, "render", bytes([1, 1, 0]) + stream)
    for stream in profile_streams(kep):
        write(out, "render", bytes([0, 0, 100]) + stream)


def golden_streams():
    """kep's print streams: the standard output of the golden cases."""
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "cases", "*", "expected.stdout"))):
        if 0 < os.path.getsize(path) <= 65536:
            with open(path, "rb") as f:
                yield f.read()


def profile_streams(kep):
    """kep's streams in the text and Epson profiles, of the C files of
    examples/ and of each case, plainly and with a few switches."""
    groups = [sorted(glob.glob(os.path.join(ROOT, "examples", "*.c")))]
    for case in sorted(glob.glob(os.path.join(ROOT, "tests", "cases", "*", "files"))):
        names = sorted(glob.glob(os.path.join(case, "*.c")))
        if names and all(os.path.getsize(name) <= 8192 for name in names):
            groups.append(names)
    for names in groups:
        for printer in ("text", "epson"):
            for switches in ([], ["-n", "-d", "-q", "3"], ["-t-", "-s"]):
                with tempfile.TemporaryDirectory() as work:
                    for name in names:
                        shutil.copy(name, work)
                    run = subprocess.run([kep, "--printer=" + printer] + switches + [os.path.basename(n) for n in names],
                                         cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, timeout=60)
                if run.returncode == 0 and 0 < len(run.stdout) <= 65536:
                    yield run.stdout


if __name__ == "__main__":
    main()
