"""What another account, and another file system, makes of our archives.

A TAR's folders and files must be usable by an account other than the one
that made it: GNU tar unpacks it as `nobody` and reads every file back. The
Windows build has no Unix modes to give, so its headers carry the defaults
(0755 folders, 0644 files, 0444 read-only files), the same bits a native run
gives sources with those modes.

Two members whose names differ only in case are one file where names are
found without regard to case (Windows, and Wine over any folder): the second
gets a numbered name of its own, with a note of the clash between the two
members, not the treatment of a file the user had."""
import io
import os
import shutil
import subprocess
import tarfile
import tempfile

import pytest

from conftest import files_under, tar_bytes, tool
from jsonl import as_dict, records

NOBODY = 65534
WANT = {
    "src": 0o755,
    "src/sub": 0o755,
    "src/a.txt": 0o644,
    "src/ro.txt": 0o444,
    "src/sub/b.txt": 0o644,
}


def make_sources(work):
    src = work / "src"
    (src / "sub").mkdir(parents=True)
    (src / "a.txt").write_text("a\n")
    (src / "ro.txt").write_text("read only\n")
    (src / "sub" / "b.txt").write_text("b\n")
    # The native build stores these bits as they are; under Wine only the
    # read-only file's missing write bit shows, as its attribute.
    for path, mode in WANT.items():
        os.chmod(work / path, mode)


def header_modes(archive):
    archive = str(archive)
    if archive.endswith(".zst"):
        raw = subprocess.run([tool("zstd"), "-dc", archive], capture_output=True, check=True).stdout
        opened = tarfile.open(fileobj=io.BytesIO(raw))
    else:
        opened = tarfile.open(archive)
    with opened as t:
        return {m.name.rstrip("/"): m.mode for m in t.getmembers()}


def as_nobody(cmd, cwd, capture_output=True):
    return subprocess.run(
        ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *cmd],
        cwd=cwd, capture_output=capture_output, env=dict(os.environ, HOME="/"))


@pytest.fixture
def shared():
    """A folder where the account nobody may write, outside the private pytest
    tree."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("running as another account needs root and setpriv")
    d = tempfile.mkdtemp(prefix="qvl-other-")
    os.chmod(d, 0o777)
    yield d
    shutil.rmtree(d, ignore_errors=True)


@pytest.mark.parametrize("ext", ["tar", "tar.gz", "tar.zst"])
def test_another_account_unpacks_and_reads_every_file(qvl, tmp_path, shared, ext):
    tool("tar")
    if ext == "tar.zst":
        tool("zstd")
    make_sources(tmp_path)
    name = f"w.{ext}"
    r = qvl.run("c", name, "--", "src", cwd=tmp_path)
    assert r.rc == 0, r
    assert header_modes(tmp_path / name) == WANT
    archive = os.path.join(shared, name)
    shutil.copyfile(tmp_path / name, archive)
    os.chmod(archive, 0o644)
    # Unpacked by root, which keeps the stored bits, and by nobody itself:
    # either way nobody enters every folder and reads every file.
    for unpacker, folder in ((subprocess.run, "by-root"), (as_nobody, "by-nobody")):
        os.mkdir(os.path.join(shared, folder))
        os.chmod(os.path.join(shared, folder), 0o777)
        unpack = unpacker(["tar", "xf", archive, "-C", folder], cwd=shared, capture_output=True)
        assert unpack.returncode == 0, (folder, unpack.stderr.decode())
        read = as_nobody(["cat", "src/a.txt", "src/ro.txt", "src/sub/b.txt"], cwd=os.path.join(shared, folder))
        assert read.returncode == 0, (folder, read.stderr.decode())
        assert read.stdout == b"a\nread only\nb\n"


def test_update_gives_new_members_the_defaults_and_keeps_the_old(qvl, tmp_path):
    with tarfile.open(tmp_path / "u.tar", "w", format=tarfile.USTAR_FORMAT) as t:
        info = tarfile.TarInfo("old.sh")
        info.mode = 0o750
        info.size = 3
        t.addfile(info, io.BytesIO(b"old"))
    (tmp_path / "new.txt").write_text("new\n")
    os.chmod(tmp_path / "new.txt", 0o644)
    r = qvl.run("a", "u.tar", "--", "new.txt", cwd=tmp_path)
    assert r.rc == 0, r
    assert header_modes(tmp_path / "u.tar") == {"old.sh": 0o750, "new.txt": 0o644}


def test_members_differing_only_in_case(qvl, tmp_path):
    (tmp_path / "c.tar").write_bytes(tar_bytes({"readme.txt": b"lower\n", "README.TXT": b"upper\n"}))
    r = qvl.run("x", "--json", "--here", "-o", "out", "c.tar", cwd=tmp_path)
    entries = {d["path"]: d for d in map(as_dict, records(r.out)) if d["event"] == "entry"}
    if not qvl.wine:
        # A file system that keeps case holds both.
        assert r.rc == 0, r
        assert files_under(tmp_path / "out") == {"readme.txt": b"lower\n", "README.TXT": b"upper\n"}
        return
    assert r.rc == 0, r
    assert entries["readme.txt"]["status"] == "ok"
    assert entries["README.TXT"]["status"] == "ok"
    assert entries["README.TXT"]["dest"] == "README (2).TXT"
    assert files_under(tmp_path / "out") == {"readme.txt": b"lower\n", "README (2).TXT": b"upper\n"}
    r = qvl.run("x", "--here", "-o", "again", "c.tar", cwd=tmp_path)
    assert r.rc == 0, r
    assert '대소문자를 가리지 않는 이 파일 시스템에서 같은 파일이 된다: "readme.txt" 와 "README.TXT"' in r.err, r
