#!/usr/bin/env bash
# Start rates of the streaming players in the service window (bench/starts.py; see
# bench/README.md). Installs what is missing (scripts/install-deps.sh --test, and the players'
# npm fixtures with npm ci), builds a release binary in build-starts/ against a loopback
# front-end, and starts the program afresh N times per player and stream on a private X
# server with a private D-Bus session.
#
#   bench/starts.sh                      20 starts of each case (--starts N or STARTS_N=N)
#   bench/starts.sh --only 'Shaka Player:hls-ts' --only 'video.js:*'
#   bench/starts.sh --no-install ...     skip the installs and the build (done before, say
#                                        outside a network namespace of its own)
#   STARTS_PORT=47931                    the front-end's port (not the tests' 47811, nor
#                                        bench/run.sh's 47911)
#   STARTS_BUILD=DIR                     the build folder (build-starts/ unless set): two
#                                        builds of the program measured side by side
#
# On a machine where other X servers run, run the measuring in namespaces of its own, so that
# neither the front-end's port nor the X sockets (abstract ones, and the files in
# /tmp/.X11-unix the engine's sandboxed page process connects through) can clash:
#   bench/starts.sh --prepare        # installs and builds only
#   unshare -n -m sh -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix &&
#     ip link set lo up && exec bench/starts.sh --no-install'
#
# Exits 0 when every start played, 1 when one did not, 2 when it could not run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${STARTS_PORT:-47931}
build=${STARTS_BUILD:-$root/build-starts${TORVEL_IN_DEBIAN13:+-debian13}}
work=$build/starts
install=1 measure=1
case "${1:-}" in
  --no-install) install= && shift ;;
  --prepare) measure= && shift ;;
esac

if [[ -n $install ]]; then
  scripts/install-deps.sh --test
  (cd tests/e2e/players &&
    NODE_OPTIONS="--use-openssl-ca${NODE_OPTIONS:+ $NODE_OPTIONS}" \
      npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  echo "Building the launcher (Release) in $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVEL_BUILD_TESTS=OFF \
    -DTORVEL_FRONTEND_URL="http://127.0.0.1:$port/" >/dev/null
  cmake --build "$build" --parallel "$(nproc)" >/dev/null
fi
if [[ ! -x $build/torvel-launcher ]]; then
  echo "$build/torvel-launcher is missing: run bench/starts.sh without --no-install" >&2
  exit 2
fi
if [[ -z $measure ]]; then
  exit 0
fi

# The bus and what it starts on demand get a home of their own (see bench/prepare.sh).
# Its own folder: two runs started in the same second (say, side by side on other CPUs) would
# otherwise share one, and the first to end would take the other's session away.
mkdir -p "$work"
out=$(mktemp -d "$work/results-$(date +%Y%m%d-%H%M%S)-XXXX")
session=$out/session
mkdir -p "$session/runtime"
chmod 700 "$session/runtime"
echo "Measuring (load average now: $(cut -d' ' -f1-3 /proc/loadavg)); records in $out"
status=0
HOME=$session XDG_RUNTIME_DIR=$session/runtime PYTHONDONTWRITEBYTECODE=1 \
  dbus-run-session -- /usr/bin/python3 bench/starts.py \
  --program "$build/torvel-launcher" --url "http://127.0.0.1:$port/" --out "$out" \
  "$@" || status=$?
rm -rf "$session"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if ((status > 1)); then
  exit 2
fi
exit "$status"
