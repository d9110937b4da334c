"""Shared pieces of the benchmark's input generators.

Both generators must give byte-identical output on every run and every
Python 3 version, so they use their own small random source rather than the
standard library's.
"""


class Lcg:
    """64-bit linear congruential generator (Knuth's MMIX constants)."""

    def __init__(self, seed):
        self.state = (seed * 2862933555777941757 + 3037000493) & (2**64 - 1)

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)
        return self.state >> 33

    def below(self, n):
        return self.next() % n

    def pick(self, seq):
        return seq[self.below(len(seq))]

    def chance(self, percent):
        return self.below(100) < percent


# Names that no input defines: calls to them are recorded but never linked.
LIBRARY_CALLS = [
    "memcpy", "memset", "strlen", "strcmp", "printf", "fprintf", "malloc",
    "free", "kmalloc", "kfree", "spin_lock", "spin_unlock", "mark_dirty",
    "brelse", "sb_bread", "le32_to_cpu", "cpu_to_le16", "get_block",
]

WORDS = [
    "block", "inode", "count", "group", "offset", "bitmap", "super", "entry",
    "cluster", "sector", "buffer", "dir", "name", "len", "flags", "mode",
    "index", "page", "extent", "tree", "node", "leaf", "key", "size",
]


def ident(rng, parts=2):
    return "_".join(rng.pick(WORDS) for _ in range(parts))
