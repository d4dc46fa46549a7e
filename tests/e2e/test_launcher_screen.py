"""The launcher window as a user sees it: the picture, the button, the theme,
and what the window does with arguments, closing and inspector shortcuts."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import LAUNCHER_TITLE  # noqa: E402

# Where the white label may sit, in px above the window's bottom edge.
# The button keeps a 32 px margin to the bottom; inside it the theme adds a
# 1 px border and about 5 px of padding, and the lowest ink is the descender
# of "р", which ends close to the bottom of the label's line box.  So the
# ink's lowest row is 33..46 px above the edge (the upper end leaves room for
# a font whose line box has more space below the descender).  A 32 px font's
# capital "С" rises about 23 px above the baseline and the descender drops
# about 7 px below it, so the ink is 24..40 px tall; the default text size
# (~15 px) would give about half that.  The real program draws the ink from
# 38 to 70 px above the edge at every window size.
INK_BOTTOM_ABOVE_EDGE = (33, 46)
INK_HEIGHT = (24, 40)
# "Смотреть сейчас" at 32 px is 284 px wide in the stock sans font; other
# sans fonts stay well inside this, the default text size does not.
INK_WIDTH = (180, 400)
CENTRE_TOLERANCE = 6
# The label is searched for in this many bottom rows only: the picture has no
# near-white pixel in its bottom quarter, and even a 2:1 window, which crops
# the picture top and bottom, shows only that quarter in its last 140 rows.
LABEL_SEARCH_ROWS = 140


def button_area(width, height):
    """Generous box around the button, left out of picture comparisons:
    the label, its padding and a hover or focus highlight."""
    return (width // 2 - 230, height - 125, width // 2 + 230, height)


class LauncherPicture(harness.LauncherTestCase):
    """The picture fills the window like a cover and the label sits centred
    above the bottom edge, at the default size and after resizing."""

    def check_layout(self, wid, label, picture):
        shot = self.x.settled_shot(wid)
        shot.save(harness.ARTIFACTS / ("launcher-%s.png" % label))
        w, h = shot.size

        ink = harness.white_bbox(shot, (0, h - LABEL_SEARCH_ROWS, w, h))
        self.assertIsNotNone(ink, "no white label near the bottom (%s)" % label)
        left, top, right, bottom = ink
        harness.log("%s: label ink x %d..%d, %d..%d px above the bottom edge"
                    % (label, left, right, h - bottom, h - top))
        self.assertLessEqual(abs((left + right) / 2 - w / 2), CENTRE_TOLERANCE,
                             "label not centred: ink %r in width %d" % (ink, w))
        self.assertTrue(INK_BOTTOM_ABOVE_EDGE[0] <= h - bottom
                        <= INK_BOTTOM_ABOVE_EDGE[1],
                        "label ink ends %d px above the bottom edge" % (h - bottom))
        self.assertTrue(INK_HEIGHT[0] <= bottom - top <= INK_HEIGHT[1],
                        "label ink is %d px tall: not a 32 px font"
                        % (bottom - top))
        self.assertTrue(INK_WIDTH[0] <= right - left <= INK_WIDTH[1],
                        "label ink is %d px wide" % (right - left))

        if picture is None:
            return
        box = button_area(w, h)
        # A light blur evens out the different scaling filters of the
        # toolkit and Pillow, so what remains is where and how large the
        # picture is drawn.  The real program comes out at 0.3-0.4; the
        # picture 4 px off centre, or scaled 1 % off, already gives 3-5.
        diffs = {name: harness.masked_diff(shot, fit(picture, w, h), box)
                 for name, fit in (("cover", harness.cover),
                                   ("stretch", harness.stretch),
                                   ("contain", harness.contain))}
        harness.log("%s: picture difference %s" % (label, ", ".join(
            "%s %.1f" % item for item in diffs.items())))
        self.assertLess(diffs["cover"], 3.0,
                        "window does not show the picture cover-scaled (%s): "
                        "%r; also the case when the build embeds an older "
                        "picture than %s" % (label, diffs,
                                             os.environ.get("TORVEL_SPLASH")))
        if abs(w / h - picture.width / picture.height) > 0.05:
            # Only a changed aspect tells cover from stretch or contain.
            self.assertLess(diffs["cover"] * 2,
                            min(diffs["stretch"], diffs["contain"]),
                            "picture not cover-scaled after resize (%s): %r"
                            % (label, diffs))

    def test_picture_covers_and_label_is_placed(self):
        picture = harness.splash_picture(self)
        if picture is None:
            # The label is still checked; only the picture comparison needs
            # to know which picture the build embeds.
            harness.log("picture comparison skipped: TORVEL_SPLASH not set")
        prog = self.launch()
        wid = self.wait_launcher(prog)
        self.assertEqual(self.x.search(LAUNCHER_TITLE, visible=False), [wid],
                         "more than one launcher window")
        self.assertEqual(self.x.size_of(wid), (960, 540), "default launcher size")
        self.assertEqual(set(self.x.managed_windows()), {wid},
                         "the launcher should be the only window")

        for width, height in ((960, 540), (1400, 700), (700, 900)):
            with self.subTest(size="%dx%d" % (width, height)):
                self.x.resize(wid, width, height)
                if not harness.wait_until(
                        lambda: self.x.size_of(wid) == (width, height),
                        timeout=10):
                    self.fail("launcher did not take the size %dx%d, has %r"
                              % (width, height, self.x.size_of(wid)))
                self.check_layout(wid, "%dx%d" % (width, height), picture)
        if picture is None:
            self.skipTest("TORVEL_SPLASH not set; label checked")


class LauncherTheme(harness.LauncherTestCase):
    """The launcher keeps its look, GTK's light one in English, when the
    desktop asks for dark or speaks another language."""

    DARK_DESKTOP = ("[Settings]\n"
                    "gtk-application-prefer-dark-theme=1\n"
                    "gtk-theme-name=Adwaita-dark\n")

    def hovered_button(self, name, settings=None, env=None):
        """The launcher with the pointer on its button, on a desktop with
        `settings` as its GTK settings.ini and `env`; kept as
        hover-<name>.png."""
        home = self.new_home()
        if settings:
            path = home / ".config" / "gtk-4.0" / "settings.ini"
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(settings)
        prog = self.launch(home=home, env=env)
        wid = self.wait_launcher(prog)
        self.x.settled_shot(wid)
        # A flat button shows theme colours only under the pointer.
        self.x.hover(wid, *self.button_point(wid))
        # The theme fades the hover in over 500 ms; on a loaded machine two frames in a row
        # can agree halfway through, so the settled shot starts after the fade.
        time.sleep(1.0)
        shot = self.x.settled_shot(wid)
        shot.save(harness.ARTIFACTS / ("hover-%s.png" % name))
        self.x.park_pointer()
        prog.stop()
        return shot

    def assert_same_look(self, usual, other, names, desktop):
        # The button area on its own: over the whole window a dark button
        # (or a label in another font) would be diluted to almost nothing.
        box = button_area(*usual.size)
        for area, a, b in (("button", usual.crop(box), other.crop(box)),
                           ("window", usual, other)):
            with self.subTest(area=area):
                diff = harness.mean_abs_diff(a, b)
                harness.log("hovered %s, usual desktop vs %s: %.2f"
                            % (area, desktop, diff))
                self.assertLess(diff, 1.5, "launcher %s looks different under "
                                "%s (mean difference %.2f); compare "
                                "hover-%s.png and hover-%s.png"
                                % ((area, desktop, diff) + names))

    def test_light_under_dark_desktop(self):
        light = self.hovered_button("light")
        dark = self.hovered_button("dark", settings=self.DARK_DESKTOP)
        self.assert_same_look(light, dark, ("light", "dark"), "a dark desktop")

    def test_same_under_russian_desktop(self):
        # The service window follows the desktop's language; the launcher
        # must not (its label is Russian whatever the desktop says).
        english = self.hovered_button("C", env=harness.language_env("C.UTF-8"))
        russian = self.hovered_button(
            "ru", env=harness.language_env("ru_RU.UTF-8"))
        self.assert_same_look(english, russian, ("C", "ru"),
                              "LANG=ru_RU.UTF-8")


class LauncherBehaviour(harness.LauncherTestCase):
    """Arguments, closing, and the toolkit's inspector shortcuts."""

    def test_arguments_are_ignored(self):
        # The first row is the plain start; every row also closes the launcher
        # as a user does, which must end the program with status 0.
        for args in ([], ["--help"], ["--bogus"], ["--gapplication-service"]):
            with self.subTest(args=args):
                prog = self.launch(args)
                try:
                    wid = self.wait_launcher(prog)
                    time.sleep(1.0)
                    self.assertTrue(prog.alive(), "program ended after start"
                                    + prog.tail())
                    output = prog.stdout() + prog.stderr()
                    for word in ("Usage:", "Help Options", "Unknown option",
                                 "--gapplication"):
                        self.assertNotIn(word, output, "argument handled")
                    self.x.close(wid)
                    self.assert_exits_zero(prog, "closing the launcher")
                finally:
                    prog.stop()

    def test_inspector_shortcuts_open_no_window(self):
        prog = self.launch()
        wid = self.wait_launcher(prog)
        self.x.settled_shot(wid)
        self.x.activate(wid)
        before = self.x.managed_windows()
        for keys in ("ctrl+shift+i", "ctrl+shift+d"):
            with self.subTest(keys=keys):
                self.x.keys(keys)
                self.assert_no_new_window(before, what=keys)
        self.assertTrue(prog.alive(), "program ended" + prog.tail())


if __name__ == "__main__":
    harness.main()
