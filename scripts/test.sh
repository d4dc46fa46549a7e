#!/usr/bin/env bash
# Installs what is missing, builds the launcher and its tests against a loopback front-end,
# and runs every test: unit tests, their sanitizer build, and the end-to-end tests that drive
# the real program under Xvfb and openbox and under a headless Wayland compositor (sway).
# Viewers are on Debian 12 and 13: on Debian 12 the tests where the browser engine and the
# toolkit matter run once more on Debian 13, in a system scripts/debian13.sh makes
# (tests/e2e/README.md says which run where). Both runs are made whatever the first one gave.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TORVEL_BUILD_DIR:-build-test}

suite() {
  scripts/install-deps.sh --test
  # The streaming players the playback tests load, at the versions the lockfile pins. Node.js
  # trusts the certificate authorities the system trusts, as apt and curl do, not only the ones
  # built into it: a network whose proxy presents the machine's own authority works too.
  (cd tests/e2e/players &&
    NODE_OPTIONS="--use-openssl-ca${NODE_OPTIONS:+ $NODE_OPTIONS}" \
      npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  # Release, with the tests, as a contributor builds it: what g++ warns of only at Release's
  # -O3 fails the build here too, in the tests' sources as in the program's.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DTORVEL_FRONTEND_URL=http://127.0.0.1:47811/ >/dev/null
  cmake --build "$build" --parallel "$(nproc)"
  local status=0
  (cd "$build" && ctest --output-on-failure --timeout 600 "$@") || status=$?
  # The launcher as scripts/run.sh builds it for viewers: the service's own address, and none of
  # the test builds' switches.
  echo "== The launcher as scripts/run.sh builds it (Release) =="
  cmake -S . -B "$build-release" -DCMAKE_BUILD_TYPE=Release -DTORVEL_BUILD_TESTS=OFF >/dev/null &&
    cmake --build "$build-release" --parallel "$(nproc)" || status=$?
  return "$status"
}

release=$(. /etc/os-release && echo "${ID:-}-${VERSION_ID:-}")
if [[ -n ${TORVEL_IN_DEBIAN13:-} ]]; then
  # The second run, inside the Debian 13 system: what the engine and the toolkit decide.
  suite -L debian13
  exit
fi

status=0
suite || status=$?
if [[ $release == debian-12 ]]; then
  echo "== The same on Debian 13 =="
  scripts/debian13.sh scripts/test.sh || status=$?
fi
exit "$status"
