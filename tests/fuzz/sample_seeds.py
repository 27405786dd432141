#!/usr/bin/env python3
"""Writes extra seed inputs for long fuzzing runs from the sample archives that
set-up fetched (other projects' test files in the sample cache) and the team's
shared test data: every archive of a kind a target reads, put in the shape that
target expects (its option byte first; an ISO image from sector 16 on). The
smoke runs in CTest use only make_seeds.py's small seeds; these are for
scripts/fuzz.sh.

Usage: sample_seeds.py OUT_DIR  (writes OUT_DIR/<target>/<seed>)
"""
import binascii
import hashlib
import os
import sys

MAX_SEED = 1 << 20  # larger inputs only slow the runs down

# The file name endings each archive target reads, and the option bytes its
# seeds start with (several give the same archive to different roads).
KINDS = {
    "zip_fuzz": ((".zip", ".jar", ".zipx", ".docx", ".xlsx"), (b"\x00", b"\x01")),
    "tar_fuzz": ((".tar", ".tgz", ".tbz", ".tbz2", ".txz", ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst",
                  ".tar.lz4", ".tar.br", ".gz", ".bz2", ".xz", ".zst", ".lz4", ".br"), None),
    "sevenz_fuzz": ((".7z",), (b"\x00", b"\x01", b"\x04")),
    "rar_fuzz": ((".rar",), (b"\x00", b"\x02", b"\x04")),
    "rar5_fuzz": ((".rar",), (b"\x00", b"\x02", b"\x04")),
    "cab_fuzz": ((".cab",), (b"\x00", b"\x08")),
    "iso_fuzz": ((".iso", ".img"), None),
    "detect_fuzz": (None, (b"\x00\x00", b"\x01\x00", b"\x02\x00", b"\x80\x00")),
}

# tar_fuzz's first byte: bit 0 plain tar (0) or a stream (1) whose format is
# in bits 1-3, in the order of its table (gzip, zstd, bzip2, xz, lz4,
# brotli, tar.gz, tar.zst). Longer endings first.
TAR_STREAMS = {".tar.gz": 6, ".tgz": 6, ".tar.zst": 7, ".gz": 0, ".zst": 1, ".bz2": 2, ".tbz": 2, ".tbz2": 2,
               ".xz": 3, ".txz": 3, ".lz4": 4, ".br": 5}

RAR4_SIG = b"Rar!\x1a\x07\x00"
RAR5_SIG = b"Rar!\x1a\x07\x01\x00"


def read_sample(path):
    """The archive's bytes; libarchive keeps its test files uuencoded."""
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".uu"):
        lines = data.splitlines()
        body = []
        for line in lines[1:]:
            if not line.strip() or line.strip() == b"end":
                break
            try:
                body.append(binascii.a2b_uu(line))
            except binascii.Error:
                return None
        data = b"".join(body)
    return data


def archive_name(path):
    name = os.path.basename(path).lower()
    return name[:-3] if name.endswith(".uu") else name


def tar_option(name):
    for ending, kind in TAR_STREAMS.items():
        if name.endswith(ending):
            return bytes([1 | kind << 1])
    return b"\x00"


def seeds_for(target, name, data):
    endings, options = KINDS[target]
    if endings is not None and not name.endswith(endings):
        return
    if target == "tar_fuzz":
        yield tar_option(name) + data
    elif target == "iso_fuzz":
        if len(data) > 32768:
            yield data[32768:]
    elif target in ("rar_fuzz", "rar5_fuzz"):
        sig = RAR4_SIG if target == "rar_fuzz" else RAR5_SIG
        at = data.find(sig)
        if at >= 0:
            for o in options:
                yield o + data[at + len(sig):]
    else:
        for o in options:
            yield o + data


def sample_files(roots):
    for root in roots:
        for folder, _, files in os.walk(root):
            for f in files:
                path = os.path.join(folder, f)
                if os.path.isfile(path) and not os.path.islink(path):
                    yield path


def main():
    out = sys.argv[1]
    cache = os.environ.get("QV_CACHE", os.path.expanduser("~/.cache/quorvelin"))
    here = os.path.dirname(os.path.abspath(__file__))
    roots = [os.path.join(cache, "samples")]
    for candidate in (os.environ.get("QV_TESTDATA_DIR", ""), os.path.join(here, "..", "..", "..", "shared", "testdata")):
        if candidate and os.path.isdir(candidate):
            roots.append(candidate)
            break
    known = tuple(e for target, (endings, _) in KINDS.items() if endings for e in endings)
    counts = {}
    for path in sample_files(roots):
        name = archive_name(path)
        if not name.endswith(known):
            continue
        if os.path.getsize(path) > 4 * MAX_SEED:
            continue
        data = read_sample(path)
        if not data or len(data) > MAX_SEED:
            continue
        for target in KINDS:
            for seed in seeds_for(target, name, data):
                folder = os.path.join(out, target)
                os.makedirs(folder, exist_ok=True)
                digest = hashlib.sha1(seed).hexdigest()[:16]
                with open(os.path.join(folder, digest), "wb") as f:
                    f.write(seed)
                counts[target] = counts.get(target, 0) + 1
    for target in sorted(counts):
        print(f"sample seeds: {target}: {counts[target]}", file=sys.stderr)


if __name__ == "__main__":
    main()
