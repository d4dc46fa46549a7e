#!/usr/bin/env bash
# Benchmarks the launcher against a bare GTK 4 program and a browser's app mode and prints one
# table; see bench/README.md. Installs what is missing, builds a release binary in build-bench/
# against a loopback front-end, builds the references and the window watcher, and runs them
# all on a private X server with a window manager and a private D-Bus session.
#
#   bench/run.sh                 5 counted runs of each (BENCH_RUNS=N for more)
#   BENCH_PORT=47911             the loopback front-end's port (not the tests' 47811)
#   BENCH_ONLY=playback          some contenders only (bench.py --only: floor, launcher,
#                                chromium, playback, or single film runs)
#   BENCH_SCALE=2                a HiDPI desktop: a 3840 x 2160 screen, drawn at twice the size
#   BENCH_COMPARE=BIN            another build's torvel-launcher (its engine module beside it),
#                                whose films are measured run for run beside this build's
#
# Exits 0 when every figure meets its target, 1 when one does not, 2 when it could not finish.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${BENCH_PORT:-47911}
runs=${BENCH_RUNS:-5}
# Debian 13 (scripts/debian13.sh) builds beside this machine's build, not over it.
build=$root/build-bench${TORVEL_IN_DEBIAN13:+-debian13}
work=$build/bench
extra_packages=()
# shellcheck source=bench/prepare.sh
source bench/prepare.sh

out=$work/results-$(date +%Y%m%d-%H%M%S)
echo "Measuring (load average now: $(cut -d' ' -f1-3 /proc/loadavg)); logs in $out"
# The whole measurement is bounded, whatever hangs inside it.
status=0
HOME=$session XDG_RUNTIME_DIR=$session/runtime \
  timeout --kill-after=15 2700 dbus-run-session -- /usr/bin/python3 bench/bench.py \
  --program "$build/torvel-launcher" --floor "$work/tools/floor" \
  --xwatch "$work/tools/xwatch" --xclick "$work/tools/xclick" \
  --engine-floor "$work/tools/engine_floor" --site "$work/site" --port "$port" --out "$out" \
  --runs "$runs" ${BENCH_ONLY:+--only "$BENCH_ONLY"} \
  ${BENCH_SCALE:+--scale "$BENCH_SCALE"} \
  ${BENCH_COMPARE:+--compare "$BENCH_COMPARE"} || status=$?
if ((status > 1)); then
  echo "The benchmark did not finish (status $status); logs in $out" >&2
  exit 2
fi
exit "$status"
