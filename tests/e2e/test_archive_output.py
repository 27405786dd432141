"""What an add, a delete or a creation does to the archive file itself: a
write that fails for lack of space fails the run and leaves the original as
it was, and a rewritten archive keeps the old file's access and its link."""
import hashlib
import os
import pathlib
import resource
import signal
import subprocess
import zipfile

import pytest

from conftest import sh, tool

posix_only = pytest.mark.skipif(os.name != "posix", reason="POSIX modes, owners and limits")


def sha(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def limited(qvl, *args, cwd, max_bytes, tmp):
    """Runs qvl with no file it writes allowed past max_bytes, and its spill
    files in tmp. The signal that limit sends has its default action, as
    under a shell's ulimit (Python itself ignores it, and a child would
    inherit that): the program must not die of it."""

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (max_bytes, max_bytes))

    cmd = [qvl.exe] + [str(a) for a in args]
    env = dict(os.environ, TZ="UTC", TMPDIR=str(tmp))
    p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, preexec_fn=limit)
    return p.returncode, p.stderr.decode("utf-8", "replace")


@posix_only
@pytest.mark.parametrize("ext", ["zip", "tar", "tar.gz"])
@pytest.mark.parametrize("verb", ["c", "a", "d", "x"])
def test_output_past_the_size_limit_fails_cleanly_and_keeps_the_original(qvl, tmp_path, verb, ext):
    if qvl.wine:
        pytest.skip("a process size limit does not reach through Wine")
    src = tmp_path / "src"
    src.mkdir()
    for i in (1, 2, 3):
        (src / f"g{i}.bin").write_bytes(os.urandom(2 << 20))
    (src / "add.txt").write_text("added\n")
    out = tmp_path / "out"
    out.mkdir()
    spill = tmp_path / "spill"
    spill.mkdir()
    archive = out / f"orig.{ext}"
    inputs = [f"src/g{i}.bin" for i in (1, 2, 3)]
    if verb != "c":
        r = qvl.run("c", archive.relative_to(tmp_path), "--", *inputs, cwd=tmp_path)
        assert r.rc == 0, r
        before = sha(archive)
    if verb == "c":
        args = ["c", archive.relative_to(tmp_path), "--", *inputs]
    elif verb == "a":
        args = ["a", archive.relative_to(tmp_path), "--", "src/add.txt"]
    elif verb == "d":
        args = ["d", archive.relative_to(tmp_path), "--", "g2.bin"]
    else:
        args = ["x", "-o", "out/x", archive.relative_to(tmp_path)]
    # Past the archive of two members, and for an extraction past one member.
    max_bytes = (1 << 20) if verb == "x" else (3 << 20)
    rc, err = limited(qvl, *args, cwd=tmp_path, max_bytes=max_bytes, tmp=spill)
    assert list(spill.iterdir()) == []
    if verb == "x":
        # Each member is written alone: one that does not fit fails, and is
        # not left behind under its name.
        assert rc == 1, err
        assert "File too large" in err
        assert [p for p in (out / "x").rglob("*") if p.is_file()] == []
        assert sha(archive) == before
        return
    assert rc == 7, err
    if verb == "c":
        assert sorted(p.name for p in out.iterdir()) == []
    else:
        assert sorted(p.name for p in out.iterdir()) == [archive.name]
        assert sha(archive) == before


@posix_only
def test_update_keeps_the_archives_mode_owner_and_link(qvl, tmp_path):
    if qvl.wine:
        pytest.skip("POSIX modes, owners and links")
    (tmp_path / "a.txt").write_text("a\n")
    (tmp_path / "b.txt").write_text("b\n")
    sh(tool("zip"), "-q", "target.zip", "a.txt", "b.txt", cwd=tmp_path)
    target = tmp_path / "target.zip"
    os.chmod(target, 0o600)
    root = os.geteuid() == 0
    if root:
        os.chown(target, 65534, 65534)
    (tmp_path / "link.zip").symlink_to("target.zip")
    (tmp_path / "new.txt").write_text("new\n")

    for args, want in [
        (["a", "link.zip", "--", "new.txt"], {"a.txt", "b.txt", "new.txt"}),
        (["d", "link.zip", "--", "a.txt"], {"b.txt", "new.txt"}),
        (["a", "target.zip", "--", "a.txt"], {"a.txt", "b.txt", "new.txt"}),
    ]:
        r = qvl.run(*args, cwd=tmp_path)
        assert r.rc == 0, r
        assert (tmp_path / "link.zip").is_symlink(), args
        assert os.readlink(tmp_path / "link.zip") == "target.zip"
        st = os.stat(target)
        assert st.st_mode & 0o7777 == 0o600, args
        if root:
            assert (st.st_uid, st.st_gid) == (65534, 65534), args
        with zipfile.ZipFile(target) as z:
            assert set(z.namelist()) == want, args
        assert sorted(p.name for p in tmp_path.iterdir()) == ["a.txt", "b.txt", "link.zip", "new.txt", "target.zip"]
