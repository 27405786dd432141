"""uiprobe's own commands, against uiprobe_target (a window whose status
line says what reached it), so a fault in the probe never passes for a
fault of the program under test."""
import pathlib

import pytest

from .conftest import MSGBOX, TARGET, unescape, wait_until, win_path

TARGET_CLASS = "UiprobeTarget"


@pytest.fixture
def target(launch, probe):
    s = launch.start(pathlib.Path(TARGET), [], timeout_s=60)
    handle = s.window("--class", TARGET_CLASS)
    assert handle is not None, "the target window did not come"
    return s, handle


def status(probe, handle):
    _, _, children = probe.texts(handle)
    return {i: t for i, _, t in children}[103]


def test_run_reports_pid_and_exit_code_and_windows_by_pid(probe, target):
    s, handle = target
    wins = s.visible_windows()
    assert [(w["cls"], w["title"]) for w in wins] == [(TARGET_CLASS, "uiprobe 시험 창")]
    # Found by part of its title and by its process alike.
    assert probe.find("--title-part", "시험", "--pid", s.pid) == handle
    probe.call("post", "--handle", handle, 0x0010, 0, 0)  # WM_CLOSE
    assert s.wait(20) == 7
    probe.call("wait-gone", "--pid", s.pid, "--timeout", 5000)


def test_run_ends_a_program_that_outlives_its_timeout(launch):
    s = launch.start(pathlib.Path(TARGET), [], timeout_s=2)
    assert s.pid > 0
    line = s._line(30)
    assert line == "timeout"
    s.popen.wait(timeout=10)
    assert s.popen.returncode == 1


def test_run_passes_the_command_line_exactly(launch, tmp_path):
    # The arguments the driver quotes, split by the C runtime as the window
    # program will split them: spaces, Hangul, a leading "-", "%" and "--".
    out = tmp_path / "args.txt"
    args = ["--here", "--", "-자료 %1% 모음.zip", "a b"]
    s = launch.start(pathlib.Path(TARGET), ["--echo", (win_path(out),)] + [(a,) for a in args], timeout_s=30)
    assert s.wait(30) == 0
    assert out.read_text(encoding="utf-8").splitlines() == args


def test_texts_set_text_and_click(probe, target):
    _, handle = target
    cls, title, children = probe.texts(handle)
    assert (cls, title) == (TARGET_CLASS, "uiprobe 시험 창")
    by_id = {i: (c, t) for i, c, t in children}
    assert by_id[101] == ("Edit", "처음")
    assert by_id[102] == ("Button", "누르기(&P)")
    probe.call("set-text", "--handle", handle, "--id", 101, "탭\t없는 새 글")
    # By its text without the accelerator's "&".
    probe.click(handle, text="누르기(P)")
    assert wait_until(lambda: status(probe, handle) == "pressed: 탭\t없는 새 글")
    # Only buttons are pressed: the list view's id names no button, so
    # nothing is posted to it and the probe says so.
    rc, _ = probe.call("click", "--handle", handle, "--id", 100, "--timeout", 300, check=False)
    assert rc == 1


def test_list_cells_and_selection(probe, target):
    _, handle = target
    rows = probe.list_rows(handle)
    assert [r[2] for r in rows] == [
        ["가나다.txt", "1000", "열0"],
        ["a\tb", "2000", "열1"],
        ["back\\slash", "3000", "열2"],
        ["줄\n바꿈", "4000", "열3"],
        [" 앞 공백", "5000", "열4"],
    ]
    assert not any(sel for _, sel, _ in rows)
    probe.call("select", "--handle", handle, 3, 1)
    assert [i for i, sel, _ in probe.list_rows(handle) if sel] == [1, 3]
    assert wait_until(lambda: status(probe, handle) == "selected: 1 3")
    assert probe.list_rows(handle, first=3, count=1) == [(3, True, ["줄\n바꿈", "4000", "열3"])]
    probe.call("select", "--handle", handle)  # none: clears
    assert not any(sel for _, sel, _ in probe.list_rows(handle))
    probe.call("activate", "--handle", handle, 2)
    assert wait_until(lambda: status(probe, handle) == "activated: 2")


def test_message_box_text_icon_and_buttons(probe, target):
    s, handle = target
    probe.click(handle, id=104)
    box = s.box()
    assert box.title == "경고 상자"
    assert box.text == "첫 줄\n둘째 줄"
    assert box.icon == "warning"
    probe.click(box.handle, id=2)  # IDCANCEL
    assert wait_until(lambda: status(probe, handle) == "box: 2")


@pytest.mark.parametrize("kind", ["error", "warning"])
def test_message_box_icon_kinds(launch, kind):
    s = launch.start(pathlib.Path(TARGET), ["--box", kind], timeout_s=60)
    box = s.box()
    assert (box.title, box.text, box.icon) == ("시험 상자", "상자 본문", kind)
    assert [w["cls"] for w in s.visible_windows()] == [MSGBOX]
    launch.probe.click(box.handle, id=1)
    assert s.wait(20) == 1  # IDOK


def test_unescape_round_trip():
    assert unescape(r"a\\n\tb\nc") == "a\\n\tb\nc"
