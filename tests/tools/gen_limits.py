#!/usr/bin/env python3
"""Write a C program that fills every report table of kep to its limit.

    gen_limits.py MODE [DIR]

MODE "limits" writes f000.c ... f399.c into DIR (default: the current
directory): 400 modules, 624 procedure definitions (with the module rows,
exactly 1024 table-of-contents rows) and exactly 6143 recorded calls.
MODE "overflow" writes the same set with one more definition at the end of
f399.c (the 1025th row) and ten more calls in each procedure of f200.c, so
that more calls are met than the 6143 that the call table takes.

Files f000 to f223 define two procedures, the others one.  Each procedure
calls the next one defined (the last calls the first), which links every
file to the next, and then makes library calls ("lib();") that link to
nothing, so that the totals come out exactly.  Special cases:

  f000.c  "Init" and "init": names that differ only in case; Init calls INIT
  f001.c  names of 19 and 20 characters
  f002.c  a name of 25 characters; "shared", defined again in f003.c
  f003.c  "shared" again; "recurse", which calls itself
  f004.c  "ping" and "pong", which call only each other

In the other files the second procedure is defined before the first
("f005_b" before "f005_a"), so the table of contents has sorting to do.
The output is the same on every run.
"""

import os
import sys

FILES = 400
ROWS = 1024
CALLS = 6143
PROCS = ROWS - FILES
TWO_PROC_FILES = PROCS - FILES  # files 0 .. 223 define two procedures

SPECIAL = {
    0: ["Init", "init"],
    1: ["name_of_nineteen_ch", "name_of_twenty_chars"],
    2: ["name_of_twenty_five_chars", "shared"],
    3: ["shared", "recurse"],
    4: ["ping", "pong"],
}

# Calls besides the one to the next procedure, by name of the caller.
EXTRA_CALLS = {"Init": ["INIT"], "recurse": ["recurse"]}
# Callers whose only linked call is this one.
ONLY_CALL = {"ping": "pong", "pong": "ping"}


def plan():
    """The procedures in definition order: (file index, name)."""
    procs = []
    for f in range(FILES):
        if f in SPECIAL:
            names = SPECIAL[f]
        elif f < TWO_PROC_FILES:
            names = ["f%03d_b" % f, "f%03d_a" % f]
        else:
            names = ["f%03d_a" % f]
        procs.extend((f, name) for name in names)
    assert len(procs) == PROCS
    return procs


def linked_calls(procs, k):
    name = procs[k][1]
    if name in ONLY_CALL:
        return [ONLY_CALL[name]]
    return [procs[(k + 1) % PROCS][1]] + EXTRA_CALLS.get(name, [])


def write(directory, overflow):
    procs = plan()
    calls = [linked_calls(procs, k) for k in range(PROCS)]
    filler = CALLS - sum(len(c) for c in calls)
    lib_calls = [filler // PROCS + (1 if k < filler % PROCS else 0) for k in range(PROCS)]
    assert sum(len(c) for c in calls) + sum(lib_calls) == CALLS

    texts = [[] for _ in range(FILES)]
    for k, (f, name) in enumerate(procs):
        lines = texts[f]
        if lines:
            lines.append("")
        lines.append("int %s(x)" % name)
        lines.append("{")
        for callee in calls[k]:
            lines.append("    x = %s(x);" % callee)
        lines.append("    " + "lib();" * lib_calls[k])
        if overflow and f == 200:
            lines.append("    " + "lib();" * 10)
        lines.append("}")
    if overflow:
        texts[FILES - 1] += ["", "int f399_z(x)", "{", "}"]
    for f in range(FILES):
        path = os.path.join(directory, "f%03d.c" % f)
        with open(path, "w", newline="\n") as out:
            out.write("\n".join(texts[f]) + "\n")


def main(argv):
    if len(argv) not in (2, 3) or argv[1] not in ("limits", "overflow"):
        sys.stderr.write("usage: gen_limits.py limits|overflow [DIR]\n")
        return 2
    write(argv[2] if len(argv) == 3 else ".", argv[1] == "overflow")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
