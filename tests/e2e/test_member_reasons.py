"""Members that cannot be written as named: the reason qvl gives for each, and
what it leaves in the destination. Archives are made with Python's own
tarfile and zipfile, which store any name they are given."""
import io
import tarfile
import zipfile

import pytest

from jsonl import as_dict, records

# Deeper than any platform takes: 3,000 folders of 11 characters.
DEEP = "dddddddddd/" * 3000 + "f.txt"
LONG_NAME = "n" * 256


def tar_of(path, members):
    """members: (name, data) for files, (name, None) for folders."""
    with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            if data is None:
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))


def zip_of(path, members):
    """members: (name, data) for files, (name, ("link", target)) for links."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data in members:
            info = zipfile.ZipInfo(name)
            if isinstance(data, tuple):
                info.create_system = 3  # Unix, so the mode bits count
                info.external_attr = 0o120777 << 16
                data = data[1].encode()
            z.writestr(info, data)


def extract(qvl, work, archive):
    r = qvl.run("x", "--json", "--here", "-o", "out", archive, cwd=work)
    recs = [as_dict(rec) for rec in records(r.out)]
    entries = {d["path"]: d for d in recs if d["event"] == "entry"}
    return r, entries


def listing(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*")) if root.exists() else []


@pytest.mark.parametrize("kind", ["tar", "zip"])
def test_deep_member_is_refused_and_leaves_nothing(qvl, tmp_path, kind):
    archive = tmp_path / f"deep.{kind}"
    (tar_of if kind == "tar" else zip_of)(archive, [(DEEP, b"deep"), ("ok.txt", b"fine")])
    r, entries = extract(qvl, tmp_path, archive.name)
    assert r.rc == 1, r
    assert entries[DEEP]["status"] == "skip"
    assert entries[DEEP]["error"].startswith("vfs: 경로가 너무 김: "), entries[DEEP]
    assert listing(tmp_path / "out") == ["ok.txt"]


def test_each_refusal_names_its_true_cause(qvl, tmp_path):
    zip_of(
        tmp_path / "reasons.zip",
        [
            ("a/b:stream.txt", b"x"),
            ("x", b"file"),
            ("x/y", b"below"),
            ("ln", ("link", "../outside/target")),
            ("dir/" + LONG_NAME, b"long"),
            ("ok.txt", b"fine"),
        ],
    )
    r, entries = extract(qvl, tmp_path, "reasons.zip")
    assert r.rc == 1, r
    want = {
        "a/b:stream.txt": ("skip", 'vfs: 대체 데이터 스트림(ADS) 구분자 포함: "a/b:stream.txt"'),
        "ln": ("skip", '심볼릭 링크 항목은 만들지 않는다 (대상 "../outside/target")'),
        "dir/" + LONG_NAME: ("skip", f'vfs: 이름이 너무 김: "{LONG_NAME}" 는 256자 (한도 255자)'),
    }
    for path, (status, text) in want.items():
        assert (entries[path]["status"], entries[path]["error"]) == (status, text), entries[path]
    # A file took the folder's name first: the reason says so, and it is no escape.
    assert entries["x/y"]["status"] == "error"
    assert "vfs: 폴더 자리에 파일이 있음: " in entries["x/y"]["error"], entries["x/y"]
    assert "벗어나는" not in entries["x/y"]["error"]
    # Nothing is left for the refused members: no "a", "dir" or "ln".
    assert listing(tmp_path / "out") == ["ok.txt", "x"]


def test_overwrite_of_a_name_near_the_limit(qvl, tmp_path):
    """A member named with 250 bytes of Korean, extracted again over itself:
    the replacement's temporary name still fits the folder."""
    if qvl.wine:
        pytest.skip("Windows counts the name in UTF-16 units; the host below Wine counts bytes")
    name = "가" * 82 + ".txt"
    assert len(name.encode()) == 250
    for run, data in enumerate([b"first", b"second"]):
        archive = tmp_path / f"long{run}.zip"
        zip_of(archive, [(name, data)])
        r = qvl.run("x", "--here", "--on-conflict=overwrite", "-o", "out", archive.name, cwd=tmp_path)
        assert r.rc == 0, r
        assert (tmp_path / "out" / name).read_bytes() == data
    assert listing(tmp_path / "out") == [name]
