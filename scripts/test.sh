#!/usr/bin/env bash
# Installs what is missing, builds the launcher and its tests against a loopback front-end,
# and runs every test: unit tests, their sanitizer build, and the end-to-end tests that drive
# the real program under Xvfb and openbox and under a headless Wayland compositor (sway).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
# The streaming players the playback tests load, at the versions the lockfile pins. Node.js
# trusts the certificate authorities the system trusts, as apt and curl do, not only the ones
# built into it: a network whose proxy presents the machine's own authority works too.
(cd tests/e2e/players &&
  NODE_OPTIONS="--use-openssl-ca${NODE_OPTIONS:+ $NODE_OPTIONS}" \
    npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTORVEL_FRONTEND_URL=http://127.0.0.1:47811/ >/dev/null
cmake --build build-test --parallel "$(nproc)"
cd build-test
ctest --output-on-failure --timeout 600
