"""The list window's actions end to end: `quorvelin.exe -l` driven by
uiprobe (rows selected in its list, its tool buttons pressed, its dialogs
answered), the archive and the disk checked with outside tools; and what
it says of an archive whose listing stops at damage."""
import hashlib
import os
import pathlib
import unicodedata
import zipfile

import pytest

from .conftest import MSGBOX, PRODUCT, sh, tool, unescape, wait_until, win_path
from .fixtures import MAKERS, make_archive, make_tree, reference, same_tree
from .gui_shots import shoot


LIST_ID, SEARCH_ID, ENCODING_ID, STATUS_ID, TOOL_BASE = 1, 10, 11, 12, 20
EXTRACT, TEST, ADD, DELETE = range(4)
WM_CLOSE = 0x0010
IDOK, IDYES = 1, 6


class ListWindow:
    def __init__(self, launch, probe, archive):
        self.probe = probe
        self.archive = archive
        self.s = launch.quorvelin("-l", "--", archive)
        self.handle = self.s.window("--title", f"{archive.name} · {PRODUCT}")
        assert self.handle is not None, "no list window"

    def rows(self):
        return [cells for _, _, cells in self.probe.list_rows(self.handle, id=LIST_ID)]

    def row_of(self, name):
        names = [cells[0] for cells in self.rows()]
        assert name in names, f"{name!r} not among {names}"
        return names.index(name)

    def select(self, *names):
        self.probe.call("select", "--handle", self.handle, "--id", LIST_ID, *[self.row_of(n) for n in names])

    def tool(self, index):
        self.probe.click(self.handle, id=TOOL_BASE + index)

    def status(self):
        rc, _ = self.probe.call("find", "--handle", self.handle, check=False)
        if rc != 0:
            code = None if self.s.running() else self.s.wait(5)
            raise AssertionError(f"the list window is gone (exit code {code})")
        _, _, children = self.probe.texts(self.handle)
        return {i: t for i, _, t in children}.get(STATUS_ID, "")

    def wait_status(self, part, timeout_s=60):
        assert wait_until(lambda: part in self.status(), timeout_s), f"status line: {self.status()!r}"
        return self.status()

    def choose_encoding(self, label):
        self.probe.call("choose", "--handle", self.handle, "--id", ENCODING_ID, label)

    def search(self, text):
        self.probe.call("set-text", "--handle", self.handle, "--id", SEARCH_ID, text)

    def activate(self, name):
        self.probe.call("activate", "--handle", self.handle, "--id", LIST_ID, self.row_of(name))

    def close(self):
        self.probe.call("post", "--handle", self.handle, WM_CLOSE, 0, 0)
        assert self.s.wait(30) == 0


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def native_path(win):
    """The native path of a Z:\\ or C:\\ path the program showed."""
    drive, rest = win[:3].upper(), win[3:].replace("\\", "/")
    if drive == "C:\\":
        return pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / rest
    assert drive == "Z:\\", win
    return pathlib.Path("/" + rest)


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    return make_tree(tmp_path_factory.mktemp("tree") / "입력")


@pytest.mark.parametrize("kind", sorted(MAKERS))
def test_extract_with_nothing_selected_gives_what_outside_tools_give(launch, probe, tmp_path, tree, kind):
    archive = make_archive(kind, tmp_path, tree)
    w = ListWindow(launch, probe, archive)
    w.tool(EXTRACT)
    notice = w.wait_status("풀었습니다")
    assert not notice.startswith("고른 항목")
    w.close()
    outs = [p for p in archive.parent.iterdir() if p != archive]
    assert len(outs) == 1
    assert same_tree(outs[0], reference(archive, tmp_path / "ref")) == ""


def test_one_folder_row_extracts_that_folder_only(launch, probe, tmp_path, tree):
    archive = make_archive("7zz-7z", tmp_path, tree)
    w = ListWindow(launch, probe, archive)
    w.select("한글 폴더")
    w.tool(EXTRACT)
    assert w.wait_status("풀었습니다").startswith("고른 항목 ")
    w.close()
    assert sorted(p.name for p in archive.parent.iterdir()) == sorted([archive.name, "한글 폴더"])
    assert same_tree(archive.parent / "한글 폴더", tree / "한글 폴더") == ""


def test_test_of_five_damaged_members_in_a_thousand(launch, probe, tmp_path):
    src = tmp_path / "천 개"
    src.mkdir()
    for i in range(1000):
        (src / f"f{i:04}.txt").write_bytes(f"member {i:04} ".encode() * 8)
    archive = tmp_path / "천 개.zip"
    sh(tool("zip"), "-q0", "-X", archive, *sorted(os.listdir(src)), cwd=src)
    data = bytearray(archive.read_bytes())
    for i in (10, 200, 300, 400, 999):
        at = data.index(f"member {i:04} ".encode())
        data[at + 3] ^= 0x20
    archive.write_bytes(bytes(data))
    w = ListWindow(launch, probe, archive)
    w.tool(TEST)
    kept = w.s.window("--title-part", "손상된 항목이 있습니다", timeout_ms=60000)
    assert kept is not None, "no kept test outcome"
    _, title, children = probe.texts(kept)
    lines = [t for _, c, t in children if c.lower() == "static" and t]
    assert title == "손상된 항목이 있습니다 · 천 개.zip"
    assert "1,000개 항목 중 5개가 손상되었습니다." in lines
    assert "f0010.txt, f0200.txt 외 3개" in lines
    assert "나머지 995개는 이상이 없습니다" in lines
    probe.call("post", "--handle", kept, WM_CLOSE, 0, 0)
    w.wait_status("검사했습니다. 항목 1,000개 중 5개가 손상되었습니다.")
    w.close()


def test_opening_members_shows_where_the_extracted_file_is(launch, probe, tmp_path):
    # No program is associated with .qvx: the box names the extracted file,
    # whose path must exist even for names Windows forbids or NFD Hangul.
    src = tmp_path / "열기"
    src.mkdir()
    nfd = unicodedata.normalize("NFD", "한글 문서.qvx")
    members = {nfd: b"nfd hangul\n", "con.qvx": b"reserved name\n"}
    for name, data in members.items():
        (src / name).write_bytes(data)
    archive = tmp_path / "열어 보기.zip"
    sh(tool("zip"), "-q", "-X", archive, *members, cwd=src)
    w = ListWindow(launch, probe, archive)
    temps = set()
    for name, data in members.items():
        shown = unicodedata.normalize("NFC", name)
        for attempt in range(2):  # the second overwrites without a question
            w.activate(shown if shown in [c[0] for c in w.rows()] else name)
            box = w.s.box(timeout_ms=60000)
            assert (box.title, box.icon) == (PRODUCT, "warning")
            path = native_path(box.text.rsplit("\n", 1)[-1])
            assert path.read_bytes() == sh(tool("unzip"), "-p", archive, name) == data
            temps.add(path.parent)
            probe.click(box.handle, id=IDOK)
    assert len(temps) == 1
    w.close()
    assert not any(t.exists() for t in temps)


def test_a_flat_view_folder_row_of_a_cp949_zip_read_as_gb18030(launch, probe, tmp_path):
    # bsdtar stores the names as CP949 bytes without the UTF-8 flag; read as
    # GB18030 they are other (Chinese) names, and those are the ones the
    # user chose, so those are the names on disk.
    src = tmp_path / "src"
    files = {"한글 폴더/문서 1.txt": b"one\n", "한글 폴더/안쪽/깊은 글.txt": b"deep\n",
             "한글 폴더 둘/다른.txt": b"sibling\n", "폴더 밖.txt": b"outside\n"}
    for rel, data in files.items():
        (src / rel).parent.mkdir(parents=True, exist_ok=True)
        (src / rel).write_bytes(data)
    archive = tmp_path / "작업" / "cp949.zip"
    archive.parent.mkdir()
    sh(tool("bsdtar"), "--format", "zip", "--options", "zip:hdrcharset=CP949", "-cf", archive,
       "한글 폴더", "한글 폴더 둘", "폴더 밖.txt", cwd=src, env={"LC_ALL": "C.UTF-8"})
    infos = zipfile.ZipFile(archive).infolist()
    assert not any(info.flag_bits & 0x800 for info in infos)
    raws = [info.orig_filename.encode("cp437") for info in infos]
    folders = {f"{parent}/" for rel in files for parent in pathlib.PurePosixPath(rel).parents[:-1]}
    assert sorted(raw.decode("cp949") for raw in raws) == sorted(set(files) | folders)
    folder = "한글 폴더".encode("cp949").decode("gb18030")
    w = ListWindow(launch, probe, archive)
    w.choose_encoding("중국어 간체 (GB18030)")
    assert wait_until(lambda: folder in [c[0] for c in w.rows()]), w.rows()
    # Every name holds the search text: the flat view lists them all, the
    # folder row by its own name.
    w.search("폴더".encode("cp949").decode("gb18030"))
    assert wait_until(lambda: folder + "/" in [c[0] for c in w.rows()]), w.rows()
    assert len(w.rows()) == len(raws)
    w.select(folder + "/")
    w.tool(EXTRACT)
    assert w.wait_status("풀었습니다").startswith("고른 항목 ")
    w.close()
    prefix = "한글 폴더/".encode("cp949")
    want = {raw.decode("gb18030").rstrip("/"): raw for raw in raws if raw.startswith(prefix)}
    got = {str(p.relative_to(archive.parent)) for p in archive.parent.rglob("*")} - {archive.name}
    assert got == set(want)
    for name, raw in want.items():
        if not raw.endswith(b"/"):
            # unzip takes the stored bytes as they are in the C locale.
            data = sh(tool("unzip"), "-p", archive, os.fsdecode(raw), env={"LC_ALL": "C"})
            assert (archive.parent / name).read_bytes() == data, name


def add_through_dialog(w, probe, paths):
    w.tool(ADD)
    dialog = w.s.window("--class", MSGBOX, "--title", "아카이브에 담을 파일 고르기 · 다온함")
    assert dialog is not None, "no add dialog"
    # The file name box of the classic dialog: the edit inside cmb13. The
    # dialog's shell list view has id 1 as well; click presses the button.
    def type_and_open(text):
        probe.call("set-text", "--handle", dialog, "--id", 0x47C, "--child-class", "Edit", text)
        probe.click(dialog, id=IDOK)

    if len(paths) == 1:
        type_and_open(win_path(paths[0]))
    else:
        # As a user picks several: into their folder first, then the names,
        # each quoted.
        folders = {p.parent for p in paths}
        assert len(folders) == 1, folders
        folder = folders.pop()
        type_and_open(win_path(folder))
        # The "Look in" box (cmb2) names the folder once the dialog is in it.
        look_in = lambda: {i: t for i, _, t in probe.texts(dialog)[2]}.get(0x471)
        assert wait_until(lambda: look_in() == folder.name), look_in()
        type_and_open(" ".join(f'"{p.name}"' for p in paths))
    assert probe.call("wait-gone", "--handle", dialog, "--timeout", 10000, check=False)[0] == 0, "the dialog stayed"


# One name, and two: a multiple selection comes back from the dialog as its
# folder followed by the names.
@pytest.mark.parametrize("names", [["새 파일 %1%.txt"], ["새 파일 %1%.txt", "둘째 파일.txt"]], ids=["one", "two"])
def test_add_through_the_dialog_adds_the_names(launch, probe, tmp_path, tree, names):
    archive = make_archive("zip", tmp_path, tree)
    new = [tmp_path / n for n in names]
    for p in new:
        p.write_text(f"{p.name}\n")
    before = sh(tool("zipinfo"), "-1", archive).decode().splitlines()
    w = ListWindow(launch, probe, archive)
    add_through_dialog(w, probe, new)
    assert w.wait_status("담았습니다") == f"항목 {len(names)}개를 담았습니다."
    w.close()
    after = sh(tool("zipinfo"), "-1", archive).decode().splitlines()
    assert sorted(after) == sorted(before + names)
    for p in new:
        assert sh(tool("unzip"), "-p", archive, p.name) == p.read_bytes()


def test_delete_a_folder_row_and_a_name_with_a_leading_blank(launch, probe, tmp_path):
    src = tmp_path / "지울 것"
    (src / "폴더" / "안").mkdir(parents=True)
    for rel in ["폴더/x.txt", "폴더/안/y.txt", "a.txt", " a.txt", "남김.txt"]:
        (src / rel).write_text(rel)
    archive = tmp_path / "지우기.zip"
    sh(tool("zip"), "-qr", "-X", archive, "폴더", "a.txt", " a.txt", "남김.txt", cwd=src)
    w = ListWindow(launch, probe, archive)
    w.select("폴더", " a.txt")
    w.tool(DELETE)
    confirm = w.s.box()
    assert confirm.title == "삭제 · 다온함"
    probe.click(confirm.handle, id=IDYES)
    w.wait_status("지웠습니다")
    w.close()
    assert sorted(sh(tool("zipinfo"), "-1", archive).decode().splitlines()) == ["a.txt", "남김.txt"]


def test_adding_to_a_7z_fails_and_leaves_it_unchanged(launch, probe, tmp_path, tree):
    archive = make_archive("7zz-7z", tmp_path, tree)
    before = sha256(archive)
    new = tmp_path / "더할 것.txt"
    new.write_text("x")
    w = ListWindow(launch, probe, archive)
    add_through_dialog(w, probe, [new])
    kept = w.s.window("--title", f"실패 · {archive.name}", timeout_ms=60000)
    assert kept is not None, "no kept failure"
    _, _, children = probe.texts(kept)
    assert "아카이브는 손대지 않았습니다." in [t for _, _, t in children]
    probe.call("post", "--handle", kept, WM_CLOSE, 0, 0)
    # Reopened: the rows are back.
    assert wait_until(lambda: len(w.rows()) > 0)
    w.close()
    assert sha256(archive) == before


def damaged_tar(tmp_path):
    """Five members by GNU tar with the checksum of the third header broken:
    (archive, the names listed, what the box must name). The third is listed
    too, as its size leads to the fourth header, and fails when opened."""
    src = tmp_path / "tar 입력"
    src.mkdir()
    names = ["a", "b", "c", "d", "e"]
    for i, name in enumerate(names):
        (src / name).write_bytes(bytes(range(256)) * (10 + i))
    archive = tmp_path / "망가진 묶음.tar"
    sh(tool("tar"), "--format=ustar", "-cf", archive, *names, cwd=src)
    data = bytearray(archive.read_bytes())
    at, headers = 0, []
    while len(headers) < 3:
        headers.append(at)
        size = int(data[at + 124:at + 136].strip(b"\0 "), 8)
        at += 512 + (size + 511) // 512 * 512
    data[headers[2] + 148] ^= 0x01
    archive.write_bytes(bytes(data))
    return archive, names, f"{headers[2]} 바이트 위치의 tar 헤더를 읽을 수 없다"


def damaged_zip(tmp_path):
    """Thirteen members by zip with the signature of the last central
    directory record broken: (archive, the names listed: all of them, the
    last read from its local header, None)."""
    src = tmp_path / "zip 입력"
    src.mkdir()
    names = [f"f{i:02}.txt" for i in range(1, 14)]
    for name in names:
        (src / name).write_text(name * 20)
    archive = tmp_path / "망가진 묶음.zip"
    sh(tool("zip"), "-q", "-X", archive, *names, cwd=src)
    data = bytearray(archive.read_bytes())
    end = data.rindex(b"PK\x05\x06")
    at = int.from_bytes(data[end + 16:end + 20], "little")
    for _ in range(12):
        name_len, extra_len, comment_len = (int.from_bytes(data[at + o:at + o + 2], "little") for o in (28, 30, 32))
        at += 46 + name_len + extra_len + comment_len
    assert data[at:at + 4] == b"PK\x01\x02"
    data[at + 2] ^= 0x40
    archive.write_bytes(bytes(data))
    return archive, names, None


@pytest.mark.parametrize("make", [damaged_tar, damaged_zip],
                         ids=["tar, third header", "zip, last central record"])
def test_a_listing_cut_short_by_damage_says_so(launch, probe, tmp_path, make):
    archive, listed, where = make(tmp_path)
    kind = archive.suffix[1:]
    w = ListWindow(launch, probe, archive)
    box = w.s.box(timeout_ms=30000)
    assert (box.title, box.icon) == (PRODUCT, "warning")
    assert box.text.startswith(f"{archive.name} 은(는) 손상되어 일부를 읽지 못했습니다. "
                               "목록에는 손상된 곳 앞에서 읽어 낸 항목만 있습니다.")
    assert "손상된 아카이브" in box.text
    if where is not None:
        assert where in box.text
    shoot(probe, box.handle, f"e2e-list-damaged-{kind}-box", lambda rows: len({p for row in rows for p in row}) > 8)
    probe.click(box.handle, id=IDOK)
    assert sorted(cells[0] for cells in w.rows()) == listed
    assert w.status().startswith(f"{len(listed)}개 항목")
    assert w.status().endswith(" · 손상되어 일부를 읽지 못함")
    shoot(probe, w.handle, f"e2e-list-damaged-{kind}", lambda rows: len({p for row in rows for p in row}) > 8)
    w.close()
