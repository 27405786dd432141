"""Every request to end qvl (SIGINT, SIGTERM, SIGHUP) cancels the run as
Ctrl+C does, and is told as what it is: create, add and delete leave the
original as it was and no temporary or spill file behind, extraction leaves
the destination as it found it, and the process ends with 128 + the
signal's number."""
import hashlib
import os
import pathlib
import signal
import time

import pytest

from conftest import sh, tool

pytestmark = pytest.mark.skipif(os.name != "posix", reason="POSIX signals")

STOPS = [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)]
# Each request is told as what it is.
TOLD = {signal.SIGINT: "중단 요청(Ctrl+C)을 받아", signal.SIGTERM: "종료 요청(SIGTERM)을 받아",
        signal.SIGHUP: "터미널이 닫혀(SIGHUP)"}


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    """Incompressible files, enough for a few seconds of work, and a stored
    ZIP of them. Tests hard-link to them: a run that replaces an archive
    renames a new file over its link and leaves these as they are."""
    root = tmp_path_factory.mktemp("data")
    big = root / "big"
    big.mkdir()
    for i in range(6):
        (big / f"f{i}.bin").write_bytes(os.urandom(32 << 20))
    sh(tool("zip"), "-qr0", "full.zip", "big", cwd=root)
    sh(tool("zip"), "-q", "small.zip", "big/f0.bin", cwd=root)
    return root


def snapshot(folder):
    """Every path below folder, links not followed, with what shows a
    change: the file's identity, size and time, and the content of a small
    one (a large one is the data's own link, not read again)."""
    out = {}
    for dirpath, dirs, files in os.walk(folder):
        for name in dirs + files:
            p = pathlib.Path(dirpath, name)
            st = p.lstat()
            rel = p.relative_to(folder).as_posix()
            if not p.is_file() or p.is_symlink():
                out[rel] = None
                continue
            small = hashlib.sha256(p.read_bytes()).hexdigest() if st.st_size < (1 << 20) else None
            out[rel] = (st.st_ino, st.st_size, st.st_mtime_ns, small)
    return out


def stop_once(proc, appeared, what, sig):
    """Sends sig to proc as soon as appeared() holds; its exit code and
    standard error once it has ended."""
    try:
        deadline = time.time() + 60
        while not appeared():
            assert proc.poll() is None, f"qvl ended before {what} appeared"
            assert time.time() < deadline, f"no {what}"
            time.sleep(0.005)
        proc.send_signal(sig)
        _, err = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
    return proc.returncode, err.decode()


@pytest.mark.parametrize("sig,code", STOPS, ids=lambda v: getattr(v, "name", str(v)))
@pytest.mark.parametrize("command", ["c", "a", "d"])
def test_a_stopped_write_leaves_the_original_and_nothing_else(qvl, data, tmp_path, command, sig, code):
    if qvl.wine:
        pytest.skip("POSIX signals do not reach a Wine process")
    work = tmp_path / "work"
    spill = tmp_path / "spill"
    work.mkdir()
    spill.mkdir()
    # A real folder: creation skips a symbolic link to a folder and would
    # end at once with nothing to do, before the signal could meet it.
    (work / "big").mkdir()
    for f in (data / "big").iterdir():
        os.link(f, work / "big" / f.name)
    archive = {"c": "out.zip", "a": "small.zip", "d": "full.zip"}[command]
    if command != "c":
        os.link(data / archive, work / archive)
    args = {"c": ["c", "--threads=2", archive, "--", "big/"], "a": ["a", archive, "--", "big/"],
            "d": ["d", archive, "--", "big/f5.bin"]}[command]
    before = snapshot(work)
    p = qvl.popen(*args, cwd=work, env={"TMPDIR": str(spill)})
    rc, err = stop_once(p, lambda: any(n.startswith(archive + ".quorvelin-tmp") for n in os.listdir(work)),
                        "temporary archive", sig)
    assert rc == code, err
    assert TOLD[sig] in err, err
    assert snapshot(work) == before
    assert os.listdir(spill) == []


@pytest.mark.parametrize("sig,code", STOPS, ids=lambda v: getattr(v, "name", str(v)))
def test_a_stopped_extraction_leaves_the_destination_as_it_was(qvl, data, tmp_path, sig, code):
    if qvl.wine:
        pytest.skip("POSIX signals do not reach a Wine process")
    os.link(data / "full.zip", tmp_path / "full.zip")
    dest = tmp_path / "dest"
    (dest / "big").mkdir(parents=True)
    (dest / "keep.txt").write_text("there before\n")
    (dest / "big" / "f3.bin").write_bytes(b"an older f3\n")
    before = snapshot(dest)
    p = qvl.popen("x", "--threads=2", "--on-conflict=overwrite", "-o", "dest", "full.zip", cwd=tmp_path)
    rc, err = stop_once(p, lambda: set(snapshot(dest)) != set(before), "extracted file", sig)
    assert rc == code, err
    assert TOLD[sig] in err, err
    assert snapshot(dest) == before

