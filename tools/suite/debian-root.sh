#!/usr/bin/env bash
# Runs the README's test command, tools/test.sh, in a fresh minimal Debian root made with
# debootstrap, on a clean clone of this repository's current commit: what a new user of
# that release would get, so a missing install step or an API break there fails here.
# Needs root (debootstrap, mount, chroot). The root and its mounts are removed however
# the script ends.
#
#   tools/suite/debian-root.sh [--arch ARCH] [--package-only OUT | --distro] SUITE [ARCHIVE_URL]
#                                         e.g. tools/suite/debian-root.sh trixie
#
# With --arch arm64 (or armhf) the root runs tools/suite/cross.sh ARCH instead: the game
# cross-built for that CPU and tested under qemu; its package is copied out into
# build-ARCH/ of this checkout before the root goes.
#
# With --package-only OUT the root runs no tests: only tools/package.sh ARCH (amd64
# unless --arch names another) builds the package, which is copied into OUT: how the
# release's packages are made.
#
# With --distro the root runs tools/suite/distro.sh instead: the release's source tarball
# built as Debian would, with the example packaging of packaging/debian/.
#
# ARCHIVE_URL defaults to the Debian archive this machine's apt uses. Exit status: 0 when
# every test passed, 75 when the archive cannot be reached at all, 1 on any other failure.
#
# With KROMBLAX_ROOT_CACHE naming a folder (CI sets one for its run), roots of one suite
# share what they download: the base system debootstrap made, as a tarball named by the
# suite's Release file, and apt's archives, linked into each root before it runs and
# what it fetched added back after (tools/lib/root-cache.sh), where apt checks every
# file against the root's own package lists before it uses it. Each root still starts
# from that bare base system; nothing else of one pass reaches the next. Roots of one
# cache may run at once: none shares a lock or a half-written file with another.
. "$(dirname "$0")/../lib/help.sh"
set -euo pipefail
unreachable=75
me=tools/suite/debian-root.sh
. "$(dirname "$0")/../lib/root-cache.sh"

arch=
package_out=
distro=0
while [ "${1:-}" = --arch ] || [ "${1:-}" = --package-only ] || [ "${1:-}" = --distro ]; do
  case $1 in
    --arch) arch=${2:-} ;;
    --package-only) package_out=${2:-} ;;
    --distro) distro=1; shift; continue ;;
  esac
  shift 2 || shift
done
if [ $# -lt 1 ] || [ $# -gt 2 ] || [[ $arch == -* ]] || [[ $package_out == -* ]] ||
   { [ "$distro" = 1 ] && [ -n "$arch$package_out" ]; }; then
  echo "usage: $me [--arch ARCH] [--package-only OUT | --distro] SUITE [ARCHIVE_URL]" >&2
  exit 2
fi
case $arch in
  "" | arm64 | armhf) ;;
  *) echo "$me: no cross build for $arch (arm64 or armhf)" >&2; exit 2 ;;
esac
suite=$1
# What runs in the root, and how the pass is named.
pass="Debian $suite"
inner=tools/test.sh
if [ -n "$arch" ]; then
  pass="Debian $suite for $arch"
  inner="tools/suite/cross.sh $arch"
fi
if [ "$distro" = 1 ]; then
  pass="Debian $suite, the distribution's build"
  inner=tools/suite/distro.sh
fi
if [ -n "$package_out" ]; then
  package_arch=${arch:-$(dpkg --print-architecture 2>/dev/null || echo amd64)}
  pass="Debian $suite, the $package_arch package"
  inner="tools/package.sh $package_arch"
  package_out=$(realpath -m "$package_out")
fi
[ "$(id -u)" -eq 0 ] || {
  echo "$me needs root (debootstrap, mount, chroot): run it as root, e.g. sudo $me $*" >&2
  exit 1
}
cd "$(dirname "$0")/../.."
top=$PWD

# The archive the host's apt reads, when the host is Debian; the security archive and
# other distributions' archives hold no Debian suite.
host_archive() {
  local id
  id=$(. /etc/os-release 2>/dev/null && echo "${ID:-}") || true
  [ "$id" = debian ] || return 0
  {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -nE 's/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\2/p'
  } | grep -E '^https?://' | grep -v security | head -n1 || true
}
archive=${2:-$(host_archive)}
archive=${archive:-http://deb.debian.org/debian}
archive=${archive%/}

if command -v dpkg-query >/dev/null; then
  tools/lib/deps.sh debootstrap debian-archive-keyring wget git
fi
for tool in debootstrap wget git; do
  command -v "$tool" >/dev/null || { echo "$me needs $tool" >&2; exit 1; }
done

work=$(realpath "$(mktemp -d "${TMPDIR:-/var/tmp}/kromblax-$suite${arch:+-$arch}.XXXXXX")")
root=$work/root
job=

# Mount points at or under the root, deepest first (mountinfo lists a mount after the
# one it sits on). Octal escapes such as \040 for a space are decoded.
mounts_under_root() {
  awk '{ print $5 }' /proc/self/mountinfo | while IFS= read -r m; do
    m=$(printf '%b' "$m")
    case "$m" in "$root" | "$root"/*) echo "$m" ;; esac
  done | tac
}

# Processes whose root directory is the chroot: the tests and whatever they started.
procs_in_root() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/}"
  done
  return 0
}

cleanup() {
  local status=$? m pids left _
  trap - EXIT INT TERM HUP
  set +e
  [ -z "$root_cache_part" ] || rm -f "$root_cache_part"
  [ -n "$job" ] && kill -TERM -- "-$job" 2>/dev/null
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    pids=$(procs_in_root)
    [ -z "$pids" ] && break
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null
    sleep 0.5
  done
  # shellcheck disable=SC2086
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null && sleep 0.5
  [ -n "$job" ] && kill -KILL -- "-$job" 2>/dev/null
  # debootstrap mounts /proc and /sys in the root by itself: unmount whatever is there.
  mounts_under_root | while IFS= read -r m; do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
  left=$(mounts_under_root)
  if [ -n "$left" ]; then
    # Never delete through a live mount of the host's /dev or /proc.
    echo "$me: still mounted, so $work is left in place:" >&2
    echo "$left" >&2
    [ "$status" -ne 0 ] || status=1
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Runs a command in a process group of its own, so a signal to this script can end the
# whole group; wait is interrupted by the traps above.
run_job() {
  setsid "$@" &
  job=$!
  local status=0
  wait "$job" || status=$?
  job=
  return "$status"
}

# Run as root on a developer's own checkout, which git would refuse as not root's; a
# local clone drops command-line settings, so this goes in through a file.
printf '[safe]\n\tdirectory = *\n' >"$work/gitconfig"
git_top() { GIT_CONFIG_GLOBAL=$work/gitconfig git -C "$top" "$@"; }
commit=$(git_top rev-parse HEAD)
[ -z "$(git_top status --porcelain --untracked-files=no)" ] ||
  echo "note: uncommitted changes are not tested, only commit ${commit:0:12}"

start=$SECONDS
echo "== $pass: a fresh minimal root from $archive =="
# The probe tells a network failure (wget status 4, or 5 for TLS) from an archive that
# answers but has no such suite; bounded, so a silent network fails in about a minute.
wget_opts=(--tries=3 --timeout=20 --waitretry=2)
probe=0
probe_log=$(wget -nv "${wget_opts[@]}" -O "$work/Release" "$archive/dists/$suite/Release" 2>&1) || probe=$?
case $probe in
  0) ;;
  8)
    if grep -q ' 404' <<<"$probe_log"; then
      echo "$me: $archive has no suite $suite (404 for dists/$suite/Release)" >&2
      exit 1
    fi
    echo "The Debian archive $archive cannot be reached ($probe_log): no $pass pass." >&2
    exit "$unreachable"
    ;;
  *)
    echo "The Debian archive $archive cannot be reached (wget status $probe): no $pass pass." >&2
    exit "$unreachable"
    ;;
esac

# A suite newer than this debootstrap knows is built like sid.
script=/usr/share/debootstrap/scripts/$suite
[ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid

# The shared downloads (see the top): the base system's tarball is named by all that
# makes it, the suite's Release file first, so a changed archive makes a new one.
cache=
base=
if [ -n "${KROMBLAX_ROOT_CACHE:-}" ]; then
  cache=$(realpath -m "$KROMBLAX_ROOT_CACHE")
  mkdir -p "$cache/archives-$suite/partial"
  base=$cache/base-$suite-$( { cat "$work/Release" "$script"; echo "$archive"
    dpkg-query -W -f='${Version}' debootstrap 2>/dev/null; dpkg --print-architecture
  } | sha256sum | cut -c1-16).tar
fi

if [ -n "$base" ] && [ -f "$base" ]; then
  mkdir "$root"
  tar -C "$root" -xf "$base"
  echo "   the base system of an earlier root, unpacked: $((SECONDS - start)) s"
else
  printf 'tries = 3\ntimeout = 30\n' >"$work/wgetrc"
  status=0
  WGETRC=$work/wgetrc run_job debootstrap --variant=minbase "$suite" "$root" "$archive" "$script" \
    >"$work/debootstrap.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 20 "$work/debootstrap.log" >&2
    if grep -Eq "Failed getting release|Couldn't download" "$work/debootstrap.log"; then
      echo "The Debian archive $archive cannot be reached (debootstrap's download failed): no $pass pass." >&2
      exit "$unreachable"
    fi
    echo "$me: debootstrap failed" >&2
    exit 1
  fi
  echo "   debootstrap: $((SECONDS - start)) s"
  if [ -n "$base" ]; then
    # Whatever debootstrap left mounted stays out.
    root_cache_save_base "$root" "$base"
  fi
fi

# The clone and ../shared beside it, as CI lays them out.
git_top clone -q --no-checkout "$top" "$root/srv/kromblax"
git -C "$root/srv/kromblax" checkout -q --detach "$commit"
# (shared/. so that a symbolic link to it is copied as the folder it points to)
if [ -d "$top/../shared" ]; then
  mkdir "$root/srv/shared"
  cp -a "$top/../shared/." "$root/srv/shared/"
fi
cp -L --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"
# What this machine trusts (an intercepting proxy's own CA, say), so that npm in the root
# reaches the registry as it does here: the certificates node is given, or the system's.
node_ca=()
host_ca=${NODE_EXTRA_CA_CERTS:-/etc/ssl/certs/ca-certificates.crt}
if [ -f "$host_ca" ]; then
  cp -L "$host_ca" "$root/srv/host-ca.crt"
  node_ca=(NODE_EXTRA_CA_CERTS=/srv/host-ca.crt)
fi

# Each mount is made a slave right away, so nothing mounted or unmounted under it
# reaches the host's tree. /dev/shm is a fresh tmpfs (browsers need one).
bind() {
  mount --bind "$1" "$root$1"
  mount --make-rslave "$root$1"
}
bind /proc
bind /sys
bind /dev
bind /dev/pts
mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs "$root/dev/shm"
archives=$root/var/cache/apt/archives
[ -z "$cache" ] || root_cache_fill "$cache/archives-$suite" "$archives"

# The Windows pass's library sources, as the copy of ../shared in the root holds them.
windows_env=()
if [ -n "${KROMBLAX_WINDOWS_SOURCES:-}" ]; then
  windows_env=(KROMBLAX_WINDOWS_SOURCES=/srv/shared/third-party)
fi
[ -z "${KROMBLAX_WINDOWS_REQUIRED:-}" ] || windows_env+=(KROMBLAX_WINDOWS_REQUIRED=1)
# This root is thrown away: the upgrade pass may install and purge our package in it.
windows_env+=(KROMBLAX_SCRATCH_SYSTEM=1)
# The package's file times are the commit's (the root has no git to ask).
[ -z "$package_out" ] || windows_env+=("SOURCE_DATE_EPOCH=$(git_top log -1 --format=%ct "$commit")")

echo "== $pass: $inner on commit ${commit:0:12} =="
tested=$SECONDS
status=0
run_job chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${node_ca[@]}" \
  "${windows_env[@]}" \
  /bin/bash -c "cd /srv/kromblax && set -o pipefail && $inner 2>&1 | tee /srv/test.log" \
  </dev/null || status=$?
[ -z "$cache" ] || root_cache_keep "$archives" "$cache/archives-$suite"

# Which SDL each pass loaded, once more at the end of a long log.
echo "== $pass: $( . "$root/etc/os-release" && echo "$PRETTY_NAME"), commit ${commit:0:12}, $inner $((SECONDS - tested)) s =="
grep -E '^== |loaded: SDL' "$root/srv/test.log" || true
sed -n '/^=== the passes/,$p' "$root/srv/test.log"
if [ "$status" -ne 0 ]; then
  echo "$pass: $inner failed (status $status)." >&2
  exit 1
fi
# The tested cross build's package, out of the root before it goes, owned as this
# checkout is.
if [ -n "$arch" ]; then
  for deb in "$root/srv/kromblax/build-$arch"/kromblax_*.deb; do
    [ -f "$deb" ] || continue
    mkdir -p "$top/build-$arch"
    cp "$deb" "$top/build-$arch/"
    chown --reference="$top" "$top/build-$arch" "$top/build-$arch/${deb##*/}"
    echo "the $arch package: build-$arch/${deb##*/}"
  done
fi

if [ -n "$package_out" ]; then
  mkdir -p "$package_out"
  for deb in "$root/srv/kromblax/build-release-$package_arch"/kromblax_*.deb; do
    cp "$deb" "$package_out/"
    chown --reference="$package_out" "$package_out/${deb##*/}"
    echo "the $package_arch package: $package_out/${deb##*/}"
  done
  echo "$pass: made."
  exit 0
fi
echo "$pass: all tests passed."
