"""The front door: command words, usage, version and the listings."""
import re

import pytest

from conftest import golden


def test_no_arguments_prints_usage_to_stdout_with_2(qvl, tmp_path):
    r = qvl.run(cwd=tmp_path)
    assert (r.rc, r.out, r.err) == (2, golden("usage.txt"), "")


@pytest.mark.parametrize("word", ["help", "-h", "--help"])
def test_help_words(qvl, tmp_path, word):
    r = qvl.run(word, "ignored", cwd=tmp_path)
    assert (r.rc, r.out, r.err) == (0, golden("usage.txt"), "")


@pytest.mark.parametrize("word", ["Create", "X", "--HELP", "", "nope\x1b[31m"])
def test_unknown_words_quote_the_word_and_print_usage_to_stderr(qvl, tmp_path, word):
    r = qvl.run(word, cwd=tmp_path)
    quoted = '"' + word.replace("\x1b", "\\x1b") + '"'
    assert (r.rc, r.out) == (2, "")
    assert r.err == f"알 수 없는 명령: {quoted}\n\n" + golden("usage.txt")


@pytest.mark.parametrize("word", ["info", "bench"])
def test_unimplemented_words(qvl, tmp_path, word):
    r = qvl.run(word, "x.zip", cwd=tmp_path)
    assert (r.rc, r.out) == (4, "")
    assert r.err == f"qvl {word}: 아직 구현되지 않았습니다.\n  현재 상태와 계획: docs/10-roadmap.md\n"


def test_shell_is_not_available_on_this_build(qvl, tmp_path):
    if qvl.wine:
        pytest.skip("the Windows build registers with Explorer (test_shell.py)")
    r = qvl.run("shell", "register", cwd=tmp_path)
    assert (r.rc, r.out) == (4, "")
    assert r.err == "qvl shell: 이 빌드에서는 쓸 수 없는 기능입니다.\n"


@pytest.mark.parametrize("word", ["version", "-V", "--version"])
def test_version(qvl, tmp_path, word):
    r = qvl.run(word, "extra", "args", cwd=tmp_path)
    assert r.rc == 0 and r.err == ""
    lines = r.out.splitlines(True)
    assert lines[0] == "다온함 (quorvelin) 1.0.2\n"
    platform = "windows/amd64" if qvl.wine else "linux/amd64"
    assert re.fullmatch(rf"  {platform}, \S+ \S+\n", lines[1]), lines[1]
    assert len(lines) in (2, 3)
    if len(lines) == 3:
        assert re.fullmatch(r"  커밋 [0-9a-f]{1,12}( \(수정됨\))?\n", lines[2]), lines[2]


def test_encodings(qvl, tmp_path):
    r = qvl.run("encodings", cwd=tmp_path)
    assert (r.rc, r.out, r.err) == (0, golden("encodings.txt"), "")


def test_formats_lists_every_format_and_codec(qvl, tmp_path):
    r = qvl.run("formats", cwd=tmp_path)
    assert r.rc == 0 and r.err == ""
    head, codecs = r.out.split("\n\n코덱:\n")
    assert head.startswith("포맷:\n")
    fmt_lines = head.splitlines()[1:]
    names = [l.split()[0] for l in fmt_lines]
    assert names == sorted(names) and "zip" in names
    for line in fmt_lines:
        assert re.fullmatch(r"  \S+ +(읽기/쓰기|읽기) +\.\S*( \.\S+)*(  \[(솔리드|시크 필요)(, 시크 필요)?\])?", line), line
    codec_lines = codecs.splitlines()
    ids = [l.split()[0] for l in codec_lines]
    assert ids == sorted(ids)
    assert "  deflate    읽기/쓰기" in codec_lines and "  xz         읽기" in codec_lines
