#!/usr/bin/python3
"""Installs the build into a scratch folder and checks that everything the desktop matches up
carries the one application id: the desktop entry's file name, Icon and StartupWMClass, the
icon files, the AppStream id and launchable, and that every file the entry and the AppStream
data point at is installed."""

import configparser
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

BUILD = Path(os.environ["TORVEL_BUILD_DIR"])
APP_ID = os.environ["TORVEL_APP_ID"]
PREFIX = "/usr"


class InstalledTree(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls._scratch = tempfile.TemporaryDirectory(prefix="torvel-install-")
        env = dict(os.environ, DESTDIR=cls._scratch.name)
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", PREFIX], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        cls.root = Path(cls._scratch.name) / PREFIX.lstrip("/")

    @classmethod
    def tearDownClass(cls):
        cls._scratch.cleanup()

    def desktop_entry(self):
        path = self.root / "share/applications" / f"{APP_ID}.desktop"
        self.assertTrue(path.is_file(), f"no desktop entry named after the id at {path}")
        parser = configparser.ConfigParser(interpolation=None, strict=True)
        parser.optionxform = str
        parser.read(path, encoding="utf-8")
        return parser["Desktop Entry"]

    def test_desktop_entry_names_the_id_and_an_installed_program(self):
        entry = self.desktop_entry()
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["StartupWMClass"], APP_ID)
        self.assertEqual(entry["Name"], "TORVEL")
        self.assertEqual(entry["Terminal"], "false")
        self.assertIn("Video", entry["Categories"].split(";"))
        program = entry["Exec"].split()[0]
        self.assertTrue((self.root / "bin" / program).is_file(), f"Exec={program} not installed")

    def test_icon_in_every_size_named_after_the_id(self):
        icons = self.root / "share/icons/hicolor"
        expected = [icons / "scalable/apps" / f"{APP_ID}.svg"] + [
            icons / f"{n}x{n}/apps/{APP_ID}.png" for n in (48, 128, 256, 512)]
        for path in expected:
            with self.subTest(icon=str(path.relative_to(icons))):
                self.assertTrue(path.is_file())
        for n in (48, 128, 256, 512):
            with (icons / f"{n}x{n}/apps/{APP_ID}.png").open("rb") as png:
                header = png.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            width = int.from_bytes(header[16:20], "big")
            height = int.from_bytes(header[20:24], "big")
            self.assertEqual((width, height), (n, n))

    def test_appstream_data_names_the_id(self):
        path = self.root / "share/metainfo" / f"{APP_ID}.metainfo.xml"
        component = ET.parse(path).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        release = component.find("releases/release")
        self.assertRegex(release.get("date"), r"^\d{4}-\d{2}-\d{2}$")
        self.assertTrue(release.get("version"))
        binary = component.findtext("provides/binary")
        self.assertTrue((self.root / "bin" / binary).is_file())

    def test_licence_and_engine_module_are_installed(self):
        self.assertTrue((self.root / "share/doc/torvel-launcher/copyright").is_file())
        # The launcher finds its engine module from its own path.
        self.assertTrue((self.root / "lib/torvel-launcher/torvel-webkit.so").is_file())


if __name__ == "__main__":
    unittest.main(verbosity=2)
