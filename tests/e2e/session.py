"""What both kinds of session (x_session.py, wayland_session.py) share."""

import time

from common import wait_until
from pixels import is_flat, mean_abs_diff


class Session:
    """What both kinds of session share.  Each kind offers the same calls
    with the same meaning: search, info, size_of, managed_windows, wm_state,
    window_pid, click, hover, activate, keys, close, resize, park_pointer,
    screenshot, window_shot, settled_shot, hidden, watch; `env` reaches its
    display."""

    kind = None
    # Whether a hidden window can still be seen to exist (an unmapped X
    # window can; a hidden Wayland toplevel leaves the compositor's tree).
    sees_hidden_windows = True

    def size_of(self, wid):
        """(width, height) of the window's client area, None once it is gone."""
        geo = self.info(wid)
        return geo and (geo["width"], geo["height"])

    def window_shot(self, wid):
        """Pixels of the window's client area, cut from a screenshot."""
        geo = self.info(wid)
        if geo is None:
            raise AssertionError("window 0x%x is gone" % wid)
        return self.screenshot().crop((geo["x"], geo["y"],
                                       geo["x"] + geo["width"],
                                       geo["y"] + geo["height"]))

    def settled_shot(self, wid, timeout=15.0):
        """A window screenshot once it shows something and two consecutive
        ones agree.

        A freshly mapped window is a flat black area until the toolkit's
        first frame (which may wait for a large picture to decode), and a
        resize takes a few frames more; comparing earlier would test the
        frame clock, not the layout."""
        previous = [self.window_shot(wid)]

        def stable():
            time.sleep(0.25)
            current = self.window_shot(wid)
            same = (current.size == previous[0].size
                    and not is_flat(current)
                    and mean_abs_diff(current, previous[0]) < 0.5)
            previous[0] = current
            return current if same else None

        return wait_until(stable, timeout=timeout, interval=0) or previous[0]

    def hidden(self, wid):
        """Whether the window is off the screen but its program kept it."""
        geo = self.info(wid)
        return geo is not None and not geo["mapped"]
