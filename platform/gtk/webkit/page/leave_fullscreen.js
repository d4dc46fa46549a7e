// F11 on a fullscreen the page asked for (window_keys.cpp): the page leaves it itself, so that its
// player's state stays right; the engine then restores the window. From the program's own
// world, where the page's scripts cannot stand in for document.exitFullscreen and keep the
// viewer in.
document.fullscreenElement && document.exitFullscreen()
