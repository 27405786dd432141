"""ISO images and cabinets cut short, as a partial download leaves them, and
ISO images with a file or a folder record pointing where it must not.

qvl keeps every member whose data the archive holds whole: l lists what was
read and exits 5, t exits 5, x writes the whole members, byte for byte, and
exits 1 (5 under --on-error=abort); a member whose data is not whole fails
and is never written. No cut archive passes as sound. Where 7zz is installed,
qvl keeps at least the members it keeps.

Each row of ROWS is a recipe: how the archive is made (by outside tools, at
test time), its members, where it is cut, and which members lie wholly
before a cut (told from the archive's own layout, not by qvl)."""
import os
import random
import shutil
import struct
import subprocess

import pytest

from conftest import sh, tool
from jsonl import as_dict, records

DAMAGED = "archive: 손상된 아카이브: "


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def text(size, seed):
    """Half text, half noise: deflate packs it to about two thirds."""
    r = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += f"line {len(out)} of {seed}\n".encode() if r.random() < 0.6 else r.randbytes(20)
    return bytes(out[:size])


# Eight files of 150 to 1,200 KB and one small file.
ISO_MEMBERS = {f"f{i}.bin": noise(kb * 1024, i) for i, kb in enumerate((150, 300, 420, 560, 700, 850, 1000, 1200))}
ISO_MEMBERS["small.txt"] = b"small\n"

# Five files of 11 KB, 3 KB, 6 KB, 480 B and 108 KB, in one MSZIP folder.
CAB_MEMBERS = {
    "a.bin": text(11 * 1024, 1),
    "b.bin": text(3 * 1024, 2),
    "c.bin": text(6 * 1024, 3),
    "d.txt": text(480, 4),
    "e.bin": text(108 * 1024, 5),
}

# Shares of the archive's size. xorriso pads its image past the volume; 94 %
# lies just before the last file's data ends.
CUTS = (0.10, 0.20, 0.30, 0.40, 0.50, 0.60, 2 / 3, 0.80, 0.90, 0.94)
# Each qvl.exe start under Wine costs about 1.3 s: fewer cuts there.
WINE_CUTS = (2 / 3, 0.94)


def put(work, members):
    src = work / "src"
    shutil.rmtree(src, ignore_errors=True)
    src.mkdir()
    for name, data in members.items():
        (src / name).write_bytes(data)
    return src


def make_iso(work, members):
    src = put(work, members)
    sh(tool("xorriso"), "-outdev", "made.iso", "-joliet", "on", "-rockridge", "on", "-map", src, "/", cwd=work)
    return (work / "made.iso").read_bytes()


def make_cab(work, members):
    src = put(work, members)
    sh(tool("gcab"), "-c", "-z", "../made.cab", *members, cwd=src)
    return (work / "made.cab").read_bytes()


def iso_whole_before(data, members, cut):
    """ISO data is stored as it is, each file in one piece: a member is whole
    when its bytes lie before the cut."""
    return sorted(n for n, d in members.items() if 0 <= data.find(d) and data.find(d) + len(d) <= cut)


def cab_whole_before(data, members, cut):
    """A cabinet's files lie one after another in the output of its one
    folder; a member is whole when the blocks up to its end lie before the
    cut."""
    (first_block, blocks), files_at = struct.unpack_from("<IH", data, 36), struct.unpack_from("<I", data, 16)[0]
    held, at = 0, first_block
    for _ in range(blocks):
        comp, out = struct.unpack_from("<HH", data, at + 4)
        if at + 8 + comp > cut:
            break
        held, at = held + out, at + 8 + comp
    whole, at = [], files_at
    for _ in range(struct.unpack_from("<H", data, 28)[0]):
        size, offset = struct.unpack_from("<II", data, at)
        end = data.index(b"\0", at + 16)
        if offset + size <= held:
            whole.append(data[at + 16 : end].decode())
        at = end + 1
    return sorted(whole)


ROWS = {
    "iso": {"make": make_iso, "members": ISO_MEMBERS, "whole": iso_whole_before, "ext": ".iso"},
    "cab": {"make": make_cab, "members": CAB_MEMBERS, "whole": cab_whole_before, "ext": ".cab"},
}


def listed(qvl, work, name):
    r = qvl.run("l", "--json", name, cwd=work)
    return r, sorted(as_dict(x)["path"] for x in records(r.out) if not as_dict(x).get("dir"))


def extracted(qvl, work, name, *flags):
    """x into a folder of its own; the files it leaves there and the folders."""
    out = work / f"out{len(list(work.glob('out*')))}"
    r = qvl.run("x", "--here", "-o", out.name, *flags, name, cwd=work)
    files, folders = {}, set()
    for root, dirs, names in os.walk(out):
        for d in dirs:
            folders.add(os.path.relpath(os.path.join(root, d), out).replace(os.sep, "/"))
        for n in names:
            p = os.path.join(root, n)
            files[os.path.relpath(p, out).replace(os.sep, "/")] = open(p, "rb").read()
    return r, files, folders


def kept_by_7zz(work, name, members):
    """The members 7zz extracts with their own bytes."""
    out = work / "by7zz"
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([shutil.which("7zz"), "x", "-y", "-bd", f"-o{out}", name], cwd=work, capture_output=True)
    return sorted(n for n, d in members.items() if (out / n).is_file() and (out / n).read_bytes() == d)


def check_damaged(qvl, work, name, members, want, text=None):
    """l, t and x of a damaged archive whose members `want` are whole."""
    r, paths = listed(qvl, work, name)
    assert (r.rc, paths) == (5, sorted(members)), r
    assert r.err.startswith(f"{name}: {DAMAGED}"), r
    if text:
        assert text in r.err, r
    r = qvl.run("t", name, cwd=work)
    assert r.rc == 5, r
    r, files, _ = extracted(qvl, work, name)
    assert r.rc == 1, r
    assert files == {n: members[n] for n in want}, (sorted(files), want)


@pytest.mark.parametrize("row", ROWS)
def test_a_cut_archive_keeps_its_whole_members(qvl, tmp_path, row):
    recipe = ROWS[row]
    members = recipe["members"]
    data = recipe["make"](tmp_path, members)
    rows = []
    for share in WINE_CUTS if qvl.wine else CUTS:
        cut = int(len(data) * share)
        name = f"cut{cut}{recipe['ext']}"
        (tmp_path / name).write_bytes(data[:cut])
        want = recipe["whole"](data, members, cut)
        check_damaged(qvl, tmp_path, name, members, want)
        seven = kept_by_7zz(tmp_path, name, members) if shutil.which("7zz") else None
        if seven is not None:
            assert set(seven) <= set(want), (cut, seven, want)
        rows.append((f"{share:.0%}", cut, len(want), None if seven is None else len(seven)))
    print(row, "cut, bytes, qvl kept, 7zz kept:", rows)
    # The most a damaged archive can give is no reason to pass it.
    name = f"cut{int(len(data) * 0.94)}{recipe['ext']}"
    r, files, _ = extracted(qvl, tmp_path, name, "--on-error=abort")
    assert r.rc == 5, r


# --- Records that point where they must not ---------------------------------


def iso_records(data, sector):
    """Each record of the tree of the descriptor in `sector` (the primary
    tree, or Joliet's) by lower-cased path: (its offset, its extent)."""
    joliet = data[sector * 2048] == 2
    out = {}
    root = sector * 2048 + 156
    todo = [("", struct.unpack_from("<I", data, root + 2)[0], struct.unpack_from("<I", data, root + 10)[0])]
    while todo:
        folder, block, length = todo.pop()
        at, end = block * 2048, block * 2048 + length
        while at < end:
            size = data[at]
            if size == 0:
                at = (at // 2048 + 1) * 2048
                continue
            n = data[at + 32]
            ident = data[at + 33 : at + 33 + n]
            if ident not in (b"\0", b"\1"):
                path = folder + ident.decode("utf-16-be" if joliet else "ascii").split(";")[0].lower()
                out[path] = (at, struct.unpack_from("<I", data, at + 2)[0])
                if data[at + 25] & 2:
                    todo.append((path + "/", out[path][1], struct.unpack_from("<I", data, at + 10)[0]))
            at += size
    return out


def pointed(data, path, block):
    """The records of `path` in both trees given the extent `block`, in both
    byte orders; `block` may name the path whose extent to take."""
    b = bytearray(data)
    for sector in (16, 17):
        recs = iso_records(data, sector)
        at = recs[path][0]
        to = recs[block][1] if isinstance(block, str) else block
        struct.pack_into("<I", b, at + 2, to)
        struct.pack_into(">I", b, at + 6, to)
    return bytes(b)


def test_an_iso_file_record_pointing_past_the_end_fails_alone(qvl, tmp_path):
    data = make_iso(tmp_path, ISO_MEMBERS)
    (tmp_path / "past.iso").write_bytes(pointed(data, "f3.bin", len(data) // 2048 + 100))
    want = sorted(n for n in ISO_MEMBERS if n != "f3.bin")
    check_damaged(qvl, tmp_path, "past.iso", ISO_MEMBERS, want, '처음은 "f3.bin"')
    if shutil.which("7zz"):
        assert set(kept_by_7zz(tmp_path, "past.iso", ISO_MEMBERS)) <= set(want)


def test_an_iso_folder_record_pointing_at_its_ancestor_is_damage(qvl, tmp_path):
    tree = {"a/one.txt": b"one\n", "a/b/two.txt": b"two\n", "a/b/c/three.txt": b"three\n"}
    src = tmp_path / "src"
    for name, content in tree.items():
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        (src / name).write_bytes(content)
    sh(tool("xorriso"), "-outdev", "made.iso", "-joliet", "on", "-rockridge", "on", "-map", src, "/", cwd=tmp_path)
    data = (tmp_path / "made.iso").read_bytes()
    (tmp_path / "loop.iso").write_bytes(pointed(data, "a/b/c", "a"))

    r = qvl.run("l", "--json", "loop.iso", cwd=tmp_path)
    paths = sorted(as_dict(x)["path"] for x in records(r.out))
    assert (r.rc, paths) == (5, ["a", "a/b", "a/b/c", "a/b/two.txt", "a/one.txt"]), r
    assert '디렉터리 "a/b/c" 가 이미 읽은 디렉터리' in r.err and "고리" in r.err, r
    r = qvl.run("t", "loop.iso", cwd=tmp_path)
    assert r.rc == 5, r
    r, files, folders = extracted(qvl, tmp_path, "loop.iso")
    assert r.rc == 1, r
    assert files == {"a/one.txt": b"one\n", "a/b/two.txt": b"two\n"}
    assert "a/b/c" in folders
    if shutil.which("7zz"):
        seven = subprocess.run([shutil.which("7zz"), "t", "loop.iso"], cwd=tmp_path, capture_output=True)
        assert seven.returncode != 0


# xorriso pads its image past the volume its descriptor records: a cut in
# that padding loses nothing any record describes, so the image reads as
# sound, as 7zz and bsdtar read it.
def test_an_iso_cut_in_the_padding_after_its_volume_is_whole(qvl, tmp_path):
    data = make_iso(tmp_path, ISO_MEMBERS)
    volume = struct.unpack_from("<I", data, 16 * 2048 + 80)[0] * 2048
    assert volume < len(data), "xorriso pads its image"
    (tmp_path / "padded.iso").write_bytes(data[: volume + 2048])
    r, paths = listed(qvl, tmp_path, "padded.iso")
    assert (r.rc, paths) == (0, sorted(ISO_MEMBERS)), r
    (tmp_path / "short.iso").write_bytes(data[: volume - 2048])
    r, paths = listed(qvl, tmp_path, "short.iso")
    assert r.rc == 5 and f"볼륨은 {volume} 바이트라고 한다" in r.err, r


# --- Cabinet files moved off their place in the folder ----------------------


def cab_file_records(data):
    """(offset of each file record, its name), in table order."""
    at, out = struct.unpack_from("<I", data, 16)[0], []
    for _ in range(struct.unpack_from("<H", data, 28)[0]):
        end = data.index(b"\0", at + 16)
        out.append((at, data[at + 16 : end].decode()))
        at = end + 1
    return out


A, B, C = b"A" * 4096, b"B" * 4096, b"C" * 4096

# (members, the file whose record is edited, the field (0 size, 4 offset in
# the folder), its new value, the members that stay whole). Each edit is one
# bit; every one leaves bytes of the folder that no file covers.
MOVED = {
    "b offset bit cleared": ({"a.txt": A, "b.txt": B}, "b.txt", 4, 0, []),
    "c moved onto a": ({"a.txt": A, "b.txt": B, "c.txt": C}, "c.txt", 4, 0, []),
    "c moved onto b": ({"a.txt": A, "b.txt": B, "c.txt": C}, "c.txt", 4, 0x1000, ["a.txt"]),
    "a size bit cleared": ({"a.txt": A, "b.txt": B, "c.txt": C}, "a.txt", 0, 0, ["c.txt"]),
}


@pytest.mark.parametrize("case", MOVED)
def test_a_cabinet_file_moved_onto_another_takes_no_bytes(qvl, tmp_path, case):
    """No file comes out with another's bytes: the files beside the bytes
    nothing covers, and those lying over another file, fail; the rest come
    out whole, and the damage is told."""
    members, edited, field, value, whole = MOVED[case]
    src = put(tmp_path, members)
    sh(tool("gcab"), "-c", "../moved.cab", *members, cwd=src)
    data = bytearray((tmp_path / "moved.cab").read_bytes())
    at = dict((n, a) for a, n in cab_file_records(bytes(data)))[edited]
    struct.pack_into("<I", data, at + field, value)
    (tmp_path / "moved.cab").write_bytes(bytes(data))
    check_damaged(qvl, tmp_path, "moved.cab", members, whole, "어느 파일도 덮지 않는다")
    r = qvl.run("x", "--here", "-o", "abort", "--on-error=abort", "moved.cab", cwd=tmp_path)
    assert r.rc == 5, r
