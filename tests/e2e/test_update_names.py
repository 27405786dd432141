"""add and delete on archives whose members are named as other programs name
them: "./" from packing a folder's contents, absolute names, doubled slashes,
backslashes, colons, ".." and control characters. The kept members keep
their names byte for byte, and a new input or a delete argument finds a
member by its cleaned name as well as by the name the listing shows."""
import io
import subprocess
import tarfile
import zipfile

import pytest

from conftest import sh, tool


@pytest.fixture
def packed(tmp_path):
    src = tmp_path / "src"
    (src / "dir").mkdir(parents=True)
    (src / "a.txt").write_text("a\n")
    (src / "dir" / "b.txt").write_text("b\n")
    (tmp_path / "new.txt").write_text("new\n")
    return tmp_path


def tar_names(path):
    with tarfile.open(path, encoding="utf-8", errors="surrogateescape") as t:
        return [m.name + ("/" if m.isdir() else "") for m in t.getmembers()]


DOT_MEMBERS = ["./", "./dir/", "./dir/b.txt", "./a.txt"]


@pytest.mark.parametrize("name,flags", [("dot.tar", "-cf"), ("dot.tgz", "-czf")])
def test_a_folder_packed_as_dot_can_be_added_to_and_deleted_from(qvl, packed, name, flags):
    sh(tool("tar"), "-C", "src", flags, name, ".", cwd=packed)
    assert sorted(tar_names(packed / name)) == sorted(DOT_MEMBERS)

    r = qvl.run("a", name, "--", "new.txt", cwd=packed)
    assert r.rc == 0, r
    assert sorted(tar_names(packed / name)) == sorted(DOT_MEMBERS + ["new.txt"])

    r = qvl.run("d", name, "--", "a.txt", cwd=packed)
    assert r.rc == 0, r
    assert sorted(tar_names(packed / name)) == sorted(["./", "./dir/", "./dir/b.txt", "new.txt"])

    # The folder as the listing shows it, with its "./" and its trailing "/".
    r = qvl.run("d", name, "--", "./dir/", cwd=packed)
    assert r.rc == 0, r
    assert sorted(tar_names(packed / name)) == ["./", "new.txt"]


def test_a_new_input_replaces_the_member_its_name_cleans_to(qvl, packed):
    sh(tool("tar"), "-C", "src", "-cf", "dot.tar", ".", cwd=packed)
    (packed / "a.txt").write_text("newer a\n")
    r = qvl.run("a", "dot.tar", "--", "a.txt", cwd=packed)
    assert r.rc == 0, r
    assert sorted(tar_names(packed / "dot.tar")) == sorted(["./", "./dir/", "./dir/b.txt", "a.txt"])
    with tarfile.open(packed / "dot.tar") as t:
        assert t.extractfile("a.txt").read() == b"newer a\n"


ODD_NAMES = ["./x.txt", "/abs/f.txt", "a//b.txt", "back\\slash.txt", "a:b.txt", "a/../b.txt", "t\tab.txt"]


def odd_tar(path):
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
        for n in ODD_NAMES + ["gone.txt"]:
            data = n.encode()
            info = tarfile.TarInfo(n)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))


def odd_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        for n in ODD_NAMES + ["gone.txt"]:
            z.writestr(zipfile.ZipInfo(n), n.encode())


def tar_members(path):
    with tarfile.open(path) as t:
        return {m.name: t.extractfile(m).read() for m in t.getmembers()}


def zip_members(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


FORMATS = {
    "tar": (odd_tar, tar_members),
    "zip": (odd_zip, zip_members),
}


@pytest.mark.parametrize("fmt", FORMATS.values(), ids=FORMATS.keys())
@pytest.mark.parametrize("verb", ["a", "d"])
def test_kept_names_are_written_byte_for_byte(qvl, packed, fmt, verb):
    make, members = fmt
    name = "odd.tar" if make is odd_tar else "odd.zip"
    make(packed / name)
    r = qvl.run(verb, name, "--", "new.txt" if verb == "a" else "gone.txt", cwd=packed)
    assert r.rc == 0, r
    want = {n: n.encode() for n in ODD_NAMES}
    if verb == "a":
        want.update({"gone.txt": b"gone.txt", "new.txt": b"new\n"})
    assert members(packed / name) == want


@pytest.mark.parametrize("arg", ["dir/", "dir", "./dir/"])
def test_d_takes_a_zip_folder_as_the_listing_shows_it(qvl, packed, arg):
    sh(tool("zip"), "-qr", "../x.zip", ".", cwd=packed / "src")
    r = qvl.run("d", "x.zip", "--", arg, cwd=packed)
    assert r.rc == 0, r
    with zipfile.ZipFile(packed / "x.zip") as z:
        assert z.namelist() == ["a.txt"]


def test_an_old_gnu_sparse_member_keeps_its_owner(qvl, tmp_path):
    # Enough holes that the map runs on into extension blocks after the header.
    with open(tmp_path / "sparse.bin", "wb") as f:
        for i in range(40):
            f.seek(i * 65536)
            f.write(b"data")
        f.truncate(40 * 65536)
    sh(tool("tar"), "--sparse", "--format=gnu", "--owner=1234", "--group=5678", "-cf", "s.tar", "sparse.bin",
       cwd=tmp_path)
    (tmp_path / "new.txt").write_text("new\n")
    r = qvl.run("a", "s.tar", "--", "new.txt", cwd=tmp_path)
    assert r.rc == 0, r
    listing = subprocess.run([tool("tar"), "-tv", "--numeric-owner", "-f", "s.tar"], cwd=tmp_path,
                             capture_output=True, text=True, check=True).stdout
    line = next(l for l in listing.splitlines() if l.endswith(" sparse.bin"))
    assert line.split()[1] == "1234/5678", listing
