#!/usr/bin/env bash
# Evidence for where the launcher's start-up time and memory go; see bench/README.md. Builds
# what bench/run.sh builds, plus two helpers, and prints:
#   - the dynamic loader's own statistics for the launcher and the floor (LD_DEBUG);
#   - a system-call summary of the launcher's start (strace -c -f) up to its first paint;
#   - the picture's decoding time outside any window (bench/picture_cost.c);
#   - start-up and memory of variants that each take one suspect away (bench/profile.py).
#
#   bench/profile.sh             3 counted runs of each variant (PROFILE_RUNS=N)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${BENCH_PORT:-47911}
runs=${PROFILE_RUNS:-3}
# Debian 13 (scripts/debian13.sh) builds beside this machine's build, not over it.
build=$root/build-bench${TORVEL_IN_DEBIAN13:+-debian13}
work=$build/bench
extra_packages=(strace)
# shellcheck source=bench/prepare.sh
source bench/prepare.sh

out=$work/profile-$(date +%Y%m%d-%H%M%S)
mkdir -p "$out" "$work/profile-assets/images/1920x1080"

# A 1920x1080 rendition of the picture, made here so that what it would save can be seen
# whatever the launcher's own build does; bundled with the original into a second floor.
/usr/bin/python3 - "$root/assets/images/splash.png" \
  "$work/profile-assets/images/1920x1080/splash.png" <<'EOF'
import sys
from PIL import Image
Image.open(sys.argv[1]).convert("RGB").resize((1920, 1080), Image.LANCZOS).save(
    sys.argv[2], optimize=True)
EOF
cp "$root/assets/images/splash.png" "$work/profile-assets/images/splash.png"
cat >"$work/profile-assets/profile.gresource.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<gresources>
  <gresource prefix="/tv/torvel/Launcher">
    <file>images/splash.png</file>
    <file>images/1920x1080/splash.png</file>
  </gresource>
</gresources>
EOF
glib-compile-resources --sourcedir="$work/profile-assets" --target="$work/tools/profile_assets.c" \
  --generate-source --c-name floor_assets --manual-register \
  "$work/profile-assets/profile.gresource.xml"
# shellcheck disable=SC2046
cc -O2 -Wall -Wextra -o "$work/tools/floor-profile" bench/floor.c \
  "$work/tools/profile_assets.c" $(pkg-config --cflags --libs gtk4)
# shellcheck disable=SC2046
cc -O2 -Wall -Wextra -o "$work/tools/picture_cost" bench/picture_cost.c \
  "$work/tools/floor_assets.c" $(pkg-config --cflags --libs gtk4)

{
  echo "== Dynamic loader, before main (LD_DEBUG=statistics; no display, so each stops there)"
  for bin in "$build/torvel-launcher" "$work/tools/floor"; do
    echo "-- $(basename "$bin")"
    env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=statistics "$bin" 2>&1 |
      grep -E 'total startup time|time needed for relocation|number of relocations|number of relocations from cache' |
      sed -e 's/^ *[0-9]*: *//' | head -8 || true
  done
  echo
} | tee "$out/loader.txt"

echo "Measuring variants (load average now: $(cut -d' ' -f1-3 /proc/loadavg)); logs in $out"
HOME=$session XDG_RUNTIME_DIR=$session/runtime \
  timeout --kill-after=15 900 dbus-run-session -- /usr/bin/python3 bench/profile.py \
  --program "$build/torvel-launcher" --floor "$work/tools/floor-profile" \
  --xwatch "$work/tools/xwatch" --xclick "$work/tools/xclick" --site "$work/site" \
  --port "$port" --out "$out" --runs "$runs" --picture-cost "$work/tools/picture_cost" \
  --small-picture /tv/torvel/Launcher/images/1920x1080/splash.png --strace
