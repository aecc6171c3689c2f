#!/usr/bin/env python3
"""Builds the flat deletion tree: FOLDERS folders of FILES empty files each, every file named
*.tmp, so that a search with only *.tmp ticked lists every one of them; with --every N only every
Nth file is *.tmp and the others *.dat, which no mask matches.

usage: gen_flat_tree.py TREE_DIR [--folders N] [--files N] [--every N]   (defaults 1000 x 1000, 1)

TREE_DIR must not exist yet. Folders are d0000, d0001, ...; files f0000000.tmp, ... numbered
across the tree. One os.open/os.close pair per file, relative to the folder's descriptor, so a
million files take seconds, not minutes.
"""
import argparse
import os
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tree")
    ap.add_argument("--folders", type=int, default=1000)
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--every", type=int, default=1)
    args = ap.parse_args()
    if os.path.lexists(args.tree):
        sys.exit(f"{args.tree} exists")
    os.makedirs(args.tree)
    root = os.open(args.tree, os.O_RDONLY | os.O_DIRECTORY)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    n = 0
    try:
        for d in range(args.folders):
            name = f"d{d:04d}"
            os.mkdir(name, 0o755, dir_fd=root)
            folder = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=root)
            try:
                for _ in range(args.files):
                    ext = "tmp" if n % args.every == 0 else "dat"
                    os.close(os.open(f"f{n:07d}.{ext}", flags, 0o644, dir_fd=folder))
                    n += 1
            finally:
                os.close(folder)
    finally:
        os.close(root)
    print(f"{args.tree}: {args.folders} folders, {n} files", file=sys.stderr)


if __name__ == "__main__":
    main()
