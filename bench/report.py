#!/usr/bin/env python3
"""Render bench/run.sh's results as one readable table with the targets.

    report.py RESULTS.tsv
    report.py --profile CALLGRIND_ANNOTATE_OUTPUT [TOP]
    report.py --profile-inclusive CALLGRIND_ANNOTATE_INCLUSIVE_OUTPUT [TOP]
"""

import csv
import re
import sys

MB = 1e6
MEMORY_LIMIT_KB = 8 * 1024          # 8 MiB, on every set but the whole trees
# kep time / floor time, by set: the sets dominated by the cost of each
# process and each file get more room.
FLOOR_LIMITS = {"ext2": 2.5, "kernel48": 2.0, "worst": 2.5, "big": 2.0}
LINEAR_TOLERANCE = 0.20             # big file MB/s against the 48-file set's
# kep's instructions per input byte, by set; kep -n -x -d against kep on big.
INSTRUCTIONS_PER_BYTE_LIMITS = {"big": 8.0, "kernel48": 20.0}
NXD_INSTRUCTIONS_LIMIT = 1.3
# Four times the work, and the set it is measured against: instructions per
# byte at most this much above.
FOURFOLD_SETS = {"big4": "big", "kernel48x4": "kernel48x1"}
FOURFOLD_TOLERANCE = 0.10
PEER_TARGETS = {"pr": 3.0, "enscript": 10.0, "a2ps": 20.0, "cflow": 20.0}
KEP_CMDS = ("kep", "kep-nxd")
# Whole trees run with --no-limits, and the same four times over (SET-x4).
TREE_SETS = ("kernel-tree", "lib-tree")
TREE_FLOOR_LIMIT = 3.0
TREE_MEMORY_LIMIT_KB = 64 * 1024    # 64 MiB
X4_LIMIT = 4.4                      # time of four times the input over one


def is_tree_set(s):
    return any(s == t or s == t + "-x4" for t in TREE_SETS)


def runs_without_limits(s):
    return is_tree_set(s) or s in ("kernel48x1", "kernel48x4")


def num(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return None


def load(path):
    rows = list(csv.DictReader(open(path), delimiter="\t"))
    sets, order = {}, []
    for r in rows:
        if r["set"] not in sets:
            sets[r["set"]] = {}
            order.append(r["set"])
        sets[r["set"]][r["cmd"]] = r
    return sets, order


def mbps(r):
    t = num(r["median_s"])
    return num(r["bytes"]) / MB / t if t else None


def fmt(v, pattern, missing="-"):
    return missing if v is None else format(v, pattern)


def ratio_and_target(cmd, cmds, s):
    """(ratio text, target text, verdict or None) of one row of set s."""
    t = num(cmds[cmd]["median_s"])
    if cmd in KEP_CMDS:
        limit = TREE_FLOOR_LIMIT if is_tree_set(s) else FLOOR_LIMITS.get(s) if cmd == "kep" else None
        goal = "<= %gx floor" % limit if limit else ""
        floor = num(cmds.get("floor", {}).get("median_s"))
        if t is None or floor is None:
            return "-", goal, None
        ratio = t / floor
        return "%.2fx floor" % ratio, goal, ratio <= limit if limit else None
    if cmd == "floor":
        return "1.00x floor", "", None
    # kep -t splits off the cost of the listing's copy; floor-kep is the
    # reading and writing of kep's own bytes (its input read, its listing
    # written to a file and copied out) with nothing computed.
    if cmd in ("kep-t", "floor-kep"):
        floor = num(cmds.get("floor", {}).get("median_s"))
        if t is None or floor is None:
            return "-", "", None
        return "%.2fx floor" % (t / floor), "", None
    kep = num(cmds.get("kep", {}).get("median_s"))
    if t is None or kep is None:
        return "-", "", None
    ratio = t / kep
    goal = PEER_TARGETS.get(cmd)
    if goal is None:
        return "%.1fx kep" % ratio, "(none)", None
    return "%.1fx kep" % ratio, ">= %gx kep" % goal, ratio >= goal


def verdict(v):
    return {True: "PASS", False: "FAIL", None: ""}[v]


def table(path):
    sets, order = load(path)
    head = ("command", "median ms", "sd ms", "MB/s", "ratio", "target", "", "peak MiB",
            "instructions", "exit", "out MB")
    widths = (24, 10, 8, 8, 12, 13, 5, 8, 15, 5, 8)
    line = lambda cells: "  " + " ".join(
        (c.ljust(w) if i in (0, 4, 5, 6) else c.rjust(w)) for i, (c, w) in enumerate(zip(cells, widths)))
    for s in order:
        cmds = sets[s]
        any_row = next(iter(cmds.values()))
        print("%s (%s): %s files, %.3f MB" % (s, any_row["label"], any_row["files"],
                                             num(any_row["bytes"]) / MB))
        print(line(head))
        for cmd, r in cmds.items():
            ratio, target, v = ratio_and_target(cmd, cmds, s)
            med, sd = num(r["median_s"]), num(r["stddev_s"])
            rss, ir = num(r["rss_kb"]), num(r["instructions"])
            print(line((r["title"], fmt(med and med * 1e3, ".2f"), fmt(sd and sd * 1e3, ".2f"),
                        fmt(mbps(r), ".1f"), ratio, target, verdict(v),
                        fmt(rss and rss / 1024, ".2f"), fmt(ir, ",.0f"), r["rc"],
                        fmt(num(r["out_bytes"]) / MB, ".2f"))))
        counts = cmds.get("kep", {}).get("kep_counts", "NA")
        if counts and counts != "NA":
            rows, calls = counts.split("/")
            limits = ("no limit", "no limit") if runs_without_limits(s) else ("limit 1024", "limit 6143")
            print("  kep's own count after the last file: %s table-of-contents rows (%s), "
                  "%s call records (%s)" % (rows, limits[0], calls, limits[1]))
        print()
    summary(sets, order)


def summary(sets, order):
    print("Targets")
    results = []
    trees = [s for s in order if is_tree_set(s)]
    order = [s for s in order if not is_tree_set(s)]

    # kep within its floor limit on each of the four sets.
    for s, limit in FLOOR_LIMITS.items():
        if s not in sets or "kep" not in sets[s] or "floor" not in sets[s]:
            results.append(("kep within %gx of the I/O floor on %s" % (limit, s), None, "set not run"))
            continue
        t, f = num(sets[s]["kep"]["median_s"]), num(sets[s]["floor"]["median_s"])
        ok = None if not (t and f) else t / f <= limit
        results.append(("kep within %gx of the I/O floor on %s" % (limit, s), ok,
                        "-" if ok is None else "%.2fx" % (t / f)))

    for peer, goal in PEER_TARGETS.items():
        least = None
        for s in order:
            if peer in sets[s] and "kep" in sets[s]:
                p, k = num(sets[s][peer]["median_s"]), num(sets[s]["kep"]["median_s"])
                if p and k and (least is None or p / k < least[0]):
                    least = (p / k, s)
        title = sets[order[0]].get(peer, {}).get("title", peer) if order else peer
        results.append(("kep >= %gx faster than %s on every set" % (goal, title),
                        None if least is None else least[0] >= goal,
                        "not installed" if least is None else "smallest %.1fx (%s)" % least))

    peaks = [(num(sets[s][c]["rss_kb"]), s, c) for s in order for c in KEP_CMDS if c in sets[s]]
    peaks = [p for p in peaks if p[0] is not None]
    peak = max(peaks) if peaks else None
    results.append(("peak memory < 8 MB on every set",
                    None if peak is None else peak[0] < MEMORY_LIMIT_KB,
                    "-" if peak is None else "largest %.2f MB (%s, %s)" % (peak[0] / 1024, peak[2], peak[1])))

    if "big" in sets and "kernel48" in sets:
        for cmd in KEP_CMDS:
            if cmd in sets["big"] and cmd in sets["kernel48"]:
                a, b = mbps(sets["big"][cmd]), mbps(sets["kernel48"][cmd])
                ok = None if not (a and b) else abs(a - b) <= LINEAR_TOLERANCE * b
                detail = "-" if ok is None else "%.1f MB/s against %.1f MB/s: %+.0f%%" % (
                    a, b, (a / b - 1) * 100)
                results.append(("MB/s of the big file within 20%% of the 48-file set's (%s)" % cmd,
                                ok, detail))
    else:
        results.append(("MB/s of the big file within 20% of the 48-file set's", None, "sets not run"))

    results += instruction_targets(sets)
    results += tree_targets(sets, trees)
    for text, ok, detail in results:
        print("  %-62s %-5s %s" % (text, verdict(ok) or "n/a", detail))


def instructions_per_byte(sets, s, cmd="kep"):
    r = sets.get(s, {}).get(cmd)
    if r is None:
        return None
    ir, size = num(r["instructions"]), num(r["bytes"])
    return ir / size if ir and size else None


def instruction_targets(sets):
    """What kep's run costs in instructions (callgrind), set against set."""
    results = []
    for s, limit in INSTRUCTIONS_PER_BYTE_LIMITS.items():
        per_byte = instructions_per_byte(sets, s)
        results.append(("kep at most %g instructions a byte on %s" % (limit, s),
                        None if per_byte is None else per_byte <= limit,
                        "-" if per_byte is None else "%.1f" % per_byte))
    kep, nxd = instructions_per_byte(sets, "big"), instructions_per_byte(sets, "big", "kep-nxd")
    results.append(("kep -n -x -d at most %gx the instructions of kep on big" % NXD_INSTRUCTIONS_LIMIT,
                    None if not (kep and nxd) else nxd / kep <= NXD_INSTRUCTIONS_LIMIT,
                    "-" if not (kep and nxd) else "%.2fx" % (nxd / kep)))
    for s, once in FOURFOLD_SETS.items():
        four, one = instructions_per_byte(sets, s), instructions_per_byte(sets, once)
        ok = None if not (four and one) else four <= (1 + FOURFOLD_TOLERANCE) * one
        detail = "-" if ok is None else "%.1f against %.1f a byte: %+.0f%%" % (four, one, (four / one - 1) * 100)
        results.append(("%s: instructions a byte at most 10%% above %s's" % (s, once), ok, detail))
    return results


def tree_targets(sets, trees):
    """The targets of the whole trees, run with --no-limits."""
    results = []
    ones = [s for s in TREE_SETS if s in trees and "kep" in sets[s]]
    if not ones:
        return [("whole trees with --no-limits", None, "sets not run")]
    whole = [(s, sets[s]["kep"]) for s in ones]
    bad = ["%s: exit %s, %.2f MB out" % (s, r["rc"], num(r["out_bytes"]) / MB) for s, r in whole
           if r["rc"] != "0" or not num(r["out_bytes"]) or num(r["out_bytes"]) < num(r["bytes"])]
    results.append(("whole trees: status 0 and a full listing", not bad, "; ".join(bad) or ", ".join(ones)))

    worst = None
    for s in ones:
        t, f = num(sets[s]["kep"]["median_s"]), num(sets[s].get("floor", {}).get("median_s"))
        if t and f and (worst is None or t / f > worst[0]):
            worst = (t / f, s)
    results.append(("kep within 3x of the I/O floor on the whole trees",
                    None if worst is None else worst[0] <= TREE_FLOOR_LIMIT,
                    "-" if worst is None else "largest %.2fx (%s)" % worst))

    peaks = [(num(sets[s]["kep"]["rss_kb"]), s) for s in ones]
    peaks = [p for p in peaks if p[0] is not None]
    peak = max(peaks) if peaks else None
    results.append(("peak memory < 64 MB on the whole trees",
                    None if peak is None else peak[0] < TREE_MEMORY_LIMIT_KB,
                    "-" if peak is None else "%.2f MB (%s)" % (peak[0] / 1024, peak[1])))

    for s in ones:
        x4 = sets.get(s + "-x4", {}).get("kep")
        if x4 is None:
            results.append(("four times %s within 4.4x its time" % s, None, "set %s-x4 not run" % s))
            continue
        t1, t4 = num(sets[s]["kep"]["median_s"]), num(x4["median_s"])
        i1, i4 = num(sets[s]["kep"]["instructions"]), num(x4["instructions"])
        ok = None if not (t1 and t4) else t4 / t1 <= X4_LIMIT
        detail = "-" if ok is None else "%.2fx the time" % (t4 / t1)
        if i1 and i4:
            detail += ", %.2fx the instructions" % (i4 / i1)
        results.append(("four times %s within 4.4x its time" % s, ok, detail))
    return results


def profile(path, top=15, own_only=False):
    text = open(path).read()
    # Lines after the per-function header: "  1,234 (12.34%)  file:function [obj]"
    part = text.split("file:function", 1)[-1]
    pat = re.compile(r"^\s*([\d,]+)\s+\(\s*([\d.]+)%\)\s+(.*?)\s*$")
    total = re.search(r"^\s*([\d,]+)\s+(?:\(100.0%\)\s+)?PROGRAM TOTALS", text, re.M)
    if total:
        print("  total instructions: %s" % total.group(1))
    n = 0
    for ln in part.splitlines():
        m = pat.match(ln)
        if not m:
            continue
        if own_only and (not re.search(r"\[(.*/)?kep[^/\]]*\]$", m.group(3))
                         or re.search(r":(main|\(below main\)|run_main\(.*\)) ", m.group(3))):
            continue
        where = re.sub(r"\s*\[(.*/)?([^/\]]*)\]$", r"  [\2]", m.group(3))
        where = re.sub(r"^(\?\?\?|.*/)([^/:]*):", r"\2:", where)
        print("  %14s %6s%%  %s" % (m.group(1), m.group(2), where))
        n += 1
        if n >= top:
            break


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("--profile", "--profile-inclusive"):
        profile(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 15,
                own_only=sys.argv[1] == "--profile-inclusive")
    else:
        table(sys.argv[1])


if __name__ == "__main__":
    main()
