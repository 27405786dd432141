"""Exit codes and what the user sees on the way: the parse errors' one
box, a damaged and a false archive, the user's cancel, and the road without
arguments."""
import os
import pathlib
import random
import time

import pytest

from .conftest import MSGBOX, PRODUCT, sh, tool, wait_until
from .fixtures import conflict_archive, folder_listing


USAGE = "\n".join([
    "다온함 (quorvelin) 1.0.2",
    "",
    "  quorvelin 사진모음.zip                  풀기 (알아서 풀기)",
    "  quorvelin 1월.zip 2월.zip 3월.zip       여러 개를 창 하나에서 차례로 풀기",
    "  quorvelin --here 사진모음.zip           아카이브가 있는 폴더에 그대로 풀기",
    "  quorvelin -o D:\\받은파일 사진모음.zip    지정한 폴더에 풀기",
    "  quorvelin -c 사진모음.zip 사진\\ 문서\\    압축하기",
    "  quorvelin -l 사진모음.zip               내용 보기 (목록 창)",
    "",
    "목록 창에서 고른 항목을 풀거나 검사할 수 있고, 두 번 누르면 연결 프로그램으로",
    "열립니다.",
])

BOTH = "-c 와 -l 을 같이 줄 수 없습니다. 만들기와 목록 보기는 다른 일입니다.\n\n" + USAGE


@pytest.fixture
def workdir(tmp_path):
    """A working folder holding one good archive, so that a refused command
    line that wrongly went ahead would leave traces."""
    d = tmp_path / "작업 %폴더%"
    (d / "in").mkdir(parents=True)
    (d / "in" / "a.txt").write_text("a\n")
    sh(tool("zip"), "-qr", "-X", "../-시작.zip", "a.txt", cwd=d / "in")
    return d


@pytest.mark.parametrize("args, text", [
    (["-o"], "-o 다음에 폴더를 적어야 합니다."),
    (["--output"], "--output 다음에 폴더를 적어야 합니다."),
    (["-x", "-시작.zip"], "모르는 옵션입니다: -x\n\n" + USAGE),
    # Without "--" a path with a leading "-" is an unknown option.
    (['"-시작.zip"'], "모르는 옵션입니다: -시작.zip\n\n" + USAGE),
    (["-c", '"하나.zip"'], "압축하려면 만들 아카이브와 넣을 파일이 모두 필요합니다.\n\n" + USAGE),
    (["-c", "-l", "a.zip", "in"], BOTH),
    (["--shell-compress", "-l", "in"], BOTH),
    (["-l", "--", "-시작.zip", "b.zip"], "목록 창은 아카이브 하나만 엽니다. 2개를 받았습니다."),
    (["--here"], USAGE),
    (["-o", '"받은 파일"'], USAGE),
    (["-h"], USAGE),
    (["--help"], USAGE),
], ids=["o-last", "output-last", "unknown", "dash-path", "c-one-path", "c-and-l", "shell-compress-and-l",
        "l-two-paths", "here-alone", "o-without-path", "h", "help"])
def test_a_refused_command_line_shows_one_box_writes_nothing_and_exits_2(launch, probe, workdir, args, text):
    before = folder_listing(workdir)
    s = launch.quorvelin(*args, cwd=workdir)
    box = s.box()
    assert (box.title, box.text, box.icon) == (PRODUCT, text, "error")
    assert [w["cls"] for w in s.visible_windows()] == [MSGBOX]
    probe.click(box.handle, id=1)
    assert s.wait(20) == 2
    assert folder_listing(workdir) == before


def test_a_flipped_byte_ends_partly_done_with_its_outcome_kept(launch, probe, tmp_path):
    d = tmp_path / "손상 %폴더%"
    (d / "in").mkdir(parents=True)
    (d / "in" / "good.txt").write_bytes(b"good\n" * 100)
    (d / "in" / "bad.txt").write_bytes(b"bad!\n" * 100)
    archive = d / "깨진 자료.zip"
    sh(tool("zip"), "-q0", "-X", archive, "good.txt", "bad.txt", cwd=d / "in")
    data = bytearray(archive.read_bytes())
    at = data.index(b"bad!\n") + 7  # inside bad.txt's stored data
    data[at] ^= 0xFF
    archive.write_bytes(bytes(data))
    s = launch.quorvelin("--here", "--", archive)
    box = s.box(timeout_ms=30000)
    assert box.title == f"일부만 풀었습니다 · {archive.name}"
    assert box.icon == "warning"
    probe.click(box.handle, id=1)
    assert s.wait(20) == 1
    assert (d / "good.txt").read_bytes() == b"good\n" * 100


def test_titles_read_from_the_first_moment_stall_neither_probe_nor_program(launch, probe, tmp_path):
    # Every title of the program is read from the moment it starts, as a
    # user's tools may: hidden windows, windows still being made, and the
    # conflict question that comes before the progress window's delay.
    # Each read must come back at once and the program must go on to its
    # question and, answered, to its end.
    archive = conflict_archive(tmp_path, "old\n")
    s = launch.quorvelin("--here", "--", archive)
    question = None
    end = time.monotonic() + 30
    while question is None and time.monotonic() < end:
        windows = probe.windows("--pid", s.pid)
        question = next((w["handle"] for w in windows if w["visible"] and w["title"].startswith("같은 이름이 있습니다")),
                        None)
    assert question is not None, "no conflict question"
    probe.click(question, id=31)  # overwrite
    assert s.wait(30) == 0
    assert (archive.parent / "보고서.txt").read_text() == "new\n"


def test_not_an_archive_fails_with_an_error_box_and_exits_3(launch, probe, tmp_path):
    d = tmp_path / "가짜 %폴더%"
    d.mkdir()
    fake = d / "가짜.zip"
    fake.write_bytes(b"this is plain text, not an archive\n" * 20)
    s = launch.quorvelin("--", fake)
    box = s.box(timeout_ms=30000)
    assert box.title == "실패 · 가짜.zip"
    assert box.text.startswith("풀지 못했습니다.\n")
    assert box.icon == "error"
    probe.click(box.handle, id=1)
    assert s.wait(20) == 3
    assert [p.name for p in d.iterdir()] == ["가짜.zip"]


def big_input(folder, megabytes, small_files=0):
    """Text-like data that deflate works on for a while (no bomb ratio).
    Whole members compress fast on many threads; small files add work
    per file that no thread count hides, so the run lasts."""
    folder.mkdir(parents=True)
    rng = random.Random(7)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(5000)]
    chunk = b" ".join(rng.choice(words) for _ in range(200000))
    for i in range(megabytes // max(1, len(chunk) // 1_000_000)):
        (folder / f"큰 파일 {i}.txt").write_bytes(chunk)
    if small_files:
        many = folder / "작은 파일"
        many.mkdir()
        for i in range(small_files):
            start = (i * 4093) % (len(chunk) - 4096)
            (many / f"{i:05d}.txt").write_bytes(chunk[start:start + 2048])
    return folder


def test_cancel_in_the_progress_window_exits_130_and_leaves_nothing(launch, probe, tmp_path):
    src = big_input(tmp_path / "큰 자료", 160, small_files=20000)
    s = launch.quorvelin("--shell-compress", "--", src, timeout_s=120)
    handle = s.window("--title-part", "만들기", timeout_ms=30000)
    assert handle is not None, "no progress window"
    # A click that lands while the window is still busy starting up is
    # pressed again, up to three times.
    for _ in range(3):
        probe.click(handle, text="취소")
        line = s._line(30)
        if line:
            break
    assert line == "exit 130"
    assert not (tmp_path / "큰 자료.zip").exists()
    assert [p.name for p in tmp_path.iterdir()] == ["큰 자료"]


def test_no_argument_shows_the_open_dialog_and_cancel_exits_0(launch, probe):
    s = launch.quorvelin()
    handle = s.window("--class", MSGBOX, "--title", "열 아카이브를 고르십시오")
    assert handle is not None, "no open dialog"
    assert [w["cls"] for w in s.visible_windows()] == [MSGBOX]
    probe.click(handle, id=2)  # IDCANCEL
    assert s.wait(20) == 0
