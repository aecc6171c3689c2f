#!/usr/bin/env python3
"""Builds the deterministic benchmark tree and the list of paths the search must find.

usage: gen_tree.py TREE_DIR EXPECTED_FILE [--dirs N] [--files N] [--variant N]

The tree holds about 20 000 folders and 180 000 other entries (depth up to about 40, mean about 9):
ordinary names, a few per cent matching the eight masks, near misses, dot-files, folders named
like x.tmp, read-only files, links (dangling ones and loops), a FIFO, a socket, names with a
backslash, a newline, non-ASCII and non-UTF-8 bytes. EXPECTED_FILE receives, NUL-separated, the
Linux paths that a search with all eight masks must list (one per mask matched, so an entry that
matches two masks stands twice). The matcher below is written from the documented wildcard rules,
independently of the program's own, so the benchmark cross-checks it.

A stamp file in TREE_DIR records the parameters; an identical tree is not built twice.
"""
import argparse
import os
import random
import shutil
import socket
import stat
import sys

MASKS = ["*.bak", "*.old", "*.tmp", "*.~~*", "*.chk", "*._mp", "*.??~", "*.---"]
VERSION = "kelvane-bench-tree 4"


def chars(name):
    """The characters of a name: UTF-8 sequences decoded, every invalid byte one character."""
    out = []
    i = 0
    n = len(name)
    while i < n:
        b = name[i]
        length = 1 if b < 0x80 else 2 if 0xC2 <= b <= 0xDF else 3 if 0xE0 <= b <= 0xEF else 4 if 0xF0 <= b <= 0xF4 else 0
        if length > 1 and i + length <= n:
            try:
                out.append(name[i:i + length].decode("utf-8"))
                i += length
                continue
            except UnicodeDecodeError:
                pass
        if length == 1:
            out.append(chr(b))
        else:
            out.append(("invalid", b))
        i += 1
    return out


def fold(c):
    if isinstance(c, tuple):
        return c
    u = c.upper()
    return u if len(u) == 1 else c


def wildcard_match(pattern, name):
    """Long-name wildcard rules: * any run; ? one character, or nothing at a dot or the end;
    a dot before * or ? matches a dot or the end; a pattern ending in a dot matches dotless names."""
    p = list(pattern)
    last = p[-1] if p else ""
    if last.isascii() and last not in "*?." and name and name[-1] < 0x80 and chr(name[-1]).upper() != last.upper():
        return False   # the pattern's last literal must take the name's last character
    if p and p[-1] == "." and len(p) > 1:
        if b"." in name:
            return False
        p = p[:-1]
    s = [fold(c) for c in chars(name)]
    memo = {}

    def m(pi, si):
        key = (pi, si)
        if key in memo:
            return memo[key]
        if pi == len(p):
            r = si == len(s)
        else:
            c = p[pi]
            if c == "*":
                r = any(m(pi + 1, k) for k in range(si, len(s) + 1))
            elif c == "?":
                if si == len(s) or s[si] == ".":
                    r = m(pi + 1, si)
                else:
                    r = m(pi + 1, si + 1)
            elif c == "." and pi + 1 < len(p) and p[pi + 1] in "*?":
                r = (si < len(s) and s[si] == "." and m(pi + 1, si + 1)) or (si == len(s) and m(pi + 1, si))
            else:
                r = si < len(s) and s[si] == fold(c) and m(pi + 1, si + 1)
        memo[key] = r
        return r

    return m(0, 0)


WORDS = ["report", "data", "image", "notes", "build", "cache", "index", "main", "util", "test",
         "photo", "backup", "draft", "config", "readme", "log", "module", "page", "item", "core",
         "Alpha", "BETA", "gamma", "Delta", "_priv", "-dash", "z9", "a b", "tmp", "old", "bak"]
EXTS = ["txt", "c", "h", "cpp", "py", "json", "png", "jpg", "md", "html", "css", "js", "o", "so",
        "log", "xml", "csv", "pdf", "gz", "tar", "TXT", "Md", ""]
MATCH_EXTS = ["bak", "BAK", "Bak", "old", "OLD", "tmp", "Tmp", "TMP", "~~", "~~1", "~~~", "~~x",
              "chk", "CHK", "_mp", "_MP", "ab~", "x1~", "é~~", "---", "tar.bak", "b.old"]
NEAR_EXTS = ["bak1", "ba", "bakk", "bak.txt", "tmpl", "tmp_", "oldx", "~", "a~", "~x~", "--",
             "----", "_m", "chkx", "abc~", "ol", "t mp"]
ODD_NAMES = [b"caf\xc3\xa9.bak", b"\xd0\x94\xd0\xbe\xd0\xba.tmp", b"\xd0\xa2\xd0\x9c\xd0\xa0.\xd0\xa2\xd0\x9c\xd0\xa0",
             b"bad\xff\xfe.old", b"x.\xff\xfe~", b"lat1\xe9.chk", b"new\nline.tmp", b"tab\there._mp",
             b" lead.bak", b"trail .old", b"-rf.tmp", b".bak", b".hidden.tmp", b"..tmp", b"x..bak",
             b"UPPER.BAK", b"upper.bak", b"_x.bak", b"Z.bak", b"a\\b.bak", b"\xe2\x80\x8bzw.tmp",
             b"\xc4\xb1i.chk", b"emoji\xf0\x9f\x98\x80.bak", b"x.\xc3\xa9\xc3\xa9~"]


def build(args):
    rng = random.Random(args.variant)
    root = os.fsencode(args.tree)
    # The folder tree: a random recursive tree (each new folder under a folder chosen at random)
    # plus a few deep chains.
    dirs = [(b"", 0)]            # (relative path, depth)
    names_in = {b"": set()}
    kinds = []                   # (relative path, kind): kind in f, d, l, p, s, r (read-only file)

    def fresh(parent, name):
        used = names_in[parent]
        base = name
        k = 1
        while name in used:
            stem, dot, ext = base.rpartition(b".")
            name = (stem + b"_%d." % k + ext) if dot and stem else base + b"_%d" % k
            k += 1
        used.add(name)
        return name

    def add_dir(parent_index, name):
        parent, depth = dirs[parent_index]
        name = fresh(parent, name)
        rel = parent + b"/" + name if parent else name
        dirs.append((rel, depth + 1))
        names_in[rel] = set()
        kinds.append((rel, "d"))
        return len(dirs) - 1

    def dir_name(i):
        r = rng.random()
        if r < 0.03:
            return ("." + rng.choice(WORDS)).encode()
        if r < 0.045:
            return (rng.choice(WORDS) + "." + rng.choice(["tmp", "TMP", "bak", "old", "~~d", "chk"])).encode()
        if r < 0.05:
            return rng.choice([b"\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0", b"caf\xc3\xa9", b"dir\xff", b"sp ace", b"-x"])
        return (rng.choice(WORDS) + "%d" % i).encode()

    chain_starts = set(rng.sample(range(1, args.dirs // 4), 3))
    i = 1
    while len(dirs) < args.dirs:
        # Parents from the older part of the tree keep the mean depth near 9.
        parent = rng.randrange(len(dirs)) if rng.random() < 0.9 else rng.randrange(max(1, len(dirs) // 3))
        idx = add_dir(parent, dir_name(i))
        if i in chain_starts:
            for level in range(40 - dirs[idx][1]):
                idx = add_dir(idx, b"deep%d" % level)
        i += 1
    # A folder holding a backslash cannot be named, so nothing below it is listed.
    hidden_from_search = set()
    bs = add_dir(rng.randrange(len(dirs)), b"back\\slash")
    hidden_from_search.add(dirs[bs][0])
    kinds.append((dirs[bs][0] + b"/inside.bak", "f"))
    names_in[dirs[bs][0]].add(b"inside.bak")

    def file_name(j):
        r = rng.random()
        if r < 0.028:
            stem = rng.choice(WORDS) if rng.random() < 0.8 else ""
            return (stem + "." + rng.choice(MATCH_EXTS)).encode()
        if r < 0.04:
            return (rng.choice(WORDS) + "." + rng.choice(NEAR_EXTS)).encode()
        if r < 0.06:
            return ("." + rng.choice(WORDS) + "%d" % j).encode()
        ext = rng.choice(EXTS)
        return (rng.choice(WORDS) + "%d" % j + ("." + ext if ext else "")).encode()

    for j in range(args.files):
        d = rng.randrange(len(dirs))
        parent = dirs[d][0]
        name = fresh(parent, file_name(j))
        rel = parent + b"/" + name if parent else name
        r = rng.random()
        kinds.append((rel, "r" if r < 0.01 else "f"))
    for k, name in enumerate(ODD_NAMES):
        parent = dirs[rng.randrange(len(dirs))][0] if k % 2 else b""
        name = fresh(parent, name)
        kinds.append((parent + b"/" + name if parent else name, "f"))
    # Links: to files, to folders, dangling, loops; some with names that match a mask.
    for k in range(1500):
        parent = dirs[rng.randrange(len(dirs))][0]
        name = fresh(parent, rng.choice([b"link%d" % k, b"ln%d.bak" % k, b"ln%d.tmp" % k, b"loop%d" % k]))
        target = rng.choice([b".", b"..", b"../..", b"/", b"missing.bak", b"/etc", b"."])
        kinds.append((parent + b"/" + name if parent else name, "l:" + target.decode()))
    for k, (name, kind) in enumerate([(b"pipe.tmp", "p"), (b"fifo.bak", "p"), (b"sock.tmp", "s")]):
        parent = dirs[rng.randrange(len(dirs))][0]
        name = fresh(parent, name)
        kinds.append((parent + b"/" + name if parent else name, kind))

    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    for rel, kind in kinds:
        path = root + b"/" + rel
        if kind == "d":
            os.mkdir(path)
        elif kind in ("f", "r"):
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444 if kind == "r" else 0o644)
            os.close(fd)
        elif kind.startswith("l:"):
            os.symlink(kind[2:].encode(), path)
        elif kind == "p":
            os.mkfifo(path)
        elif kind == "s":
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            here = os.getcwd()
            os.chdir(os.path.dirname(path))
            try:
                s.bind(os.path.basename(path))
            finally:
                os.chdir(here)
                s.close()

    # The expected rows: per mask in table order, every file or folder whose name matches, unless
    # it (or a folder above it) holds a backslash.
    listable = []
    for rel, kind in kinds:
        if kind not in ("f", "r", "d"):
            continue
        if b"\\" in rel or any(rel.startswith(h + b"/") for h in hidden_from_search):
            continue
        listable.append(rel)
    expected = []
    for mask in MASKS:
        for rel in listable:
            if wildcard_match(mask, rel.rpartition(b"/")[2]):
                expected.append(root + b"/" + rel)
    with open(args.expected, "wb") as f:
        for p in expected:
            f.write(p + b"\0")
    depths = [d for _, d in dirs[1:]]
    stats = "folders %d, entries %d, depth max %d mean %.1f, expected rows %d" % (
        len(dirs) - 1, len(kinds), max(depths), sum(depths) / len(depths), len(expected))
    with open(os.path.join(args.tree, ".kelvane-bench-stamp"), "w") as f:
        f.write(stamp(args) + "\n" + stats + "\n")
    print(stats)


def stamp(args):
    return "%s variant=%d dirs=%d files=%d" % (VERSION, args.variant, args.dirs, args.files)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tree")
    ap.add_argument("expected")
    ap.add_argument("--dirs", type=int, default=20000)
    ap.add_argument("--files", type=int, default=178000)
    ap.add_argument("--variant", type=int, default=20261215)
    ap.add_argument("--self-test", action="store_true")
    args = ap.parse_args()
    if args.self_test:
        cases = [("*.??~", b"x.ab~", True), ("*.??~", b"x.a~", False), ("*.??~", b"x.\xc3\xa9a~", True),
                 ("*.~~*", b"x.~~", True), ("*.bak", b".bak", True), ("*.bak", b"x.bak1", False),
                 ("*.tmp", b"X.TMP", True), ("*.??~", b"x.\xff\xfe~", True), ("*.bak", b"x.tar.bak", True),
                 ("*.*", b"README", True), ("x.??", b"x", True), ("a?b", b"a.b", False), ("a?", b"a", True)]
        bad = [(p, n) for p, n, want in cases if wildcard_match(p, n) != want]
        print("self-test", "failed: %r" % bad if bad else "passed")
        sys.exit(1 if bad else 0)
    stamp_file = os.path.join(args.tree, ".kelvane-bench-stamp")
    if os.path.exists(stamp_file) and os.path.exists(args.expected):
        with open(stamp_file) as f:
            lines = f.read().splitlines()
        if lines and lines[0] == stamp(args):
            print("tree up to date:", lines[1] if len(lines) > 1 else "")
            return
    build(args)


if __name__ == "__main__":
    main()
