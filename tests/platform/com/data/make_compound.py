#!/usr/bin/env python3
"""Writes compound files (512- and 4096-byte sectors) and damaged copies.

Usage: make_compound.py OUTDIR. Stream payloads follow payload(size, salt);
the test computes the same bytes.
"""
import os
import struct
import sys

END, FREE, FATSECT, DIFSECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFFFF
CUTOFF, MINI = 4096, 64


def payload(size, salt):
    return bytes(((i * 31) + (i >> 8) + salt) & 0xFF for i in range(size))


class Node:
    def __init__(self, name, data=None, children=None):
        self.name, self.data, self.children = name, data, children
        self.left = self.right = self.child = NOSTREAM
        self.start, self.size, self.id = END, 0, 0


def order(name):
    return (len(name), name.upper())


def build_tree(nodes):
    """Balanced binary tree of siblings in directory order; returns the root id."""
    nodes = sorted(nodes, key=lambda n: order(n.name))
    if not nodes:
        return NOSTREAM
    mid = len(nodes) // 2
    nodes[mid].left = build_tree(nodes[:mid])
    nodes[mid].right = build_tree(nodes[mid + 1:])
    return nodes[mid].id


class Writer:
    def __init__(self, version, tree, min_fat=0):
        self.version, self.tree, self.min_fat = version, tree, min_fat
        self.ss = 512 if version == 3 else 4096
        self.difat_next = {}

    def layout(self):
        ss = self.ss
        root = Node("Root Entry", children=self.tree)
        entries = []

        def flatten(node):
            node.id = len(entries)
            entries.append(node)
            for c in node.children or []:
                flatten(c)
            if node.children is not None:
                node.child = build_tree(node.children)

        flatten(root)
        self.entries = entries
        # Mini stream and regular streams.
        mini, minifat, regular = bytearray(), [], []
        for e in entries:
            if e.data is None:
                continue
            e.size = len(e.data)
            if e.size == 0:
                continue
            if e.size < CUTOFF:
                n = (e.size + MINI - 1) // MINI
                e.start = len(mini) // MINI
                minifat += [e.start + i + 1 for i in range(n - 1)] + [END]
                mini += e.data + bytes(n * MINI - e.size)
            else:
                regular.append(e)
        self.sectors, fat = [], []

        def put(data):
            n = (len(data) + ss - 1) // ss
            first = len(self.sectors)
            for i in range(n):
                self.sectors.append(bytes(data[i * ss:(i + 1) * ss]).ljust(ss, b"\0"))
                fat.append(first + i + 1 if i + 1 < n else END)
            return first if n else END

        for e in regular:
            e.start = put(e.data)
        root.start, root.size = put(mini), len(mini)
        per = ss // 4
        self.minifat = minifat
        mf = b"".join(struct.pack("<I", v) for v in minifat)
        self.minifat_start = put(mf) if minifat else END
        self.minifat_count = (len(mf) + ss - 1) // ss
        self.dir_start = len(self.sectors)
        self.dir_count = (len(entries) * 128 + ss - 1) // ss
        for i in range(self.dir_count):
            self.sectors.append(None)
            fat.append(self.dir_start + i + 1 if i + 1 < self.dir_count else END)
        # FAT and DIFAT sectors go last; grow until they cover every sector.
        nfat, ndifat = max(1, self.min_fat), 0
        while True:
            ndifat = 0 if nfat <= 109 else (nfat - 109 + per - 2) // (per - 1)
            total = len(self.sectors) + nfat + ndifat
            if nfat * per >= total and nfat >= self.min_fat:
                break
            nfat += 1
        self.fat_ids = list(range(len(self.sectors), len(self.sectors) + nfat))
        self.difat_ids = list(range(self.fat_ids[-1] + 1, self.fat_ids[-1] + 1 + ndifat))
        fat += [FATSECT] * nfat + [DIFSECT] * ndifat
        self.fat = fat + [FREE] * (nfat * per - len(fat))

    def serialize(self):
        ss, per = self.ss, self.ss // 4
        d = bytearray()
        for e in self.entries:
            name = e.name.encode("utf-16-le")
            kind = 5 if e.id == 0 else (1 if e.children is not None else 2)
            size = e.size if e.id == 0 or e.data is not None else 0
            d += name.ljust(64, b"\0") + struct.pack("<HBB", len(name) + 2, kind, 1)
            d += struct.pack("<III", e.left, e.right, e.child) + bytes(16) + struct.pack("<I", 0) + bytes(16)
            d += struct.pack("<IQ", e.start, size)
        while len(d) < self.dir_count * ss:
            d += bytes(68) + struct.pack("<III", NOSTREAM, NOSTREAM, NOSTREAM) + bytes(48)
        for i in range(self.dir_count):
            self.sectors[self.dir_start + i] = bytes(d[i * ss:(i + 1) * ss])
        fatb = b"".join(struct.pack("<I", v) for v in self.fat)
        body = [fatb[i * ss:(i + 1) * ss] for i in range(len(self.fat_ids))]
        rest = self.fat_ids[109:]
        for k, sid in enumerate(self.difat_ids):
            chunk = rest[k * (per - 1):(k + 1) * (per - 1)]
            chunk += [FREE] * (per - 1 - len(chunk))
            nxt = self.difat_ids[k + 1] if k + 1 < len(self.difat_ids) else END
            nxt = self.difat_next.get(k, nxt)
            body.append(b"".join(struct.pack("<I", v) for v in chunk + [nxt]))
        head = bytearray(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(16))
        head += struct.pack("<HHHHH", 0x3E, self.version, 0xFFFE, 9 if self.version == 3 else 12, 6) + bytes(6)
        head += struct.pack("<IIIIIIIII", self.dir_count if self.version == 4 else 0, len(self.fat_ids),
                            self.dir_start, 0, CUTOFF, self.minifat_start, self.minifat_count,
                            self.difat_ids[0] if self.difat_ids else END, len(self.difat_ids))
        ids = self.fat_ids[:109] + [FREE] * (109 - min(109, len(self.fat_ids)))
        head += b"".join(struct.pack("<I", v) for v in ids)
        assert len(head) == 512
        head = bytes(head).ljust(ss, b"\0")
        return head + b"".join(s for s in self.sectors[:self.fat_ids[0]]) + b"".join(body)


def sample_tree():
    streams = [Node(n, payload(s, salt)) for n, s, salt in
               [("WordDocument", 70000, 1), ("1Table", 4095, 2), ("Data", 4096, 3), ("\x01CompObj", 100, 4),
                ("Empty", 0, 5)]]
    siblings = [Node("S%02d" % i, payload(17 * i + 1, 40 + i)) for i in range(20)]
    inner = Node("Inner", children=[Node("Deep", payload(5000, 7)), Node("Tiny", payload(1, 8))])
    pool = Node("ObjectPool", children=[Node("_1234", children=[Node("Contents", payload(300, 6)), inner])])
    return streams + siblings + [pool]


def find(writer, name):
    return next(e for e in writer.entries if e.name == name)


def fat_sectors_of(writer, start):
    out = [start]
    while writer.fat[out[-1]] != END:
        out.append(writer.fat[out[-1]])
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def write(name, version, tamper=None, min_fat=0, cut=None):
        w = Writer(version, sample_tree(), min_fat)
        w.layout()
        if tamper:
            tamper(w)
        data = w.serialize()
        if cut is not None:
            data = data[:cut(data)]
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    for v in (3, 4):
        write("good_v%d.cfb" % v, v)

        def fat_cycle(w):
            s = fat_sectors_of(w, find(w, "WordDocument").start)
            w.fat[s[3]] = s[1]
        write("fat_cycle_v%d.cfb" % v, v, fat_cycle)

        def fat_range(w):
            w.fat[find(w, "Deep").start] = 0x00FFFFF0
        write("fat_range_v%d.cfb" % v, v, fat_range)

        def start_range(w):
            find(w, "Data").start = 0x00FFFFF0
        write("start_range_v%d.cfb" % v, v, start_range)

        def mini_cycle(w):
            first = find(w, "1Table").start
            w.minifat[first + 5] = first + 2
            mf = w.minifat
            # Re-lay the mini-FAT bytes with the loop in place.
            w.sectors[w.minifat_start] = b"".join(struct.pack("<I", x) for x in mf)[:w.ss].ljust(w.ss, b"\0")
        write("mini_cycle_v%d.cfb" % v, v, mini_cycle)

        def dir_cycle(w):
            w.fat[w.dir_start + w.dir_count - 1] = w.dir_start
        write("dir_cycle_v%d.cfb" % v, v, dir_cycle)

        def size_past_file(w):
            find(w, "Data").size = 0x7FFFFFF0
        write("size_past_file_v%d.cfb" % v, v, size_past_file)

        def tree_loop(w):
            for e in w.entries[1:]:
                if e.left == NOSTREAM:
                    e.left = e.id
                if e.right == NOSTREAM:
                    e.right = e.id
        write("tree_loop_v%d.cfb" % v, v, tree_loop)

        def link_range(w):
            w.entries[0].child = 5000
        write("link_range_v%d.cfb" % v, v, link_range)

        write("truncated_v%d.cfb" % v, v, cut=lambda d: len(d) // 2)
        write("short_header_v%d.cfb" % v, v, cut=lambda d: 300)

    # A FAT larger than the header's 109 entries: the rest through DIFAT sectors.
    write("difat_v3.cfb", 3, min_fat=240)

    def difat_cycle(w):
        w.difat_next[0] = w.difat_ids[0]
    write("difat_cycle_v3.cfb", 3, difat_cycle, min_fat=240)

    with open(os.path.join(out, "plain.txt"), "wb") as f:
        f.write(b"not a compound file at all, just text\n" * 20)


if __name__ == "__main__":
    main()
