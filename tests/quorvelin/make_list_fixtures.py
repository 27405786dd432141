#!/usr/bin/env python3
"""Makes the archives the list window's GUI test opens, with the tools
people use (zip, bsdtar, 7zz), into the folder given. The Windows test
binary reads them under Wine through Z:. With "many" as the second
argument it makes only many.zip: half a million empty members, written
directly (no tool makes that many quickly)."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def write(root, rel, size):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        # Repeating text, so the packed sizes differ from the sizes.
        f.write((b"quorvelin list fixture " * (size // 23 + 1))[:size])


def run(args, cwd, env=None):
    subprocess.run(args, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)


def write_many(path, count):
    """A ZIP of count empty stored members f000000.txt...: local headers,
    the central directory, and the ZIP64 end records the count needs."""
    dos_time, dos_date = 0, (2024 - 1980) << 9 | 1 << 5 | 1
    local, central = [], []
    offset = 0
    for i in range(count):
        name = b"f%06d.txt" % i
        local.append(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, dos_time, dos_date, 0, 0, 0, len(name), 0)
                     + name)
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, dos_time, dos_date, 0, 0, 0,
                                   len(name), 0, 0, 0, 0, 0, offset) + name)
        offset += 30 + len(name)
    body = b"".join(local)
    directory = b"".join(central)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(directory), len(body))
    locator = struct.pack("<IIQI", 0x07064B50, 0, len(body) + len(directory), 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, len(directory), len(body), 0)
    with open(path + ".part", "wb") as f:
        f.write(body + directory + end64 + locator + end)
    os.replace(path + ".part", path)


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    if len(sys.argv) > 2 and sys.argv[2] == "many":
        write_many(os.path.join(out, "many.zip"), 500000)
        return
    work = tempfile.mkdtemp(prefix="qv-list-fixtures-")
    try:
        # Two folders, nested ones, and top files of three sizes.
        tree = os.path.join(work, "tree")
        for rel, size in [("docs/readme.txt", 120), ("docs/guide/intro.txt", 800), ("src/main.c", 60),
                          ("src/util/strings.c", 400), ("a.txt", 10), ("m.log", 300), ("big.bin", 5000)]:
            write(tree, rel, size)
        target = os.path.join(out, "tree.zip")
        if os.path.exists(target):
            os.remove(target)
        run(["zip", "-q", "-r", "-X", target, "docs", "src", "a.txt", "m.log", "big.bin"], tree)

        # Korean names stored in CP949, without the UTF-8 flag.
        korean = os.path.join(work, "korean")
        for rel, size in [("문서/보고서.txt", 700), ("문서/회의록.txt", 300), ("사진/여름/바다.jpg", 2000),
                          ("가나다.txt", 40), ("한글.txt", 90), ("마바사.txt", 15)]:
            write(korean, rel, size)
        env = dict(os.environ, LC_ALL="C.UTF-8")
        target = os.path.join(out, "cp949.zip")
        if os.path.exists(target):
            os.remove(target)
        run(["bsdtar", "--format", "zip", "--options", "zip:hdrcharset=CP949", "-cf", target,
             "문서", "사진", "가나다.txt", "한글.txt", "마바사.txt"], korean, env)

        # Names encrypted too: the list asks for the password before it opens.
        secret = os.path.join(work, "secret")
        write(secret, "비밀/계획.txt", 200)
        target = os.path.join(out, "secret.7z")
        if os.path.exists(target):
            os.remove(target)
        run(["7zz", "a", "-bd", "-mhe=on", "-pright", target, "비밀"], secret, env)

        # Names readable, members under AES: the list asks before an action.
        locked = os.path.join(work, "locked")
        for rel, size in [("a.txt", 100), ("b.txt", 200), ("c.txt", 300)]:
            write(locked, rel, size)
        target = os.path.join(out, "aes.zip")
        if os.path.exists(target):
            os.remove(target)
        run(["7zz", "a", "-bd", "-tzip", "-mem=AES256", "-pright", target, "a.txt", "b.txt", "c.txt"], locked)

        with open(os.path.join(out, "not-an-archive.txt"), "w") as f:
            f.write("plain text, no archive at all\n")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
