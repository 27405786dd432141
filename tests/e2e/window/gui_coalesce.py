"""Coalescing of Explorer starts, end to end. A start under Wine takes about
1.3 s, longer than the shipped quiet time, so these cases run the test build
of the program whose quiet time and limit are raised at compile time
(QV_QUORVELIN_COALESCE); the shipped program reads no environment."""
import os
import pathlib
import time

import pytest

from .conftest import sh, tool
from .fixtures import make_archive, make_tree


COALESCE = os.environ.get("QV_QUORVELIN_COALESCE", "")


@pytest.fixture
def coalescing(launch):
    if not COALESCE:
        pytest.fail("QV_QUORVELIN_COALESCE must name the program's test build with longer collection times")

    def start(*args, timeout_s=90):
        return launch.start(pathlib.Path(COALESCE), list(args), timeout_s)
    return start


def damaged_zip(folder, name):
    """A stored zip whose second member fails its CRC: its extraction ends
    partly done, and the kept outcome stays on screen until closed."""
    folder.mkdir(parents=True)
    (folder / "in").mkdir()
    (folder / "in" / "ok.txt").write_bytes(b"ok\n" * 50)
    (folder / "in" / "bad.txt").write_bytes(b"bad!\n" * 50)
    archive = folder / name
    sh(tool("zip"), "-q0", "-X", archive, "ok.txt", "bad.txt", cwd=folder / "in")
    data = bytearray(archive.read_bytes())
    data[data.index(b"bad!\n") + 7] ^= 0xFF
    archive.write_bytes(bytes(data))
    (folder / "in" / "ok.txt").unlink()
    (folder / "in" / "bad.txt").unlink()
    (folder / "in").rmdir()
    return archive


def win(p):
    from .conftest import win_path
    return (win_path(p),)


def test_three_extract_starts_become_one_batch_in_the_first_process(coalescing, probe, tmp_path):
    tree = make_tree(tmp_path / "tree")
    good1 = make_archive("zip", tmp_path / "1", tree)
    good2 = make_archive("gnutar", tmp_path / "2", tree)
    bad = damaged_zip(tmp_path / "3 %폴더%", "깨진 자료.zip")
    # As Explorer starts them: one process per selected item, the first a
    # moment ahead so that it is the one that leads.
    # (Its id is not asked for here: uiprobe tells it only once the program
    # waits for input, after the collection.)
    leader = coalescing("--", win(good1))
    time.sleep(1.5)
    followers = [coalescing("--", win(a)) for a in (good2, bad)]
    # The followers hand their requests over and end at once, showing nothing.
    for f in followers:
        assert f.wait(60) == 0
    # The kept batch outcome (one of three was damaged) names the batch:
    # in a box, or in the finished progress window when the batch took
    # longer than its window's delay.
    kept = leader.window("--title", "3개 중 2개만 마쳤습니다 · 아카이브 3개", timeout_ms=60000)
    assert kept is not None, f"no batch outcome: {leader.visible_windows()}"
    leader.close_window(kept)
    assert leader.wait(30) == 1
    # Every archive was extracted; the leader's own first.
    outs = [good1.parent / "자료 모음", good2.parent / "한글 tar"]
    assert all(o.is_dir() for o in outs)
    assert outs[0].stat().st_mtime_ns <= outs[1].stat().st_mtime_ns
    assert (bad.parent / "깨진 자료" / "ok.txt").exists() or (bad.parent / "ok.txt").exists()


def test_three_compress_starts_make_one_archive_with_all_three(coalescing, tmp_path):
    folder = tmp_path / "사진 %모음%"
    folder.mkdir()
    names = ["b 둘.txt", "A 하나.txt", "-c 셋.txt"]
    for n in names:
        (folder / n).write_text(n)
    starts = [coalescing("--shell-compress", "--", win(folder / n)) for n in names]
    assert [s.wait(60) for s in starts] == [0, 0, 0]
    archives = sorted(p.name for p in folder.iterdir() if p.suffix == ".zip")
    # Named after the folder all three share.
    assert archives == ["사진 %모음%.zip"]
    # One archive holding the three, sorted without regard to case.
    listed = sh(tool("zipinfo"), "-1", folder / archives[0]).decode("utf-8").splitlines()
    assert listed == sorted(names, key=str.lower)


def test_c_with_two_paths_never_joins(coalescing, probe, tmp_path):
    bad = damaged_zip(tmp_path / "느린", "깨진.zip")
    leader = coalescing("--", win(bad))
    box = leader.box(timeout_ms=60000)
    # The leader shows its own single outcome while a "-c" start runs alone.
    src = tmp_path / "넣을 것"
    src.mkdir()
    (src / "x.txt").write_text("x")
    out = tmp_path / "따로 %만든%.zip"
    alone = coalescing("-c", win(out), win(src / "x.txt"))
    assert alone.wait(60) == 0
    sh(tool("unzip"), "-tq", out)
    assert box.title == "일부만 풀었습니다 · 깨진.zip"
    probe.click(box.handle, id=1)
    assert leader.wait(30) == 1
