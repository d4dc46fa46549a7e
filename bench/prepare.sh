#!/usr/bin/env bash
# Shared by bench/run.sh and bench/profile.sh: installs what is missing, builds the launcher
# in release mode against the loopback front-end, builds the floor and the window watcher, and
# writes the front-end page and a fresh home for the D-Bus session ($session). Sourced, with
# $root, $port, $build and $work set by the caller.

# What the measuring needs beyond building and running the launcher.
packages=(
  # a desktop to run in, and the tools that drive and close windows
  xvfb openbox xdotool wmctrl x11-utils dbus dbus-daemon
  # the window watcher (X events and DAMAGE), the clicker (XTEST), the floor (GTK 4) and the
  # engine's floor (WebKitGTK 6.0)
  libx11-dev libxdamage-dev libxtst-dev libgtk-4-dev libwebkitgtk-6.0-dev
  # the site's pictures are drawn with Pillow for the system interpreter
  python3 python3-pil
  # the reference browser
  chromium
  # the playback film is encoded at run time, and played with sound into a null sink
  ffmpeg pulseaudio pulseaudio-utils
  "${extra_packages[@]}"
)
scripts/install-deps.sh "${packages[@]}"

echo "Building the launcher (Release) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVEL_BUILD_TESTS=OFF \
  -DTORVEL_FRONTEND_URL="http://127.0.0.1:$port/" >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null

echo "Building the floors, the window watcher and the clicker"
mkdir -p "$work/tools"
# The floor gets the picture the way the launcher does: the same file compiled into the
# binary as a GResource under the same path, read back through the same GTK call. Only that
# file: whatever else the launcher bundles is the launcher's business.
cat >"$work/tools/floor.gresource.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<gresources>
  <gresource prefix="/tv/torvel/Launcher">
    <file>images/splash.png</file>
  </gresource>
</gresources>
EOF
glib-compile-resources --sourcedir=assets --target="$work/tools/floor_assets.c" \
  --generate-source --c-name floor_assets --manual-register "$work/tools/floor.gresource.xml"
# shellcheck disable=SC2046 # pkg-config's flags are meant to split
cc -O2 -Wall -Wextra -o "$work/tools/floor" bench/floor.c "$work/tools/floor_assets.c" \
  $(pkg-config --cflags --libs gtk4)
# shellcheck disable=SC2046
cc -O2 -Wall -Wextra -o "$work/tools/xwatch" bench/xwatch.c \
  $(pkg-config --cflags --libs x11 xdamage)
# shellcheck disable=SC2046
cc -O2 -Wall -Wextra -Werror -o "$work/tools/xclick" bench/xclick.c \
  $(pkg-config --cflags --libs x11 xtst)
# shellcheck disable=SC2046
cc -O2 -Wall -Wextra -Werror -o "$work/tools/engine_floor" bench/engine_floor.c \
  $(pkg-config --cflags --libs webkitgtk-6.0)

echo "Writing the front-end page"
rm -rf "$work/site"
/usr/bin/python3 bench/make_site.py "$work/site"
/usr/bin/python3 bench/make_playback.py "$work/site" "$work/film"

# The bus and the services it starts on demand (the accessibility bus above all) get a home of
# their own: started with the caller's, the accessibility bus would put its socket where every
# other session of the same user puts it, and one session ending removes it for the others.
session=$work/session
rm -rf "$session"
mkdir -p "$session/runtime"
chmod 700 "$session/runtime"
