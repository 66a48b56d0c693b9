#!/usr/bin/env bash
# Runs a command on another Debian release, in a root of that release made with debootstrap:
# on a fresh clone of this checkout's committed HEAD, in /brelsamo inside the root.
#   scripts/debian_root.sh SUITE [COMMAND [ARGS...]]     (default command: ./test.sh)
#   e.g. scripts/debian_root.sh trixie                   the plain suite on Debian 13
# The root lives in $BRELSAMO_ROOTS/SUITE (default /var/cache/brelsamo/roots/SUITE). It is
# reused while it is fresh (made less than a week ago, and whole), and made anew when it is
# missing, stale or half made; the packages that ./test.sh installs in it stay for the next run.
# debootstrap fetches from the mirror that apt already uses here.
# The command runs in a private mount and PID namespace: /proc, /sys, /dev, a fresh /tmp and /dev/shm
# are mounted in the root for it alone, and they, and every process it leaves behind, go
# when it ends, however it ends. Needs root. The command's exit code is returned.
set -euo pipefail

readonly suite=${1:?usage: debian_root.sh SUITE [COMMAND [ARGS...]]}
shift
[[ "$suite" =~ ^[a-z]+$ ]] || { echo "debian_root.sh: '$suite' is not a Debian suite name" >&2; exit 2; }
[ $# -gt 0 ] || set -- ./test.sh
[ "$(id -u)" -eq 0 ] || { echo "debian_root.sh: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }

readonly checkout="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly root="${BRELSAMO_ROOTS:-/var/cache/brelsamo/roots}/$suite"
readonly stamp="$root/etc/brelsamo-root"
readonly source_in_root=/brelsamo
# A week: a root older than that misses Debian's point updates, which a fresh install has.
readonly fresh_seconds=$((7 * 24 * 3600))

mirror() {
  local uri=""
  if [ -r /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $2 !~ /^\[/ { print $2; exit }' /etc/apt/sources.list)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

fresh() {
  [ -r "$stamp" ] || return 1
  local made
  made=$(cat "$stamp")
  [[ "$made" =~ ^[0-9]+$ ]] && [ $(($(date +%s) - made)) -lt $fresh_seconds ]
}

# Nothing is removed while anything is mounted below the root: that would reach the host's
# /dev or /proc. The command's mounts live in its own namespace and never show here; this
# guards against a root that someone mounted by hand.
remove_root() {
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "debian_root.sh: something is mounted below $root; unmount it first" >&2
    exit 1
  fi
  rm -rf --one-file-system "$root"
}

make_root() {
  echo "debian_root.sh: making a $suite root in $root"
  remove_root
  mkdir -p "$root"
  if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap \
      || { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap; }
  fi
  # A release newer than this debootstrap is made the way sid is, as every recent one is.
  local script=/usr/share/debootstrap/scripts/$suite
  [ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
  debootstrap --variant=minbase "$suite" "$root" "$(mirror)" "$script" >"$root.debootstrap.log" 2>&1 \
    || { tail -n 20 "$root.debootstrap.log" >&2; echo "debian_root.sh: debootstrap failed" >&2; exit 1; }
  date +%s >"$stamp"
}

# What the archive calls the suite (stable, oldstable, testing, unstable), from the Release
# file that debootstrap or apt last fetched into the root.
archive_suite() {
  local release
  for release in "$root"/var/lib/apt/lists/*_dists_"${suite}"_InRelease "$root"/var/lib/apt/lists/*_dists_"${suite}"_Release; do
    [ -r "$release" ] && { awk '/^Suite:/ { print $2; exit }' "$release"; return; }
  done
}

# A suite that is no stable release (testing, unstable) may be served with a Release file past
# its Valid-Until date, between the archive's updates, and apt then refuses it: for such a
# suite alone apt's validity check is off in the root, and the script says so. A stable
# release keeps the check.
set_release_validity_check() {
  local conf="$root/etc/apt/apt.conf.d/99brelsamo-valid-until" archive
  archive=$(archive_suite)
  case "$archive" in
    stable | oldstable | oldoldstable) rm -f "$conf" ;;
    "") echo "debian_root.sh: no Release file of $suite in the root; apt checks its validity as usual" ;;
    *)
      echo "debian_root.sh: $suite is Debian $archive, not a stable release: apt's Valid-Until check is off in its root"
      echo 'Acquire::Check-Valid-Until "false";' >"$conf"
      ;;
  esac
}

case "${BRELSAMO_ROOT_STAGE:-}" in
  "")
    fresh || make_root
    echo "debian_root.sh: $suite root $root, made $(date -u -d "@$(cat "$stamp")" '+%F %R UTC')"
    set_release_validity_check
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    rm -rf --one-file-system "$root$source_in_root"
    git clone --quiet --no-hardlinks "$checkout" "$root$source_in_root"
    git -C "$root$source_in_root" checkout --quiet --detach "$(git -C "$checkout" rev-parse HEAD)"
    echo "debian_root.sh: running '$*' on $(git -C "$root$source_in_root" log -1 --format='%h %s')"
    # A new mount and PID namespace: its mounts and processes end with it.
    exec env BRELSAMO_ROOT_STAGE=namespace unshare --mount --propagation private --pid --fork --kill-child \
      "$checkout/scripts/debian_root.sh" "$suite" "$@"
    ;;
  namespace)
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    # A /dev/shm of its own: PulseAudio clears shared-memory segments whose creator's pid it
    # cannot see, and through the host's /dev/shm it took the root's servers' segments for
    # stale ones of its own, and the other way round.
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    # A clean environment, as a fresh machine's root login has, with what CI sets.
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" CMAKE_ARGS="${CMAKE_ARGS:-}" \
      /bin/bash -c 'cd "$0" && exec "$@"' "$source_in_root" "$@"
    ;;
esac
