"""Screenshots of the real program for people to look at (CI keeps
gui-shots/): the progress window over a large stored zip with Korean
paths, the conflict question and an error box; light and dark at 96 DPI,
light at 144 DPI."""
import struct
import subprocess
import time

import pytest

from .conftest import DPI, MSGBOX, SHOTS, WINE, sh, tool
from .fixtures import conflict_archive

pytestmark = pytest.mark.shots

PERSONALIZE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
CONFLICT_OVERWRITE = 31
# The band under the buttons of the program's own windows, light and dark.
BAND = {"light": (0xFD, 0xF3, 0xDE), "dark": (0x2F, 0x28, 0x20), "144dpi": (0xFD, 0xF3, 0xDE)}


def set_light(light):
    subprocess.run([WINE, "reg", "add", PERSONALIZE, "/v", "AppsUseLightTheme", "/t", "REG_DWORD", "/d",
                    "1" if light else "0", "/f"], capture_output=True, timeout=60)


def read_bmp(path):
    """The rows of a 24-bit BMP as uiprobe writes it, top row first, each
    pixel an (r, g, b) tuple."""
    data = path.read_bytes()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height):
        line = data[offset + y * stride:offset + y * stride + width * 3]
        rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), 3)])
    rows.reverse()  # stored bottom row first
    return rows


def shows_band(rows, band):
    """Whether a row of the picture's lower half is mostly the band colour."""
    return any(sum(p == band for p in row) * 2 > len(row) for row in rows[len(rows) // 2:])


def shoot(probe, handle, name, painted, timeout_s=10):
    """name.png (and its .bmp twin) of the window once its picture passes
    painted(rows). A window counts as visible as soon as it is shown, but
    under Wine its area on screen keeps showing the (black) desktop until
    its own thread has painted it and pushed the picture out, which takes
    a loaded machine a while: a picture taken too early is taken again."""
    end = time.monotonic() + timeout_s
    while True:
        probe.capture(handle, f"{name}.png", f"{name}.bmp")
        rows = read_bmp(SHOTS / f"{name}.bmp")
        if painted(rows):
            return rows
        assert time.monotonic() < end, f"{name}: the window never reached the screen painted"
        time.sleep(0.2)


@pytest.fixture(params=["light", "dark"] if DPI == 96 else ["144dpi"])
def variant(request):
    set_light(request.param != "dark")
    yield request.param
    set_light(True)


@pytest.fixture(scope="module")
def large_zip(tmp_path_factory):
    """Thousands of stored members below Korean folders: extracting them
    under Wine takes seconds, long enough for the window to show."""
    d = tmp_path_factory.mktemp("large")
    src = d / "src"
    block = bytes(range(256)) * 16
    for i in range(12000):
        f = src / f"사진 {i // 1000:02} 모음" / f"여름 휴가 {i:05}.jpg"
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_bytes(block)
    archive = d / "큰 사진 모음.zip"
    sh(tool("zip"), "-qr0", "-X", archive, ".", cwd=src)
    return archive


def test_progress_window(launch, probe, tmp_path, large_zip, variant):
    dest = tmp_path / "받은 사진"
    s = launch.quorvelin("-o", dest, "--", large_zip, timeout_s=180)
    handle = s.window("--title-part", "풀기", "--class", "QuorvelinWindow", timeout_ms=30000)
    assert handle is not None, "no progress window"
    # Let the texts fill in past the first refreshes.
    time.sleep(0.5)
    shoot(probe, handle, f"e2e-progress-{variant}", lambda rows: shows_band(rows, BAND[variant]))
    probe.click(handle, text="취소")
    assert s.wait(120) in (0, 130)


def test_conflict_question(launch, probe, tmp_path, variant):
    archive = conflict_archive(tmp_path, "old, longer text\n")
    s = launch.quorvelin("--here", "--", archive)
    handle = s.window("--title-part", "같은 이름이 있습니다", timeout_ms=30000)
    assert handle is not None, "no conflict question"
    shoot(probe, handle, f"e2e-conflict-{variant}", lambda rows: shows_band(rows, BAND[variant]))
    probe.click(handle, id=CONFLICT_OVERWRITE)
    assert s.wait(60) == 0
    assert (archive.parent / "보고서.txt").read_text() == "new\n"


def test_error_box(launch, probe, tmp_path, variant):
    fake = tmp_path / "망가진 파일.zip"
    fake.write_bytes(b"not an archive\n" * 10)
    s = launch.quorvelin("--", fake)
    box = s.box(timeout_ms=30000)
    # The system's box, drawn in its own colours: painted once it is more
    # than a blank area.
    shoot(probe, box.handle, f"e2e-box-error-{variant}", lambda rows: len({p for row in rows for p in row}) > 8)
    probe.click(box.handle, id=1)
    assert s.wait(30) == 3
