#!/usr/bin/env python3
"""The icon packer against icotool, which decodes what it wrote.

    make_ico_test.py path/to/make_ico.py

A small picture with four differently coloured quarters, one of them
transparent, shows a swapped colour order, rows upside down or a wrong
transparency mask, which a listing of sizes alone would not.
"""

import importlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

MAKE_ICO = None
make_ico = None

# Top left transparent, top right red, bottom left green, bottom right blue.
QUARTERS_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="32" y="0" width="32" height="32" fill="#ff0000"/>
  <rect x="0" y="32" width="32" height="32" fill="#00ff00"/>
  <rect x="32" y="32" width="32" height="32" fill="#0000ff"/>
</svg>
"""

TRANSPARENT = (0, 0, 0, 0)
RED, GREEN, BLUE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)


def pixel(rows, x, y):
    return tuple(rows[y][4 * x:4 * x + 4])


def quarter_colours(size, rows):
    """The colour at the middle of each quarter, in reading order."""
    near, far = size // 4, 3 * size // 4
    return [pixel(rows, near, near), pixel(rows, far, near),
            pixel(rows, near, far), pixel(rows, far, far)]


class MakeIco(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("rsvg-convert", "icotool"):
            if shutil.which(tool) is None:
                raise AssertionError(f"{tool} is missing: run scripts/setup.sh")
        cls.tmp = tempfile.mkdtemp(prefix="qv-make-ico-")
        cls.svg = os.path.join(cls.tmp, "quarters.svg")
        with open(cls.svg, "w") as f:
            f.write(QUARTERS_SVG)
        cls.ico = os.path.join(cls.tmp, "quarters.ico")
        cls.run_script(cls.svg, cls.ico)
        with open(cls.ico, "rb") as f:
            cls.data = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @staticmethod
    def run_script(*args):
        return subprocess.run([sys.executable, MAKE_ICO, *args], capture_output=True, check=False)

    def directory(self):
        reserved, kind, count = struct.unpack_from("<HHH", self.data, 0)
        self.assertEqual((reserved, kind), (0, 1))
        entries = []
        for i in range(count):
            w, h, colours, _, planes, bits, size, offset = struct.unpack_from(
                "<BBBBHHII", self.data, 6 + 16 * i)
            entries.append((w or 256, h or 256, colours, planes, bits, size, offset))
        return entries

    def test_directory_lists_ten_sizes_that_fill_the_file(self):
        entries = self.directory()
        self.assertEqual([(w, h, bits) for w, h, _, _, bits, _, _ in entries],
                         [(s, s, 32) for s in make_ico.SIZES])
        end = 6 + 16 * len(entries)
        for w, _, colours, planes, _, size, offset in entries:
            with self.subTest(size=w):
                self.assertEqual((colours, planes), (0, 1))
                self.assertEqual(offset, end, "images follow one another without gaps")
                end = offset + size
                image = self.data[offset:offset + size]
                if w == 256:
                    self.assertTrue(image.startswith(make_ico.PNG_SIGNATURE))
                else:
                    self.assertEqual(struct.unpack_from("<Iii", image), (40, w, 2 * w))
        self.assertEqual(end, len(self.data))

    def test_icotool_decodes_every_image_as_drawn(self):
        out_dir = os.path.join(self.tmp, "extracted")
        os.mkdir(out_dir)
        done = subprocess.run(["icotool", "-x", "-o", out_dir, self.ico], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        extracted = {}
        for name in os.listdir(out_dir):
            with open(os.path.join(out_dir, name), "rb") as f:
                width, height, rows = make_ico.decode_png(f.read())
            extracted[width] = rows
        self.assertEqual(sorted(extracted), list(make_ico.SIZES))
        for size, rows in sorted(extracted.items()):
            with self.subTest(size=size):
                self.assertEqual(quarter_colours(size, rows), [TRANSPARENT, RED, GREEN, BLUE])

    def test_mask_marks_the_transparent_quarter(self):
        # Loaders that ignore alpha draw from the mask: set bits are holes.
        w, _, _, _, _, size, offset = self.directory()[3]  # 32 x 32
        image = self.data[offset:offset + size]
        stride = ((w + 31) // 32) * 4
        mask = image[40 + 4 * w * w:]
        self.assertEqual(len(mask), stride * w)

        def hole(x, y):  # rows are stored bottom-up
            return bool(mask[(w - 1 - y) * stride + x // 8] & (0x80 >> (x % 8)))

        self.assertEqual([hole(8, 8), hole(24, 8), hole(8, 24), hole(24, 24)],
                         [True, False, False, False])

    def test_one_png_of_the_size_asked(self):
        out = os.path.join(self.tmp, "quarters.png")
        done = self.run_script("--png", "48", self.svg, out)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        with open(out, "rb") as f:
            width, height, rows = make_ico.decode_png(f.read())
        self.assertEqual((width, height), (48, 48))
        self.assertEqual(quarter_colours(48, rows), [TRANSPARENT, RED, GREEN, BLUE])

    def test_same_picture_same_bytes(self):
        again = os.path.join(self.tmp, "again.ico")
        self.assertEqual(self.run_script(self.svg, again).returncode, 0)
        with open(again, "rb") as f:
            self.assertEqual(f.read(), self.data)

    def test_failures_leave_no_icon(self):
        broken = os.path.join(self.tmp, "broken.svg")
        with open(broken, "w") as f:
            f.write("<svg")
        cases = [
            ("unreadable picture", [broken]),
            ("missing picture", [os.path.join(self.tmp, "absent.svg")]),
            ("missing renderer", ["--rsvg-convert", os.path.join(self.tmp, "no-such-tool"), self.svg]),
        ]
        for name, args in cases:
            with self.subTest(name):
                out = os.path.join(self.tmp, "failed.ico")
                done = self.run_script(*args, out)
                self.assertEqual(done.returncode, 1)
                self.assertIn(b"make_ico:", done.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(out + ".tmp"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print("usage: make_ico_test.py make_ico.py [unittest options]", file=sys.stderr)
        sys.exit(2)
    MAKE_ICO = sys.argv.pop(1)
    # The packer is loaded from where the build runs it, not from a copy.
    sys.path.insert(0, os.path.dirname(os.path.abspath(MAKE_ICO)))
    make_ico = importlib.import_module("make_ico")
    unittest.main()
