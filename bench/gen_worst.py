#!/usr/bin/env python3
"""Generate the worst-case input set: every limit of the program at once.

    gen_worst.py OUTDIR

writes 400 C files into OUTDIR and the list of their names, in order, to
OUTDIR/files.txt.  Together they hold

  - 400 modules, the most files one run takes;
  - 624 procedure definitions, so that with the 400 module rows the table of
    contents holds exactly 1024 rows;
  - exactly 6143 recorded calls (the whole call table), three quarters of
    them to procedures defined in the set, so that the linker and both maps
    have real work;
  - lines that wrap at the default width of 132 (133 to 250 characters) and
    lines longer than one 255-character line piece (up to about 700), with
    and without blanks to break at.

Procedure names are defined in ascending order, which makes the procedure
tree a single chain: the deepest tree and the longest searches the limits
allow.  Output is the same on every run.
"""

import os
import sys

from gen_common import LIBRARY_CALLS, WORDS, Lcg, ident

FILES = 400
PROCS = 1024 - FILES          # table-of-contents rows left for procedures
CALLS = 6143                  # call records the table holds


def make_plan(rng):
    """Decide how many procedures each file defines and their names."""
    per_file = [1] * FILES
    for i in rng_sample(rng, FILES, PROCS - FILES):
        per_file[i] += 1
    names = []
    for k in range(PROCS):
        if k % 9 == 4:        # longer than the maps' 19 columns
            names.append("p%03d_%s" % (k, ident(rng, 3)))
        else:
            names.append("p%03d_%s" % (k, rng.pick(WORDS)))
    calls = [CALLS // PROCS] * PROCS
    for k in range(CALLS - sum(calls)):
        calls[k] += 1
    return per_file, names, calls


def rng_sample(rng, n, k):
    pool = list(range(n))
    for i in range(k):
        j = i + rng.below(n - i)
        pool[i], pool[j] = pool[j], pool[i]
    return sorted(pool[:k])


class Body:
    """Builds one procedure body and counts the call records it will give."""

    def __init__(self, rng, names):
        self.rng = rng
        self.names = names
        self.lines = []
        self.depth = 1
        self.calls = 0

    def callee(self):
        rng = self.rng
        if rng.chance(25):
            return rng.pick(LIBRARY_CALLS)
        name = rng.pick(self.names)
        if rng.chance(5):
            name = name.upper()       # calls link without regard to case
        return name

    def put(self, text, calls=0):
        self.lines.append("\t" * self.depth + text)
        self.calls += calls

    # Statements, each with the number of call records it yields.
    def plain(self):
        rng = self.rng
        choice = rng.below(8)
        if choice == 0:
            self.put("int i, n = 0;")
        elif choice == 1:
            self.put("%s = %s + %d;" % (ident(rng), ident(rng), rng.below(100)))
        elif choice == 2:
            self.put("/* %s (%s) is done here, not in %s() */"
                     % (ident(rng), ident(rng), ident(rng)))
        elif choice == 3:
            self.put("return (n);")
        elif choice == 4:
            self.put("x = (a + b) * sizeof(struct %s);" % ident(rng))
        elif choice == 5:
            self.put("if (c == '(' || c == '{')")
            self.put("\tc = '}';")
        elif choice == 6:
            self.put("/* a comment over lines: %s(" % ident(rng))
            self.lines.append(" * %s(x) and %s(y) are not calls" % (ident(rng), ident(rng)))
            self.lines.append(" */")
        else:
            self.put("s = \"text with ( and { inside \\\" quotes\";")

    def one_call(self):
        rng = self.rng
        c = self.callee()
        choice = rng.below(7)
        if choice == 0:
            self.put("n = %s(%s, %s);" % (c, ident(rng), ident(rng)), 1)
        elif choice == 1:
            self.put("while (%s(p) != 0)" % c, 1)
            self.put("\tp++;")
        elif choice == 2:
            self.put("return %s(x);" % c, 1)      # recorded as "return NAME"
        elif choice == 3:
            self.put("printf(\"value (%d) {\\\"%s\\\"}\\n\", n, s);", 1)
        elif choice == 4:
            self.put("if (c == '(') n = %s(c);" % c, 1)
        elif choice == 5:
            self.put("x = a / %s(b);" % c, 1)      # recorded as "a  NAME"
        else:
            self.put("%s (%s);" % (c, ident(rng)), 1)

    def two_calls(self):
        rng = self.rng
        if rng.chance(50):
            self.put("p->next = %s(a.%s(1));" % (self.callee(), rng.pick(WORDS)), 2)
        else:
            self.put("n += %s(n) + %s(i);" % (self.callee(), self.callee()), 2)

    def wrapped(self, budget):
        """A line of 133 to 250 characters; it wraps at 132."""
        rng = self.rng
        if budget == 0 or rng.chance(30):
            if rng.chance(50):
                token = "".join(rng.pick("0123456789abcdef") for _ in range(130 + rng.below(100)))
                self.put("s = \"%s\";" % token)
            else:
                words = []
                while len(" ".join(words)) < 140 + rng.below(80):
                    words.append(ident(rng))
                self.put("/* " + " ".join(words) + " */")
            return
        # At most 250 characters with its tabs, so it stays one line piece
        # and its tabs expand within 255 columns.
        room = 250 - self.depth - len("total = ;")
        target = min(room, 140 + rng.below(100))
        parts, calls = [], 0

        def fits(part):
            return len(" + ".join(parts + [part])) <= room

        while calls < budget and len(" + ".join(parts)) < target:
            part = "%s(%s, %s)" % (self.callee(), ident(rng), ident(rng))
            if not fits(part):
                break
            parts.append(part)
            calls += 1
        while len(" + ".join(parts)) < target:
            part = ident(rng, 2)
            if not fits(part):
                part = "n"
                if not fits(part):
                    break
            parts.append(part)
        self.put("total = " + " + ".join(parts) + ";", calls)

    def over_piece(self):
        """A line longer than one 255-character piece: no '(' and no tab, so
        splitting it into pieces changes no call count and no tab stop."""
        rng = self.rng
        target = 260 + rng.below(440)
        if rng.chance(70):
            words = []
            while len(" + ".join(words)) < target:
                words.append(ident(rng, 2))
            self.lines.append("        total = " + " + ".join(words) + ";")
        else:
            token = "".join(rng.pick("ABCDEFGHIJKLMNOP") for _ in range(target))
            self.lines.append("        s = \"" + token + "\";")

    def block(self, text, calls=0):
        self.put(text + " {", calls)
        self.depth += 1

    def close(self):
        self.depth -= 1
        self.put("}")


def procedure_body(rng, names, ncalls):
    b = Body(rng, names)
    b.put("int i, n = 0;")
    b.put("char *s, *p;")
    b.lines.append("")
    want_lines = 18 + rng.below(30)
    while b.calls < ncalls or len(b.lines) < want_lines:
        left = ncalls - b.calls
        r = rng.below(100)
        if b.depth > 1 and r < 12:
            b.close()
        elif r < 22 and b.depth < 4:
            b.block(rng.pick(["if (n > %d)" % rng.below(9), "for (i = 0; i < n; i++)",
                              "else", "switch (n)"]))
        elif r < 30:
            b.wrapped(min(left, 1 + rng.below(3)))
        elif r < 33:
            b.over_piece()
        elif left >= 2 and r < 45:
            b.two_calls()
        elif left >= 1 and r < 75:
            b.one_call()
        else:
            b.plain()
    while b.depth > 1:
        b.close()
    assert b.calls == ncalls
    return b.lines


def header_lines(rng, name, style):
    args = ["a", "b", "c"][: 1 + rng.below(3)]
    if style == 0:
        return ["int", "%s(%s)" % (name, ", ".join(args))] + ["int %s;" % a for a in args]
    if style == 1:
        return (["static long %s(%s)   /* (%s) */" % (name, ", ".join(args), ident(rng))]
                + ["long %s;" % a for a in args])
    if style == 2:
        return ["static int\t%s(dev, count)" % name, "int dev;", "long count;"]
    if style == 3:
        return ["char *%s(s)" % name, "char *s;"]
    if style == 4:
        return ["static int %s(struct super_block *sb, unsigned long block_group, "
                "int count, int flags, char *name)" % name]
    return ["int %s(struct inode *inode," % name, "\t\tint mode, long *count)"]


def module_name(i):
    if i % 7 == 3:
        return "w%03d_cluster_allocation_helpers.c" % i
    return "w%03d.c" % i


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = Lcg(7)
    per_file, names, calls = make_plan(rng)
    listed = []
    k = 0
    total_calls = 0
    for i in range(FILES):
        fname = module_name(i)
        lines = [
            "/*",
            " * %s - generated module %d of %d (see %s())" % (fname, i + 1, FILES, names[k]),
            " */",
            "#include <stdio.h>",
            "#include \"gen.h\"",
            "",
            # Scanned, but before the file's first definition: not recorded.
            "extern int %s(int a);" % rng.pick(names),
            "static int table_%d[4] = { 1, 2, 3, 4 };" % i,
            "",
        ]
        for _ in range(per_file[i]):
            lines += header_lines(rng, names[k], rng.below(6))
            lines.append("{")
            lines += procedure_body(rng, names, calls[k])
            lines.append("}")
            lines.append("")
            total_calls += calls[k]
            k += 1
        lines.append("static long counter_%d;" % i)
        with open(os.path.join(out, fname), "w", newline="\n") as f:
            f.write("\n".join(lines) + "\n")
        listed.append(fname)
    assert k == PROCS and total_calls == CALLS
    with open(os.path.join(out, "files.txt"), "w") as f:
        f.write("\n".join(listed) + "\n")


if __name__ == "__main__":
    main()
