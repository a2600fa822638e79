#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_format: every golden input under every read/write mode, and a
few files of the shared RPL corpus under the plain-text modes. With --roundtrip, for
fuzz_roundtrip instead: every golden input and the corpus files in every form.

usage: make_seeds.py [--roundtrip] OUT_DIR [SHARED_CORPUS_FILES_DIR [COUNT]]
"""
import hashlib
import pathlib
import sys

READ_WRITE_MODES = 78  # entries of READ_WRITE_MODES in fuzz_format.cpp
LAYOUT_OPTIONS = 30    # entries of LAYOUT_OPTIONS
ROUNDTRIP_FORMS = 14   # entries of FORMS in fuzz_roundtrip.cpp
ROUNDTRIP_LAYOUTS = 14 # entries of LAYOUT_OPTIONS there

def write(out, prefix, body):
    data = bytes(prefix) + body
    (out / hashlib.sha1(data).hexdigest()).write_bytes(data)

def main():
    global READ_WRITE_MODES, LAYOUT_OPTIONS
    roundtrip = len(sys.argv) > 1 and sys.argv[1] == "--roundtrip"
    if roundtrip:
        del sys.argv[1]
        READ_WRITE_MODES, LAYOUT_OPTIONS = ROUNDTRIP_FORMS, ROUNDTRIP_LAYOUTS
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    golden = pathlib.Path(__file__).resolve().parent.parent / "tests" / "golden"
    for n, case in enumerate(sorted(golden.iterdir())):
        body = (case / "input").read_bytes()
        for mode in range(READ_WRITE_MODES):
            write(out, (mode, (n + mode) % LAYOUT_OPTIONS), body)
    if len(sys.argv) > 2:
        count = int(sys.argv[3]) if len(sys.argv) > 3 else 12
        files = sorted(p for p in pathlib.Path(sys.argv[2]).iterdir() if p.stat().st_size < 16384)
        step = max(1, len(files) // count)
        for n, path in enumerate(files[::step][:count]):
            body = path.read_bytes()
            for mode in range(READ_WRITE_MODES) if roundtrip else (0, 1, 8):
                write(out, (mode, 0), body)
                write(out, (mode, n % LAYOUT_OPTIONS), body)

main()
