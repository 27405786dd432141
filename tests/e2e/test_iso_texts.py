"""ISO images holding symbolic links and hostile member names, the advice of
the password texts, and the line an interrupted run ends with."""
import gzip
import os
import pathlib
import shutil
import signal
import subprocess
import threading

import pytest

from conftest import make_tree, sh, tool
from jsonl import as_dict, records

PASSWORD_ADVICE = "`-p=<암호>`"
CANCELED_TEXT = "중단 요청(Ctrl+C)을 받아 작업을 취소했습니다"


def files_under(root):
    """Every file and link below root, by relative path, with its bytes (a
    link as its target)."""
    root = pathlib.Path(root)
    out = {}
    for p in sorted(root.rglob("*")):
        rel = p.relative_to(root).as_posix()
        if p.is_symlink():
            out[rel] = ("link", os.readlink(p))
        elif p.is_file():
            out[rel] = p.read_bytes()
    return out


def entry_records(text):
    return [as_dict(r) for r in records(text) if as_dict(r)["event"] == "entry"]


# ---------------------------------------------------------------- links

def link_tree(root):
    root = pathlib.Path(root)
    (root / "dir").mkdir(parents=True)
    (root / "a.txt").write_text("hello\n")
    (root / "dir" / "b.txt").write_text("inner\n")
    os.symlink("a.txt", root / "link")
    os.symlink("../a.txt", root / "dir" / "up")
    return root


ISO_MAKERS = {
    "genisoimage": lambda src, out: [tool("genisoimage"), "-quiet", "-R", "-J", "-o", out, src],
    "xorriso": lambda src, out: [tool("xorriso"), "-outdev", out, "-map", src, "/"],
}


@pytest.mark.parametrize("maker", sorted(ISO_MAKERS))
def test_links_in_an_iso_pass_the_test_and_are_skipped_like_tar_links(qvl, tmp_path, maker):
    link_tree(tmp_path / "tree")
    sh(*ISO_MAKERS[maker]("tree", "links.iso"), cwd=tmp_path)
    sh(tool("tar"), "-cf", "links.tar", "-C", "tree", ".", cwd=tmp_path)

    r = qvl.run("t", "links.iso", cwd=tmp_path)
    assert r.rc == 0, r
    assert "오류" not in r.err
    listed = {d["path"]: d for d in map(as_dict, records(qvl.run("l", "--json", "links.iso", cwd=tmp_path).out))}
    assert {"link", "dir/up"} <= listed.keys() and listed["link"]["size"] == 0

    # Extracted the way a tar of the same tree is: the files, and each link
    # skipped with the reason that it is one.
    iso = qvl.run("x", "--json", "--here", "-o", "from-iso", "links.iso", cwd=tmp_path)
    tar = qvl.run("x", "--json", "--here", "-o", "from-tar", "links.tar", cwd=tmp_path)
    assert iso.rc == tar.rc == 1, (iso, tar)
    assert files_under(tmp_path / "from-iso") == files_under(tmp_path / "from-tar") == {
        "a.txt": b"hello\n", "dir/b.txt": b"inner\n"}
    skipped = {e["path"]: e["error"] for e in entry_records(iso.out) if e["status"] == "skip"}
    assert skipped.keys() == {"link", "dir/up"}
    assert all("심볼릭 링크 항목은 만들지 않는다" in why for why in skipped.values())


# ------------------------------------------------------ hostile names

# Stand-ins of the hostile names' lengths: the image is made from them and
# their name bytes are then overwritten in place.
HOSTILE = {"XX": "..", "ABCDEFGHIJ": "../../../x", "AAAAAAA": "..\\..\\x", "DD": ".."}


def hostile_tree(root):
    root = pathlib.Path(root)
    (root / "DD").mkdir(parents=True)
    (root / "XX").write_text("dots\n")
    (root / "ABCDEFGHIJ").write_text("three up\n")
    (root / "AAAAAAA").write_text("back slashes\n")
    (root / "DD" / "inside").write_text("in\n")
    (root / "ok.txt").write_text("fine\n")
    return root


def patch_once(image, old, new):
    assert len(old) == len(new)
    assert image.count(old) == 1, old
    at = image.index(old)
    image[at:at + len(old)] = new


def patch_rock_ridge(image):
    """Each stand-in's NM entry (signature, length, version 1, flags 0,
    name) names the hostile name instead."""
    for old, new in HOSTILE.items():
        head = b"NM" + bytes([5 + len(old), 1, 0])
        patch_once(image, head + old.encode(), head + new.encode())


def patch_joliet(image):
    """Each stand-in's Joliet directory record (identifier length, then
    big-endian UCS-2) names the hostile name instead; the path table,
    which holds the folder's name without the length byte, is not read."""
    for old, new in HOSTILE.items():
        o, n = old.encode("utf-16-be"), new.encode("utf-16-be")
        patch_once(image, bytes([len(o)]) + o, bytes([len(n)]) + n)


@pytest.fixture(params=["rockridge", "joliet"])
def hostile_iso(request, tmp_path):
    hostile_tree(tmp_path / "tree")
    args = ["-R", "-J"] if request.param == "rockridge" else ["-J"]
    sh(tool("genisoimage"), "-quiet", *args, "-o", "made.iso", "tree", cwd=tmp_path)
    image = bytearray((tmp_path / "made.iso").read_bytes())
    # Both trees name the file alike, as a writer of such names would:
    # names the trees disagree on are damage of their own.
    if request.param == "rockridge":
        patch_rock_ridge(image)
    patch_joliet(image)
    # Deep enough that "../../../x" would still land inside tmp_path.
    work = tmp_path / "a" / "b" / "c"
    work.mkdir(parents=True)
    (work / "hostile.iso").write_bytes(image)
    return work


def test_hostile_iso_names_are_listed_tested_and_refused(qvl, hostile_iso):
    work = hostile_iso
    r = qvl.run("l", "--json", "hostile.iso", cwd=work)
    assert r.rc == 0, r
    listed = {(d["path"], d["isDir"]) for d in map(as_dict, records(r.out))}
    assert listed == {("..", False), ("..", True), ("../../../x", False), ("..\\..\\x", False),
                      ("../inside", False), ("ok.txt", False)}
    r = qvl.run("l", "hostile.iso", cwd=work)
    assert r.rc == 0 and "../../../x" in r.out and "..\\..\\x" in r.out, r

    # The members have data, and reading it is harmless.
    r = qvl.run("t", "hostile.iso", cwd=work)
    assert r.rc == 0, r

    root = work.parent.parent.parent
    before = files_under(root)
    r = qvl.run("x", "--json", "--here", "-o", "dest", "hostile.iso", cwd=work)
    assert r.rc == 1, r
    after = files_under(root)
    outside = {p: v for p, v in after.items() if not p.startswith("a/b/c/dest/")}
    assert outside == before
    assert files_under(work / "dest") == {"ok.txt": b"fine\n"}
    events = {(e["path"], e["status"]): e.get("error", "") for e in entry_records(r.out)}
    for path in ("..", "../../../x", "..\\..\\x", "../inside"):
        assert "대상 폴더를 벗어나는 경로" in events[(path, "skip")], (path, r)
    assert events[("ok.txt", "ok")] == ""


# ------------------------------------------------------------- texts

def shared_rar(name, dest):
    """A RAR archive of the team's shared test data, copied next to the
    run (relative paths read the same under Wine)."""
    candidates = [os.environ.get("QV_TESTDATA_DIR", ""),
                  pathlib.Path(__file__).resolve().parents[3] / "shared" / "testdata", "/work/shared/testdata"]
    for base in candidates:
        src = pathlib.Path(base) / "rar" / name if base else None
        if src and src.is_file():
            shutil.copy(src, dest / name)
            return name
    pytest.fail(f"the shared test archive rar/{name} is missing")


def password_archives(work):
    """(archive, password, names encrypted) for a 7z made by 7zz with and
    without encrypted names and for RAR 5 and RAR 3 archives."""
    make_tree(work / "tree")
    sh(tool("7zz"), "a", "-bd", "-psecret", "-mhe=on", "names.7z", "tree", cwd=work)
    sh(tool("7zz"), "a", "-bd", "-psecret", "data.7z", "tree", cwd=work)
    return [("names.7z", "secret", True), ("data.7z", "secret", False),
            (shared_rar("v5_hdr_aes.rar", work), "password", True),
            (shared_rar("v29_aes.rar", work), "secret", False)]


def test_password_advice_is_the_spelling_the_parser_takes(qvl, tmp_path):
    for archive, password, names in password_archives(tmp_path):
        r = qvl.run("t", archive, cwd=tmp_path)
        assert r.rc == 6, (archive, r)
        advice = [l for l in r.err.splitlines() if PASSWORD_ADVICE in l]
        assert advice, (archive, r)
        # Names encrypted: one line for the archive; else one per member.
        assert advice[0].startswith(f"{archive}: " if names else "  오류  "), (archive, r)
        # The advice taken literally works; the spelling it replaced leaves
        # the password a positional argument and asks the terminal.
        r = qvl.run("t", PASSWORD_ADVICE.strip("`").replace("<암호>", password), archive, cwd=tmp_path)
        assert r.rc == 0, (archive, r)
        assert qvl.run("t", "-p", password, archive, cwd=tmp_path).rc == 4


def endless_gzip(path, members=1024):
    """A gzip file of many members, each 64 MiB of one letter (zeros would
    read as the end of a tar): small on disk, and a test reads 64 GiB from
    it, minutes of work that the interrupt cuts short."""
    one = gzip.compress(b"x" * (64 << 20), compresslevel=9)
    with open(path, "wb") as f:
        for _ in range(members):
            f.write(one)


@pytest.mark.skipif(os.name != "posix", reason="signals")
def test_an_interrupted_run_ends_with_a_korean_line_and_130(qvl, tmp_path):
    endless_gzip(tmp_path / "zeros.gz")
    p = qvl.popen("t", "zeros.gz", cwd=tmp_path)
    # The interrupt is sent once the run reports progress: its handler is
    # in place by then, and the run is far from its end.
    started = threading.Event()
    err = []

    def drain():
        for line in p.stderr:
            err.append(line)
            started.set()
    reader = threading.Thread(target=drain)
    reader.start()
    try:
        assert started.wait(120), "no progress line"
        p.send_signal(signal.SIGINT)
        out = p.stdout.read()
        rc = p.wait(120)
    finally:
        if p.poll() is None:
            p.kill()
        reader.join()
    text = b"".join(err).decode()
    assert rc == 130, (rc, out, text)
    assert f"zeros.gz: {CANCELED_TEXT}\n" in text
    assert "context canceled" not in text
