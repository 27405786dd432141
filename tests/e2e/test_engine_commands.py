"""create, extract, test, add and delete against outside tools."""
import hashlib
import os
import pathlib
import re
import signal
import subprocess
import time
import zipfile

import pytest

from conftest import make_tree, sh, tool
from jsonl import as_dict, keys, records

DONE_KEYS = ["event", "status", "ok", "failed", "skipped", "bytes", "elapsedMs"]


@pytest.fixture(scope="session")
def engine(qvl, tmp_path_factory):
    """The command words that drive the operations engine; a build made
    without the engine answers them as not implemented."""
    r = qvl.run("x", "nothing.zip", cwd=tmp_path_factory.mktemp("probe"))
    if "아직 구현되지 않았습니다" in r.err:
        pytest.skip("this build has no operations engine")
    return qvl


PROGRESS_LINE = re.compile(r".*  \d+/\d+  \S+ \S+/s")


def notes(err):
    """Standard error without the plain progress lines (it is no console)."""
    return "".join(l for l in err.splitlines(True) if not PROGRESS_LINE.fullmatch(l.rstrip("\n")))


def sha(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def diff(a, b):
    p = subprocess.run(["diff", "-r", str(a), str(b)], capture_output=True, text=True)
    assert p.returncode == 0, p.stdout + p.stderr


@pytest.fixture
def work(tmp_path):
    make_tree(tmp_path / "tree")
    return tmp_path


@pytest.mark.parametrize(
    "name,check",
    [
        ("out.zip", [["unzip", "-tq"], ["7zz", "t"], ["bsdtar", "-tvf"]]),
        ("out.tar", [["bsdtar", "-tvf"], ["tar", "-tvf"]]),
        ("out.tar.gz", [["gzip", "-t"], ["bsdtar", "-tvf"]]),
        ("out.tar.zst", [["zstd", "-tq"], ["bsdtar", "-tvf"]]),
    ],
)
def test_created_archives_pass_outside_checks_and_extract_back(engine, work, name, check):
    r = engine.run("c", "--threads=2", name, "--", "tree", cwd=work)
    assert (r.rc, notes(r.err)) == (0, ""), r
    lines = r.out.splitlines()
    assert lines[0] == str((work / name).resolve()) or lines[0].endswith(name), lines[0]
    assert re.fullmatch(r"  파일 4개, 폴더 4개, \S+ \S+ → \S+ \S+ \(-?\d+% 절약\), \d+s", lines[1]), lines[1]
    assert lines[2] == "  무결성 검사: 이상 없음"
    for cmd in check:
        sh(tool(cmd[0]), *cmd[1:], name, cwd=work)
    out = work / "outside"
    out.mkdir()
    sh(tool("bsdtar"), "-xf", work / name, cwd=out)
    diff(work / "tree", out / "tree")


def test_single_streams(engine, work):
    for name, check in (("one.gz", ["gzip", "-t"]), ("one.zst", ["zstd", "-tq"])):
        r = engine.run("c", name, "--", "tree/a.txt", cwd=work)
        assert r.rc == 0, r
        sh(tool(check[0]), *check[1:], name, cwd=work)


@pytest.mark.parametrize(
    "flags,stored",
    [
        ([], {"photo.JPG", "inner.zip"}),
        (["--no-store-ext"], set()),
        (["--store-ext= .Txt ,zip"], {"notes.txt", "inner.zip"}),
    ],
    ids=["the default list", "no list", "a list of its own"],
)
def test_store_extensions(engine, tmp_path, flags, stored):
    """Members whose extension says they are compressed already are stored
    by name: by the writer's own list unless the command gives one."""
    src = tmp_path / "src"
    src.mkdir()
    for name in ("photo.JPG", "inner.zip", "notes.txt"):
        (src / name).write_bytes(b"compressible text, over and over. " * 400)
    r = engine.run("c", *flags, "out.zip", "--", "photo.JPG", "inner.zip", "notes.txt", cwd=src)
    assert r.rc == 0, r
    with zipfile.ZipFile(src / "out.zip") as z:
        got = {i.filename for i in z.infolist() if i.compress_type == zipfile.ZIP_STORED}
    assert got == stored


@pytest.mark.parametrize(
    "maker",
    [
        ["zip", "-qr", "{a}", "tree"],
        ["7zz", "a", "-tzip", "-bd", "{a}", "tree"],
        ["bsdtar", "-cf", "{a}", "tree"],
        ["tar", "-czf", "{a}", "tree"],
        ["tar", "--zstd", "-cf", "{a}", "tree"],
        ["tar", "-cJf", "{a}", "tree"],
        ["tar", "-cjf", "{a}", "tree"],
    ],
    ids=["zip", "7zz-zip", "bsdtar", "tar.gz", "tar.zst", "tar.xz", "tar.bz2"],
)
def test_extraction_equals_the_outside_tools(engine, work, maker):
    ext = {"zip": ".zip", "7zz": ".zip", "bsdtar": ".tar"}.get(maker[0])
    if ext is None:
        ext = {"-czf": ".tar.gz", "--zstd": ".tar.zst", "-cJf": ".tar.xz", "-cjf": ".tar.bz2"}[maker[1]]
    archive = "made" + ext
    sh(tool(maker[0]), *[a.replace("{a}", archive) for a in maker[1:]], cwd=work)
    r = engine.run("x", "--here", "-o", "ours", archive, cwd=work)
    assert r.rc == 0, r
    diff(work / "tree", work / "ours" / "tree")


def test_extract_json_records_and_summary(engine, work):
    sh(tool("zip"), "-qr", "a.zip", "tree", cwd=work)
    r = engine.run("x", "--json", "--threads=2", "-o", "o", "a.zip", cwd=work)
    assert (r.rc, r.err) == (0, ""), r
    recs = records(r.out)
    assert recs[-1][0] == ("event", "done")
    done = as_dict(recs[-1])
    assert keys(recs[-1])[:7] == DONE_KEYS
    assert done["status"] == "ok" and done["ok"] == 4 and done["layout"] == "smart"
    for rec in recs[:-1]:
        d = as_dict(rec)
        assert d["event"] in ("entry", "progress")
        if d["event"] == "entry":
            assert keys(rec)[:2] == ["event", "path"] and d["status"] == "ok"
    r = engine.run("x", "-o", "p", "a.zip", cwd=work)
    lines = r.out.splitlines()
    assert lines[0].startswith("a.zip → ")
    assert re.fullmatch(r"  파일 4개, 폴더 \d+개, \S+ \S+, \d+s \(워커 \d+\)", lines[-1]), lines


def test_test_command_codes(engine, work):
    sh(tool("zip"), "-qr", "good.zip", "tree", cwd=work)
    data = bytearray((work / "good.zip").read_bytes())
    big = max(zipfile.ZipFile(work / "good.zip").infolist(), key=lambda i: i.compress_size)
    with open(work / "good.zip", "rb") as f:
        f.seek(big.header_offset + 26)
        name_len, extra_len = int.from_bytes(f.read(2), "little"), int.from_bytes(f.read(2), "little")
    pos = big.header_offset + 30 + name_len + extra_len + 100
    data[pos] ^= 0xFF
    (work / "bad.zip").write_bytes(bytes(data))
    r = engine.run("t", "good.zip", cwd=work)
    assert r.rc == 0 and r.out.splitlines()[-1] == "  이상 없음", r
    assert r.out.startswith("good.zip  ZIP")
    r = engine.run("t", "bad.zip", cwd=work)
    assert r.rc == 5, r
    assert "  실패 1개" in r.out and "  오류  tree/sub/" in r.err
    assert engine.run("t", "missing.zip", "good.zip", "good.zip", cwd=work).rc == 3
    r = engine.run("t", "--json", "good.zip", cwd=work)
    done = as_dict(records(r.out)[-1])
    assert done["skipped"] == 0 and done["status"] == "ok"


def test_password_codes(engine, work):
    # A wrong password passes ZipCrypto's one-byte check with a chance of
    # about 2 in 256 per member, and that member then fails as damaged data
    # (exit 5). Each new archive has new random encryption headers, so one is
    # made again until no member lets the wrong password through.
    for _ in range(6):
        (work / "enc.zip").unlink(missing_ok=True)
        sh(tool("zip"), "-qr", "-P", "sesame", "enc.zip", "tree", cwd=work)
        wrong = engine.run("t", "-p=wrong", "enc.zip", cwd=work)
        if wrong.rc != 5:
            break
    assert wrong.rc == 6, wrong
    (work / "pw.txt").write_bytes(b"sesame\r\nignored\n")
    assert engine.run("t", "enc.zip", cwd=work).rc == 6
    assert engine.run("t", "--password-file=pw.txt", "enc.zip", cwd=work).rc == 0
    r = engine.run("x", "-p", "-o", "o", "enc.zip", cwd=work, env={"QUORVELIN_PASSWORD": "sesame"})
    assert r.rc == 0, r


def test_usage_and_refusal_codes(engine, work):
    sh(tool("zip"), "-qr", "a.zip", "tree", cwd=work)
    before = sha(work / "a.zip")
    cases = [
        (["x"], 2),
        (["x", "--on-error=ABORT", "a.zip"], 2),
        (["x", "--on-conflict=keep", "a.zip"], 2),
        (["c", "o.zip", "tree"], 2),
        (["c", "--level=10", "o.zip", "--", "tree"], 2),
        (["c", "--volume=1g", "o.zip", "--", "tree"], 4),
        (["c", "--volume=abc", "o.zip", "--", "tree"], 2),
        (["c", "o.zip", "--", "nothing-here"], 3),
        (["a", "-p=x", "a.zip", "--", "tree"], 4),
        (["d", "a.zip", "--", "no/such/member"], 3),
        (["a", "a.zip"], 2),
    ]
    for args, code in cases:
        r = engine.run(*args, cwd=work)
        assert r.rc == code, (args, r)
    assert sha(work / "a.zip") == before
    assert not (work / "o.zip").exists()


def test_two_positional_arguments_hint(engine, work):
    r = engine.run("c", "out.zip", "a b", "c", cwd=work)
    assert r.rc == 2
    assert r.err == ('출력 아카이브는 하나만 지정한다 ("a b" 도 함께 왔다).\n'
                     "입력 경로는 `--` 뒤에 둔다:\n  qvl c out.zip -- a b c\n")


def test_dry_runs_change_nothing(engine, work):
    r = engine.run("c", "--dry-run", "o.zip", "--", "tree", cwd=work)
    assert r.rc == 0 and not (work / "o.zip").exists(), r
    assert r.out.splitlines()[0].endswith("o.zip (zip) — 실제로 쓰지 않음")
    sh(tool("zip"), "-qr", "a.zip", "tree", cwd=work)
    before = sha(work / "a.zip")
    r = engine.run("d", "--dry-run", "a.zip", "--", "tree/a.txt", cwd=work)
    assert r.rc == 0, r
    assert r.out.splitlines()[1] == "  남김 7개, 지움 1개, 교체 0개"
    r = engine.run("x", "--dry-run", "-o", "o", "a.zip", cwd=work)
    assert r.rc == 0 and not (work / "o").exists()
    assert sha(work / "a.zip") == before


def test_add_and_delete(engine, work):
    sh(tool("zip"), "-qr", "a.zip", "tree", cwd=work)
    (work / "new.txt").write_text("new\n")
    r = engine.run("a", "a.zip", "--", "new.txt", cwd=work)
    assert r.rc == 0, r
    assert r.out.splitlines()[0].endswith("a.zip (zip) — 담았습니다")
    names = subprocess.run([tool("zipinfo"), "-1", "a.zip"], cwd=work, capture_output=True, text=True).stdout.split()
    assert "new.txt" in names
    r = engine.run("d", "a.zip", "--", "tree/sub", cwd=work)
    assert r.rc == 0, r
    names = subprocess.run([tool("zipinfo"), "-1", "a.zip"], cwd=work, capture_output=True, text=True).stdout.split()
    assert not any(n.startswith("tree/sub") for n in names) and "tree/a.txt" in names
    sh(tool("unzip"), "-tq", "a.zip", cwd=work)


def test_ratio_bomb_gives_8_and_leaves_nothing(engine, work):
    zeros = work / "zeros.bin"
    with open(zeros, "wb") as f:
        f.truncate(300 << 20)
    sh(tool("tar"), "-czf", "zeros.tar.gz", "zeros.bin", cwd=work)
    r = engine.run("x", "-o", "out", "zeros.tar.gz", cwd=work)
    assert r.rc == 8, r
    assert not (work / "out").exists() or not any((work / "out").rglob("*"))


@pytest.mark.skipif(os.name != "posix", reason="signals")
def test_interrupt_cancels_and_removes_what_was_created(engine, work):
    big = work / "big"
    big.mkdir()
    for i in range(8):
        with open(big / f"f{i}.bin", "wb") as f:
            f.truncate(256 << 20)
    sh(tool("zip"), "-qr0", "big.zip", "big", cwd=work)
    for p in big.iterdir():
        p.unlink()
    big.rmdir()
    p = engine.popen("x", "--threads=2", "-o", "out", "big.zip", cwd=work)
    deadline = time.time() + 60
    while not (work / "out").exists() and time.time() < deadline:
        time.sleep(0.02)
    time.sleep(0.3)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=120)
    assert p.returncode == 130, err.decode()
    assert not (work / "out").exists() or not any((work / "out").rglob("*"))
