#!/usr/bin/env bash
# Runs one of this project's commands on Debian 13 (trixie) from a machine of another release:
# in a minimal Debian 13 system that this script makes in a folder, as a new user's machine
# would be, and reuses while it is current (a week; then it is made afresh, so that a step
# that works only on an old system shows). The project's folder is seen at the same path in
# there; every mount made for the run is undone on every way out.
#   scripts/debian13.sh scripts/test.sh        the whole suite, in build-debian13/
#   scripts/debian13.sh bench/run.sh           the benchmark
# As root, or with sudo. Where the system folder lives: $TORVEL_DEBIAN13_ROOT, by default
# /var/cache/torvel-launcher/debian13.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARGUMENTS...]  (a command of this project, run in its folder)" >&2
  exit 2
fi
if ((EUID != 0)); then
  exec sudo --preserve-env=TORVEL_DEBIAN13_ROOT "$0" "$@"
fi

project=$(cd "$(dirname "$0")/.." && pwd -P)
root=${TORVEL_DEBIAN13_ROOT:-/var/cache/torvel-launcher/debian13}
max_age_days=7

say() { echo "debian13: $*" >&2; }

# The Debian archive and its security archive, as this machine's apt reaches them: a local
# mirror or a proxy that an office or a build farm puts between it and Debian serves the
# Debian 13 system too. apt itself reads its sources (both formats, every file) and says which
# archive holds this release's suites.
apt_archives() {
  local codename uri suite
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  mirror= security=
  if command -v apt-get >/dev/null && [[ -n $codename ]]; then
    while read -r uri suite; do
      uri=${uri%/}
      if [[ $suite == "$codename" && -z $mirror ]]; then
        mirror=$uri
      elif [[ $suite == "$codename-security" && -z $security ]]; then
        security=$uri
      fi
    done < <(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' \
      'Created-By: Packages' 'Target-Of: deb' 2>/dev/null)
  fi
  local found=
  if [[ -z $mirror ]]; then
    mirror=http://deb.debian.org/debian
    found=" (this machine's apt sources name no archive of ${codename:-its release})"
  fi
  # A mirror that carries the archive alone: the security updates come from Debian's own.
  security=${security:-http://deb.debian.org/debian-security}
  # apt's own proxy, for debootstrap's downloads and the system's apt alike.
  proxy=
  eval "$(apt-config shell proxy Acquire::http::Proxy 2>/dev/null)" || proxy=
  if [[ -n $proxy && $proxy != DIRECT ]]; then
    export http_proxy=$proxy
  else
    proxy=
  fi
  say "packages from $mirror and $security${proxy:+ through the proxy $proxy}$found"
}

# Everything mounted below $root, deepest first: what this run mounted, and what a run that
# was killed before its clean-up left behind.
mounts_below() {
  findmnt -rn -o TARGET | awk -v r="$1" '$0 == r || index($0, r "/") == 1' | sort -r
}

unmount_all() {
  local dir=$1 pid link
  [[ -d $dir ]] || return 0
  # Processes still running in there (a display server, a sound server, a session bus that a
  # test left) would keep the mounts busy.
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    if [[ $(readlink "$link" 2>/dev/null) == "$dir" ]]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  local target
  while read -r target; do
    [[ -n $target ]] || continue
    umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null ||
      say "could not unmount $target"
  done < <(mounts_below "$dir")
}

mount_all() {
  local dir=$1
  # The engine's sandbox (bubblewrap) needs / to be a mount point.
  mount --bind "$dir" "$dir"
  mount -t proc proc "$dir/proc"
  mount --rbind /sys "$dir/sys"
  mount --make-rslave "$dir/sys"
  mount --rbind /dev "$dir/dev"
  mount --make-rslave "$dir/dev"
  mkdir -p "$dir$project"
  mount --bind "$project" "$dir$project"
  cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
  # A network may reach the package registries through a proxy of its own, whose authority
  # this machine trusts: so does the system in there.
  if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
    mkdir -p "$dir/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates/. "$dir/usr/local/share/ca-certificates/"
    chroot "$dir" update-ca-certificates >/dev/null 2>&1 || true
  fi
}

# Removes a system folder, never while anything is mounted below it: a bind mount of the
# project's folder is on the same file system, and would go with it.
remove_system() {
  local dir=$1
  [[ -e $dir ]] || return 0
  if [[ -n $(mounts_below "$dir") ]]; then
    say "$dir still has mounts below it; not removing it"
    exit 1
  fi
  rm -rf --one-file-system "$dir"
}

current() {
  [[ -f $root/.made ]] && [[ -z $(find "$root/.made" -mmin +$((max_age_days * 24 * 60))) ]]
}

make_system() {
  local fresh=$root.new
  unmount_all "$fresh"
  remove_system "$fresh"
  if ! command -v debootstrap >/dev/null; then
    apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null
  fi
  apt_archives
  say "making a Debian 13 system in $root (a few minutes)"
  debootstrap --variant=minbase --include=ca-certificates trixie "$fresh" "$mirror" >/dev/null
  cat >"$fresh/etc/apt/sources.list" <<EOF
deb $mirror trixie main
deb $mirror trixie-updates main
deb $security trixie-security main
EOF
  if [[ -n $proxy ]]; then
    printf 'Acquire::http::Proxy "%s";\n' "$proxy" >"$fresh/etc/apt/apt.conf.d/30proxy"
  fi
  # No services start inside: a package's start-up script would start them on this machine.
  printf '#!/bin/sh\nexit 101\n' >"$fresh/usr/sbin/policy-rc.d"
  chmod 755 "$fresh/usr/sbin/policy-rc.d"
  mount_all "$fresh"
  chroot "$fresh" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive chroot "$fresh" apt-get dist-upgrade -y -qq >/dev/null
  # sudo, as on a desktop: the project's scripts install with it when not run as root.
  DEBIAN_FRONTEND=noninteractive chroot "$fresh" apt-get install -y -qq sudo >/dev/null
  unmount_all "$fresh"
  touch "$fresh/.made"
  unmount_all "$root"
  remove_system "$root"
  mv "$fresh" "$root"
}

# One run at a time: a run's clean-up ends whatever runs in there.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
if ! flock -n 9; then
  say "waiting for another run in $root to end"
  flock 9
fi

trap 'unmount_all "$root"; unmount_all "$root.new"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

if ! current; then
  make_system
else
  say "using $root, made $(date -r "$root/.made" +%F)"
fi
unmount_all "$root"
mount_all "$root"

# The command runs as root there, in a clean environment, with its own build folder.
status=0
chroot "$root" /usr/bin/env -i \
  HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" TORVEL_BUILD_DIR=build-debian13 \
  TORVEL_IN_DEBIAN13=1 \
  /bin/bash -c 'cd "$1" && shift && exec "$@"' bash "$project" "$@" || status=$?
exit "$status"
