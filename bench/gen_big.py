#!/usr/bin/env python3
"""Generate one large C file with few functions: the listing path's throughput.

    gen_big.py OUTDIR [MEGABYTES]

writes OUTDIR/big.c (5 MB unless told otherwise) and OUTDIR/files.txt.  The
file holds 12 procedure definitions whose bodies are ordinary C statements
with the mix of a real source tree: tab indentation up to four levels,
lines of about 25 characters on average and none wider than the page, block
and trailing comments, string and character literals, and calls (far more
than the call table holds, so it fills early and the rest are only scanned).
Output is the same on every run.
"""

import os
import sys

from gen_common import LIBRARY_CALLS, WORDS, Lcg, ident

PROCS = 12


def statement(rng, procs):
    """One body statement: a list of lines without their indentation."""
    a, b = rng.pick(WORDS), rng.pick(WORDS)
    r = rng.below(100)
    if r < 10:
        return [""]
    if r < 26:
        return ["%s = %s->%s;" % (a, b, ident(rng))]
    if r < 36:
        callee = rng.pick(procs) if rng.chance(30) else rng.pick(LIBRARY_CALLS)
        return ["%s = %s(%s, %s, %s);" % (a, callee, ident(rng), b, ident(rng))]
    if r < 42:
        return ["%s(%s);" % (rng.pick(LIBRARY_CALLS), a)]
    if r < 48:
        return ["%s += %d;" % (a, rng.below(512))]
    if r < 53:
        return ["return %s;" % a]
    if r < 58:
        return ["/* %s the %s */" % (rng.pick(WORDS), ident(rng))]
    if r < 62:
        return ["/*", " * %s %s %s(%s) %s." % (a, b, ident(rng), a, rng.pick(WORDS)),
                " * %s: %s %s" % (rng.pick(WORDS), ident(rng), b), " */"]
    if r < 66:
        return ["printk(\"%s: %%d (%s)\\n\", %s);" % (a, b, a)]
    if r < 70:
        return ["if (c == '{' || c == '\\'')", "\tc = '%s';" % rng.pick("abc")]
    if r < 75:
        return ["unsigned long %s;" % ident(rng)]
    if r < 80:
        return ["%s = %s & ~(%s - 1);	/* %s */" % (a, b, a, rng.pick(WORDS))]
    if r < 84:
        return ["goto %s;" % rng.pick(WORDS)]
    return ["%s->%s = %s;" % (a, rng.pick(WORDS), rng.pick(WORDS))]


def body(rng, procs, target_bytes):
    out, size, depth = [], 0, 1
    while size < target_bytes:
        r = rng.below(100)
        if depth > 1 and r < 10:
            depth -= 1
            lines = ["\t" * depth + "}"]
        elif depth < 4 and r < 20:
            cond = rng.pick(["if (%s)" % rng.pick(WORDS), "while (%s--)" % rng.pick(WORDS),
                             "for (i = 0; i < %s; i++)" % rng.pick(WORDS),
                             "if (!%s(%s))" % (rng.pick(LIBRARY_CALLS), rng.pick(WORDS))])
            lines = ["\t" * depth + cond + " {"]
            depth += 1
        else:
            lines = [("\t" * depth + ln) if ln and not ln.startswith(" *") else ln
                     for ln in statement(rng, procs)]
        out += lines
        size += sum(len(ln) + 1 for ln in lines)
    while depth > 1:
        depth -= 1
        out.append("\t" * depth + "}")
    return out


def main():
    out = sys.argv[1]
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    os.makedirs(out, exist_ok=True)
    rng = Lcg(11)
    procs = ["%s_%s" % (ident(rng), w) for w in ("read", "write", "map", "scan", "fill", "sync",
                                                 "trim", "walk", "find", "link", "free", "init")]
    per_proc = int(megabytes * 1e6) // PROCS
    lines = ["/*", " * big.c - one large generated module", " */",
             "#include <stdio.h>", ""]
    for name in procs:
        lines += ["static int", "%s(sb, count)" % name, "struct super_block *sb;",
                  "unsigned long count;", "{", "\tint i;", ""]
        lines += body(rng, procs, per_proc)
        lines += ["}", ""]
    with open(os.path.join(out, "big.c"), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out, "files.txt"), "w") as f:
        f.write("big.c\n")


if __name__ == "__main__":
    main()
