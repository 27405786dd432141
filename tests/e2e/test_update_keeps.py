"""add and delete keep what the old archive stored of every member they keep:
its kind, mode, times, owners and comments, the archive's comment and the
program in front of a self-extractor, read back by the usual tools."""
import os
import pathlib
import subprocess
import tarfile
import zipfile

import pytest

from conftest import sh, tool

STUB = b"MZ" + b"\x90" * 4094  # stands for a self-extractor's program


@pytest.fixture
def work(tmp_path):
    t = tmp_path / "tree"
    (t / "sub").mkdir(parents=True)
    (t / "a.txt").write_text("hello\n")
    (t / "sub" / "b.txt").write_text("".join(f"{i}\n" for i in range(3000)))
    (t / "gone.txt").write_text("to be deleted\n")
    os.chmod(t / "a.txt", 0o640)
    os.chmod(t / "sub" / "b.txt", 0o755)
    os.symlink("a.txt", t / "link")
    os.link(t / "sub" / "b.txt", t / "hard")
    (tmp_path / "new.txt").write_text("new\n")
    return tmp_path


def zip_with_comments(work, name, *flags):
    sh(tool("zip"), "-qr", *flags, name, "tree", cwd=work)
    listing = subprocess.run([tool("zipnote"), name], cwd=work, capture_output=True, check=True).stdout
    out = []
    for line in listing.decode().splitlines():
        out.append(line)
        if line.startswith("@ tree/a.txt") or line.startswith("@ tree/link"):
            out.append("comment of " + line[2:])
        if line == "@ (zip file comment below this line)":
            out.append("the archive's comment")
    subprocess.run([tool("zipnote"), "-w", name], cwd=work, input=("\n".join(out) + "\n").encode(), check=True)


def make_zip(work):
    zip_with_comments(work, "x.zip", "-y")
    return "x.zip"


def make_7z_zip(work):
    sh(tool("7zz"), "a", "-tzip", "-snl", "-bd", "x.zip", "tree", cwd=work)
    return "x.zip"


def make_sfx(work):
    zip_with_comments(work, "plain.zip", "-y")
    (work / "x.zip").write_bytes(STUB + (work / "plain.zip").read_bytes())
    sh(tool("zip"), "-qA", "x.zip", cwd=work)
    return "x.zip"


def make_gnu_tar(work):
    sh(tool("tar"), "--format=gnu", "--owner=alice:1234", "--group=staff:4321", "-czf", "x.tar.gz", "tree", cwd=work)
    return "x.tar.gz"


def make_bsdtar(work):
    sh(tool("bsdtar"), "--uid", "2001", "--gid", "3002", "--uname", "bob", "--gname", "wheel", "-cf", "x.tar", "tree",
       cwd=work)
    return "x.tar"


def zip_state(path):
    with zipfile.ZipFile(path) as z:
        members = {
            i.filename: (i.create_system, i.create_version, i.external_attr, i.internal_attr, i.comment, i.extra,
                         i.date_time, i.flag_bits & 0x800, z.read(i))
            for i in z.infolist()
        }
        return z.comment, members


def tar_state(path):
    with tarfile.open(path) as t:
        return None, {
            m.name: (m.type, m.linkname, m.mode, m.uid, m.gid, m.uname, m.gname, m.mtime, m.size)
            for m in t.getmembers()
        }


def tar_listing(work, name):
    out = subprocess.run([tool("tar"), "-tv", "--numeric-owner", "-f", name], cwd=work, capture_output=True,
                         check=True, text=True).stdout
    return {line for line in out.splitlines() if "new.txt" not in line and "gone.txt" not in line}


MAKERS = {
    "zip -y": (make_zip, zip_state),
    "7zz -snl": (make_7z_zip, zip_state),
    "self-extractor": (make_sfx, zip_state),
    "GNU tar": (make_gnu_tar, tar_state),
    "bsdtar": (make_bsdtar, tar_state),
}


@pytest.mark.parametrize("maker", MAKERS)
def test_add_and_delete_keep_stored_properties(qvl, work, maker):
    make, state = MAKERS[maker]
    name = make(work)
    comment, before = state(work / name)
    assert any("link" in n for n in before) and "tree/gone.txt" in before, before.keys()
    tar_before = tar_listing(work, name) if name != "x.zip" else None

    r = qvl.run("a", name, "--", "new.txt", cwd=work)
    assert r.rc == 0, r
    r = qvl.run("d", name, "--", "tree/gone.txt", cwd=work)
    assert r.rc == 0, r

    comment_after, after = state(work / name)
    assert comment_after == comment
    assert "new.txt" in after and "tree/gone.txt" not in after
    del after["new.txt"], before["tree/gone.txt"]
    assert after == before
    if name == "x.zip":
        sh(tool("unzip"), "-tq", name, cwd=work)
        if maker == "self-extractor":
            assert (work / name).read_bytes().startswith(STUB)
    else:
        assert tar_listing(work, name) == tar_before


def test_a_hard_link_whose_target_goes_holds_the_data(qvl, work):
    sh(tool("tar"), "-cf", "x.tar", "tree/sub/b.txt", "tree/hard", cwd=work)
    r = qvl.run("d", "x.tar", "--", "tree/sub/b.txt", cwd=work)
    assert r.rc == 0, r
    with tarfile.open(work / "x.tar") as t:
        (m,) = t.getmembers()
        assert m.name == "tree/hard" and m.isfile()
        assert t.extractfile(m).read() == (work / "tree" / "sub" / "b.txt").read_bytes()
