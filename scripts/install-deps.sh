#!/usr/bin/env bash
# Installs the Debian 12 packages the launcher needs and are not there yet.
#   scripts/install-deps.sh          build and run
#   scripts/install-deps.sh --test   build, run and test
#   further arguments name more packages to install when missing (the benchmark's, say)
set -euo pipefail
invocation="$0${*:+ $*}"
testing=

packages=(
  # build
  build-essential cmake pkg-config libgtkmm-4.0-dev libwebkitgtk-6.0-dev libgstreamer1.0-dev
  libx11-dev
  # whether OpenGL reaches a graphics card on a Wayland display is asked of EGL
  libegl-dev
  # the icon's bitmap sizes are rendered from its SVG at build time
  librsvg2-bin
  # run: HTTPS for the engine, hardware-accelerated drawing, a font with Cyrillic
  glib-networking libgl1-mesa-dri gstreamer1.0-gl fonts-dejavu-core
  # video: H.264/AAC in MP4 and the demuxers and parsers that Media Source Extensions use
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # sound: the engine plays through the desktop's sound server (PulseAudio, or PipeWire's)
  gstreamer1.0-pulseaudio
  # the Debian package: CPack's DEB generator runs file(1) on what it packs, dpkg-shlibdeps
  # (dpkg-dev) finds the libraries it depends on
  file dpkg-dev
)
if [[ "${1:-}" == "--test" ]]; then
  shift
  testing=1
  packages+=(
    libgtest-dev libgmock-dev clang-format
    # the desktop entry, the AppStream data and the Debian package are checked too
    desktop-file-utils appstream
    # a real desktop session to drive the program in
    xvfb xauth openbox xdotool wmctrl x11-utils dbus dbus-daemon
    # the window watcher the hand-off test reads the X server with (bench/xwatch.c)
    libxdamage-dev
    # a headless Wayland session: the compositor, screenshots, keys, and the protocols and
    # library the tests' own pointer and activation-token clients are built from
    sway grim wtype wayland-protocols libwayland-dev
    # screenshots and the test server
    imagemagick python3 python3-pil
    # test clips are encoded at test time
    ffmpeg
    # the fault tests: a run as another user (setpriv), the engine's sandbox whose page
    # processes they kill, and readable stacks from the sanitized build (llvm-symbolizer)
    util-linux bubblewrap llvm
    # the viewer's-language tests run the program under ru_RU.UTF-8, generated below
    locales
    # the accessibility bus, where the desktop test reads the name screen readers announce
    at-spi2-core
    # the playback tests: a sound server for the engine to play into, stand-ins of the
    # desktop's services on the session bus (GLib's Python bindings), and the streaming
    # players, installed from the npm registry by scripts/test.sh
    pulseaudio pulseaudio-utils python3-gi
  )
  # Debian's npm, unless an npm is there already (Node.js's own packages bring one, and
  # conflict with Debian's)
  if ! command -v npm >/dev/null; then
    packages+=(npm)
  fi
fi

packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
# A locale exists once generated; Debian's locales package generates only the ones chosen for it.
missing_locale=
if [[ -n $testing ]] && ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  missing_locale=ru_RU.UTF-8
fi
if ((${#missing[@]} == 0)) && [[ -z $missing_locale ]]; then
  exit 0
fi

sudo=()
if ((EUID != 0)); then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: installing ${missing[*]:-the locale $missing_locale} needs root and" \
      "sudo is not installed; run it as root, for example: su -c '$invocation'" >&2
    exit 1
  fi
  sudo=(sudo)
fi
if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi
if [[ -n $missing_locale ]]; then
  echo "Generating the locale $missing_locale"
  "${sudo[@]}" localedef -i ru_RU -f UTF-8 "$missing_locale"
fi
