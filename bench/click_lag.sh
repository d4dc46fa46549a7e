#!/bin/sh
# How late a clock started when a click tool returns is: `xdotool click 1` against xclick, N
# times each, into the engine's floor, which prints when it takes the input. Prints, per click,
# the tool's exec to the floor's input, the input to the tool's return, and for xclick its own
# release stamp to the input. bench/README.md gives the figures.
#
#   bench/click_lag.sh TOOLS [N]     TOOLS: the folder run.sh builds them in
#                                    (build-bench/bench/tools); N: 10 by default
#
# Starts its own X server on :7 with openbox: run it in a namespace of its own (/work/iso, or
# unshare as in bench/README.md).
set -eu
tools=$1
n=${2:-10}
out=$(mktemp)
Xvfb :7 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=:7
sleep 1
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
i=0
while [ "$i" -lt "$n" ]; do
  for tool in xdotool xclick; do
    home=$(mktemp -d)
    HOME=$home GDK_BACKEND=x11 "$tools/engine_floor" about:blank >"$out" 2>/dev/null &
    floor=$!
    xdotool search --sync --name 'bench engine floor' >/dev/null
    sleep 2
    xdotool mousemove 960 540
    sleep 0.3
    python3 - "$tool" "$tools/xclick" "$out" <<'PY'
import subprocess, sys, time
tool, xclick, out = sys.argv[1:]
start = time.monotonic() * 1e3
if tool == "xdotool":
    subprocess.run(["xdotool", "click", "1"], check=True)
    release = None
else:
    stamps = subprocess.run([xclick], capture_output=True, text=True, check=True).stdout.split()
    release = float(stamps[2])
returned = time.monotonic() * 1e3
time.sleep(0.3)
taken = float(open(out).read().split()[0])
print("%-7s exec -> input %5.1f ms, input -> returned %5.1f ms%s" % (
    tool, taken - start, returned - taken,
    "" if release is None else ", release stamp -> input %.1f ms" % (taken - release)))
PY
    kill "$floor"
    wait "$floor" 2>/dev/null || true
    rm -rf "$home"
  done
  i=$((i + 1))
done
kill "$wm" "$xvfb"
rm -f "$out"
