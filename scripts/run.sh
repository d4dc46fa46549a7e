#!/usr/bin/env bash
# Installs what is missing, builds the launcher in release mode and starts it.
#
# Installing needs root (install-deps.sh uses sudo when it is not root); building and watching
# do not, and must not: the program is a browser, and its profile (the viewer's sign-in) belongs
# in the viewer's home. Run through sudo, the build and the program run as the user who asked
# (SUDO_USER), in their desktop session as far as its variables reach this script.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build() {
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTORVEL_BUILD_TESTS=OFF >/dev/null
  cmake --build build-release --parallel "$(nproc)"
}

if ((EUID != 0)); then
  build
  exec build-release/torvel-launcher
fi

if [[ -z "${SUDO_USER:-}" || "$SUDO_USER" == root ]]; then
  echo "run.sh: running as root, so the launcher's browser profile lives in root's home;" \
    "run it as your desktop user (with sudo if packages are missing) to keep it in yours" >&2
  build
  exec build-release/torvel-launcher
fi

user=$SUDO_USER
uid=$(id -u "$user")
# sudo keeps DISPLAY and XAUTHORITY but drops the session's runtime folder and bus; they are
# where a desktop session keeps them, unless the caller passed their own.
runtime=${XDG_RUNTIME_DIR:-/run/user/$uid}
session_env=()
if [[ -d "$runtime" && "$(stat -c %u "$runtime")" == "$uid" ]]; then
  session_env+=("XDG_RUNTIME_DIR=$runtime")
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && -S "$runtime/bus" ]]; then
    session_env+=("DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus")
  fi
else
  # root's runtime folder (or none) would be no use to the user.
  unset XDG_RUNTIME_DIR
fi
# runuser sets HOME, SHELL, USER and LOGNAME to the user's and keeps the rest of the
# environment (DISPLAY, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS as they reached this script).
as_user=(runuser -u "$user" -- env "${session_env[@]}")

if "${as_user[@]}" test -w .; then
  # The user may build here. A build tree an earlier run made as root becomes theirs.
  if [[ -e build-release ]] && ! "${as_user[@]}" test -O build-release; then
    chown -R "$user:" build-release
  fi
  "${as_user[@]}" bash -c "$(declare -f build); build"
  exec "${as_user[@]}" build-release/torvel-launcher
fi

# A checkout the user may not write: build as root, and start a
# copy in a folder the user can reach. The program finds its engine module beside itself.
build
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
chmod 755 "$copy"
cp build-release/torvel-launcher build-release/torvel-webkit.so "$copy/"
status=0
(cd / && "${as_user[@]}" "$copy/torvel-launcher") || status=$?
exit "$status"
