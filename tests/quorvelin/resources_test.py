#!/usr/bin/env python3
"""Reads quorvelin.exe's resources with outside tools: pefile for the header,
the version block and the manifest, icoutils (wrestool, icotool) for the
icon groups.

    resources_test.py quorvelin.exe make_ico.py assets/icons
"""

import importlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import pefile

EXE = None
ASSETS = None
make_ico = None  # the build's icon packer, for its PNG reader

RT_ICON = 3
RT_GROUP_ICON = 14
RT_MANIFEST = 24

ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]
# Group n shows GROUP_PICTURES[n - 1] from the assets folder.
GROUP_PICTURES = ["program", "zip", "7z", "tar", "stream", "rar"]

VERSION_STRINGS = {
    "ProductName": "다온함",
    "FileDescription": "다온함 압축 프로그램",
    "FileVersion": "1.0.2.0",
    "ProductVersion": "1.0.2.0",
    "InternalName": "quorvelin",
    "OriginalFilename": "quorvelin.exe",
}

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}


def resource_ids(pe, type_id):
    """The numbers of one resource type, each with its list of languages."""
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            return {
                (item.id if item.name is None else str(item.name)):
                    [lang.data for lang in item.directory.entries]
                for item in entry.directory.entries
            }
    return {}


def decode_version_text(raw):
    # pefile hands the version block's UTF-16 texts over as UTF-8 bytes.
    return raw.decode("utf-8") if isinstance(raw, bytes) else raw


def run_tool(*args):
    done = subprocess.run(args, capture_output=True, check=False)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({done.returncode}): "
                             + done.stderr.decode(errors="replace"))
    return done.stdout.decode()


class PeResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_gui_subsystem(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_version_block(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00010000, 0x00020000))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00010000, 0x00020000))

        tables = {}
        translations = []
        for info in self.pe.FileInfo[0]:
            key = info.Key.decode() if isinstance(info.Key, bytes) else info.Key
            if key == "StringFileInfo":
                for table in info.StringTable:
                    lang = decode_version_text(table.LangID).lower()
                    tables[lang] = {decode_version_text(k): decode_version_text(v)
                                    for k, v in table.entries.items()}
            elif key == "VarFileInfo":
                for var in info.Var:
                    # pefile shows each language and code page pair as text,
                    # "0x0412 0x04b0".
                    for pair in var.entry.values():
                        language, codepage = (int(word, 16) for word in
                                              decode_version_text(pair).split())
                        translations.append((language, codepage))
        self.assertEqual(list(tables), ["041204b0"], "one string table: Korean, UTF-16")
        self.assertEqual(tables["041204b0"], VERSION_STRINGS)
        self.assertEqual(translations, [(0x0412, 1200)], "Korean, UTF-16")

    def test_korean_texts_arrive_intact(self):
        # Read as ANSI, every Hangul syllable of the UTF-8 source would turn
        # into three Latin letters; the table comparison above says what
        # differs, this says why.
        strings = {}
        for info in self.pe.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                strings.update({decode_version_text(k): decode_version_text(v)
                                for k, v in table.entries.items()})
        for key in ("ProductName", "FileDescription"):
            hangul = [c for c in strings.get(key, "") if "\uac00" <= c <= "\ud7a3"]
            self.assertGreaterEqual(len(hangul), 3, f"{key}: {strings.get(key)!r}")
            self.assertFalse(re.search("[\u00c0-\u00ff]", strings[key]), f"{key}: {strings[key]!r}")

    def test_one_manifest_number_one(self):
        manifests = resource_ids(self.pe, RT_MANIFEST)
        self.assertEqual(list(manifests), [1])
        self.assertEqual(len(manifests[1]), 1, "one language of manifest 1")

    def manifest(self):
        data = resource_ids(self.pe, RT_MANIFEST)[1][0]
        return ET.fromstring(self.pe.get_data(data.struct.OffsetToData, data.struct.Size))

    def test_manifest_items(self):
        root = self.manifest()
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")

        identity = root.find(ASM_V1 + "assemblyIdentity")
        self.assertIsNotNone(identity)
        self.assertEqual(dict(identity.attrib), {
            "type": "win32", "name": "Quorvelin.Application", "version": "1.0.0.0",
            "processorArchitecture": "*"})

        dependencies = root.findall(
            f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
        self.assertEqual(len(dependencies), 1)
        controls = dependencies[0].attrib
        self.assertEqual(controls.get("name"), "Microsoft.Windows.Common-Controls")
        self.assertEqual(controls.get("version"), "6.0.0.0")
        self.assertEqual(controls.get("type"), "win32")
        self.assertEqual(controls.get("publicKeyToken"), "6595b64144ccf1df")
        self.assertIn(controls.get("processorArchitecture"), ("*", "amd64"))

        levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                              f"{ASM_V3}requestedExecutionLevel")
        self.assertEqual([dict(level.attrib) for level in levels],
                         [{"level": "asInvoker", "uiAccess": "false"}])

        settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
        self.assertIsNotNone(settings)
        for tag, want in ((WS2005 + "dpiAware", "true/pm"),
                          (WS2016 + "dpiAwareness", "permonitorv2"),
                          (WS2016 + "longPathAware", "true")):
            with self.subTest(setting=tag):
                found = settings.findall(tag)
                self.assertEqual([(item.text or "").strip() for item in found], [want])

        ids = [item.get("Id", "").lower() for item in
               root.findall(f"{COMPAT}compatibility/{COMPAT}application/{COMPAT}supportedOS")]
        self.assertEqual(sorted(ids), sorted(SUPPORTED_OS))


class IconGroups(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("wrestool", "icotool", "rsvg-convert"):
            if shutil.which(tool) is None:
                raise AssertionError(f"{tool} is missing: run scripts/setup.sh")
        cls.listing = run_tool("wrestool", "-l", EXE)
        cls.tmp = tempfile.mkdtemp(prefix="qv-resources-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def listed(self, type_name):
        found = []
        for line in self.listing.splitlines():
            match = re.search(r"--type=(\S+) --name=(\S+)", line)
            if match and match.group(1) == type_name:
                found.append(match.group(2))
        return found

    def test_groups_one_to_six_and_one_manifest(self):
        self.assertEqual(sorted(self.listed("14"), key=int), ["1", "2", "3", "4", "5", "6"])
        self.assertEqual(len(self.listed("3")), 6 * len(ICON_SIZES))
        self.assertEqual(self.listed("24"), ["1"])

    def extract_group(self, group):
        ico = os.path.join(self.tmp, f"group{group}.ico")
        data = subprocess.run(["wrestool", "-x", "--type=14", f"--name={group}", EXE],
                              capture_output=True, check=True).stdout
        with open(ico, "wb") as out:
            out.write(data)
        return ico

    def test_each_group_has_ten_32_bit_sizes(self):
        for group in range(1, 7):
            with self.subTest(group=group):
                images = []
                for line in run_tool("icotool", "-l", self.extract_group(group)).splitlines():
                    fields = dict(re.findall(r"--([a-z-]+)=(\d+)", line))
                    images.append((int(fields["width"]), int(fields["height"]),
                                   int(fields["bit-depth"])))
                self.assertEqual(images, [(s, s, 32) for s in ICON_SIZES])

    def test_each_group_shows_its_picture(self):
        # The numbers are fixed by the Explorer registration; a group that
        # carries another kind's picture shows the wrong icon on every file.
        for group, picture in enumerate(GROUP_PICTURES, start=1):
            with self.subTest(group=group, picture=picture):
                out_dir = os.path.join(self.tmp, f"group{group}")
                os.mkdir(out_dir)
                run_tool("icotool", "-x", "-w", "256", "-o", out_dir, self.extract_group(group))
                (png,) = os.listdir(out_dir)
                with open(os.path.join(out_dir, png), "rb") as f:
                    shown = make_ico.decode_png(f.read())
                drawn = make_ico.decode_png(make_ico.render(
                    "rsvg-convert", os.path.join(ASSETS, picture + ".svg"), 256))
                self.assertTrue(shown == drawn, f"group {group} is not {picture}.svg")

if __name__ == "__main__":
    if len(sys.argv) < 4:
        print("usage: resources_test.py quorvelin.exe make_ico.py assets/icons [unittest options]",
              file=sys.stderr)
        sys.exit(2)
    EXE, MAKE_ICO, ASSETS = sys.argv[1:4]
    del sys.argv[1:4]
    # The packer is loaded from where the build runs it, not from a copy.
    sys.path.insert(0, os.path.dirname(os.path.abspath(MAKE_ICO)))
    make_ico = importlib.import_module("make_ico")
    unittest.main()
