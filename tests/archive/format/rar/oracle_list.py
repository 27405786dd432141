#!/usr/bin/python3
"""Listings of the RAR archives in a folder by two other readers, one line
per member: python3-rarfile and `lsar -j`. Run with TZ=UTC.

Each line: reader, file, name, size, is-dir, modification time, host,
mode/attributes, link target (tab-separated); or reader, file, "!error".
Stored members also get a line: reader "sha256", file, name, the SHA-256 of
the content rarfile reads itself.
"""
import hashlib
import json
import os
import subprocess
import sys

import rarfile


def clean(name):
    name = name.replace("\\", "/")
    return name[:-1] if name.endswith("/") else name


def by_rarfile(path, out):
    try:
        infos = rarfile.RarFile(path).infolist()
    except Exception:
        out.append(["rarfile", os.path.basename(path), "!error"])
        return
    for i in infos:
        t = "%04d-%02d-%02d %02d:%02d:%02d" % tuple(i.date_time)
        redir = getattr(i, "file_redir", None)
        link = redir[2] if redir and redir[0] in (1, 2) else ""
        out.append(["rarfile", os.path.basename(path), clean(i.filename), str(0 if i.isdir() else i.file_size),
                    "1" if i.isdir() else "0", t, str(i.host_os), str(i.mode), link])
        if not i.isdir() and i.compress_type == rarfile.RAR_M0 and not i.needs_password() and not link:
            try:
                data = rarfile.RarFile(path).read(i)
            except Exception:
                continue
            out.append(["sha256", os.path.basename(path), clean(i.filename), hashlib.sha256(data).hexdigest()])


def by_lsar(path, out):
    run = subprocess.run(["lsar", "-j", path], capture_output=True)
    try:
        data = json.loads(run.stdout)
    except Exception:
        data = {}
    if "lsarContents" not in data or data.get("lsarError"):
        out.append(["lsar", os.path.basename(path), "!error"])
        return
    for e in data["lsarContents"]:
        is_dir = bool(e.get("XADIsDirectory"))
        out.append(["lsar", os.path.basename(path), clean(e.get("XADFileName", "")),
                    str(0 if is_dir else e.get("XADFileSize", 0)), "1" if is_dir else "0",
                    e.get("XADLastModificationDate", "")[:19], "", "", e.get("XADLinkDestination", "")])


def main():
    folder = sys.argv[1]
    out = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".rar") or name.endswith(".exe"):
            path = os.path.join(folder, name)
            by_rarfile(path, out)
            by_lsar(path, out)
    for row in out:
        print("\t".join(row))


if __name__ == "__main__":
    main()
