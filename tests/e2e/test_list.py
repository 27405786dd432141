"""qvl l against archives made by outside tools."""
import os
import pathlib
import subprocess
import zipfile

import pytest

from conftest import make_tree, sh, tool
from jsonl import as_dict, keys, records

LIST_KEYS = ["path", "size", "compSize", "crc32", "modTime", "codec", "encrypted", "isDir", "nameEncoding"]
RULE = "-" * 92 + "\n"
HEADER = "   날짜/시간                        크기             압축  압축률  코덱      이름\n"


@pytest.fixture
def zips(tmp_path):
    """The same tree zipped by Info-ZIP and 7-Zip."""
    make_tree(tmp_path / "tree")
    sh(tool("zip"), "-qr", "../info.zip", ".", cwd=tmp_path / "tree")
    sh(tool("7zz"), "a", "-tzip", "-bd", "../seven.zip", ".", cwd=tmp_path / "tree")
    return tmp_path


def test_table_of_an_info_zip_archive(qvl, zips):
    r = qvl.run("l", "info.zip", cwd=zips)
    assert (r.rc, r.err) == (0, "")
    lines = r.out.splitlines(True)
    assert lines[0] == "info.zip\n" and lines[1] == HEADER and lines[2] == RULE and lines[-2] == RULE
    names = sorted(l[68:].rstrip("\n") for l in lines[3:-2])
    assert names == sorted(["a.txt", "empty/", "sub/", "sub/깊은/", "sub/깊은/rand.bin", "sub/숫자.txt", "zero.dat"])
    total = lines[-1]
    assert total.startswith("7개 항목 (파일 4, 폴더 3) ") and total.rstrip().endswith("ZIP, deflate+store")


def test_json_lines_are_strict_and_ordered(qvl, zips):
    for name in ("info.zip", "seven.zip"):
        r = qvl.run("l", "--json", "-q", name, cwd=zips)
        assert (r.rc, r.err) == (0, "")
        recs = records(r.out)
        assert len(recs) == 7
        for rec in recs:
            assert keys(rec) == LIST_KEYS
        by_path = {d["path"]: d for d in map(as_dict, recs)}
        big = by_path["sub/숫자.txt"]
        assert big["size"] == os.path.getsize(zips / "tree" / "sub" / "숫자.txt")
        assert 0 < big["compSize"] < big["size"] and len(big["crc32"]) == 8
        assert big["modTime"].endswith("Z") and big["codec"] == "deflate" and big["isDir"] is False
        assert by_path["sub/깊은"]["isDir"] is True


def test_selection_and_sorting(qvl, zips):
    r = qvl.run("l", "--json", "--sort=size", "info.zip", cwd=zips)
    sizes = [as_dict(x)["size"] for x in records(r.out)]
    assert sizes == sorted(sizes, reverse=True)
    r = qvl.run("l", "--sort=name", "--json", "info.zip", cwd=zips)
    paths = [as_dict(x)["path"] for x in records(r.out)]
    assert paths == sorted(paths, key=lambda p: p.encode())


def test_names_with_control_characters_are_escaped(qvl, tmp_path):
    with zipfile.ZipFile(tmp_path / "evil.zip", "w") as z:
        z.writestr("a\x1b[2J\rb.txt", b"x")
        z.writestr("<tag>&.txt", b"y")
    r = qvl.run("l", "evil.zip", cwd=tmp_path)
    assert r.rc == 0
    assert "\x1b" not in r.out and "\r" not in r.out
    assert "a\\x1b[2J\\x0db.txt" in r.out
    r = qvl.run("l", "--json", "evil.zip", cwd=tmp_path)
    raw = r.out.split("\n")
    assert '"path":"a\\u001b[2J\\rb.txt"' in raw[0]
    assert '"path":"\\u003ctag\\u003e\\u0026.txt"' in raw[1]
    assert as_dict(records(r.out)[0])["path"] == "a\x1b[2J\rb.txt"


def test_technical_line_and_legacy_names(qvl, tmp_path):
    # A cp949 name without the UTF-8 flag, as old Korean tools wrote them.
    raw = "문서.txt".encode("cp949")
    with open(os.path.join(bytes(tmp_path), raw), "wb") as f:
        f.write(b"data")
    sh(tool("zip"), "-q", "old.zip", os.fsdecode(raw), cwd=tmp_path, env={"LC_ALL": "C"})
    r = qvl.run("l", "--technical", "--name-encoding=CP949", "old.zip", cwd=tmp_path)
    assert r.rc == 0, r
    member, tech = r.out.splitlines()[3:5]
    assert member.endswith(" 문서.txt")
    assert tech.startswith(" " * 22 + " crc=") and "인코딩=cp949" in tech and "원본이름=hex:b9aebcad2e747874" in tech


@pytest.mark.parametrize(
    "args,code,err",
    [
        ([], 2, "아카이브를 지정해야 한다.\n사용법: qvl l [옵션] <아카이브...>\n"),
        (["--bogus", "a.zip"], 2, '알 수 없는 옵션 "--bogus"\n\n사용법: qvl l [옵션] <아카이브...>\n'),
        (["--tree", "a.zip"], 4, "--tree 는 아직 구현되지 않았습니다. 계획: docs/10-roadmap.md\n"),
        (["--sort=Size", "a.zip"], 2, '--sort 는 name|size|ratio|time 이어야 한다 (받은 값: "Size")\n'),
        (["--name-encoding=latin1", "a.zip"], 2, '알 수 없는 인코딩 "latin1"\n  `qvl encodings` 로 목록을 볼 수 있습니다.\n'),
        (["-p", "a.zip"], 4, "터미널 암호 입력은 아직 구현되지 않았습니다 (암호 아카이브 지원은 M2).\n"
                             "  지금은 --password-file=<파일> 또는 QUORVELIN_PASSWORD 환경 변수를 쓰십시오.\n"),
        (["--password-file=nothere", "a.zip"], 3, None),
    ],
)
def test_usage_errors(qvl, tmp_path, args, code, err):
    r = qvl.run("l", *args, cwd=tmp_path)
    assert (r.rc, r.out) == (code, "")
    if err is None:
        assert r.err.startswith("암호 파일을 읽을 수 없다: ")
    else:
        assert r.err == err


def test_several_archives_take_the_largest_code(qvl, zips):
    (zips / "junk.bin").write_bytes(b"this is not an archive at all" * 10)
    (zips / "cut.zip").write_bytes((zips / "info.zip").read_bytes()[:-30])
    r = qvl.run("l", "missing.zip", "info.zip", cwd=zips)
    assert r.rc == 3
    assert r.err.startswith("missing.zip: ") and r.out.startswith("info.zip\n")
    assert qvl.run("l", "junk.bin", "info.zip", cwd=zips).rc == 4
    assert qvl.run("l", "cut.zip", "missing.zip", cwd=zips).rc == 5


# Stored DOS times on both sides of New York's and Sydney's 2021 changes
# (the repeated hour included) and at the ends of the DOS range. The hour a
# spring change skips is left out: no instant has those fields.
ZONE_TIMES = [(2021, 3, 13, 12, 0, 0), (2021, 3, 14, 1, 59, 58), (2021, 3, 14, 3, 0, 0), (2021, 11, 7, 1, 30, 0),
              (2021, 11, 7, 2, 0, 0), (2021, 4, 4, 2, 30, 0), (2021, 10, 3, 3, 0, 0), (1980, 1, 1, 0, 0, 0),
              (2107, 12, 31, 23, 59, 58)]


@pytest.mark.parametrize("zone", ["UTC", "Asia/Seoul", "America/New_York"])
def test_listed_times_equal_7zz_in_each_zone(qvl, tmp_path, zone):
    with zipfile.ZipFile(tmp_path / "zones.zip", "w") as z:
        for i, t in enumerate(ZONE_TIMES):
            z.writestr(zipfile.ZipInfo(f"t{i}.txt", t), b"x")
    env = dict(os.environ, TZ=zone)
    seven = subprocess.run([tool("7zz"), "l", "-slt", "zones.zip"], cwd=tmp_path, env=env, check=True,
                           capture_output=True, text=True).stdout
    want = {}
    path = None
    for line in seven.splitlines():
        if line.startswith("Path = "):
            path = line[len("Path = "):]
        elif line.startswith("Modified = ") and path != "zones.zip":
            want[path] = line[len("Modified = "):][:19]
    r = qvl.run("l", "zones.zip", cwd=tmp_path, env={"TZ": zone})
    assert (r.rc, r.err) == (0, "")
    got = {l[68:].rstrip("\n"): l[:19] for l in r.out.splitlines(True)[3:-2]}
    assert got == want and len(got) == len(ZONE_TIMES)
