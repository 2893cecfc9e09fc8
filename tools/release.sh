#!/usr/bin/env bash
# tools/release.sh [--sources DIR] [--only PARTS] [--sign KEY] [OUT_DIR]: the whole
# release of the current commit in one folder, OUT_DIR (default release/kromblax-VERSION):
#
#   kromblax_VERSION_amd64.deb, _arm64.deb, _armhf.deb   each built in a fresh Debian 12
#                                  root (tools/suite/debian-root.sh --package-only; root)
#   kromblax-VERSION-windows-x64.zip and .exe   tools/windows.sh, from the library
#                                  sources in DIR (or $KROMBLAX_WINDOWS_SOURCES)
#   kromblax-VERSION-web.zip       the site of tools/web.sh build
#   kromblax-VERSION.tar.gz        the commit's source
#   kromblax-VERSION-notes.md      this version's entry of CHANGELOG.md
#   SHA256SUMS                     over all of them, for sha256sum -c
#   SHA256SUMS.asc                 with --sign KEY (or $KROMBLAX_SIGNING_KEY): its detached
#                                  OpenPGP signature by that gpg key, for gpg --verify
#
# VERSION is the one in CMakeLists.txt's project(). The work tree must be clean: the
# release is of a commit. Every file time is the commit's (SOURCE_DATE_EPOCH), so the
# same commit gives the same bytes. --only debs,windows,web,source,notes makes only
# those parts (to rebuild one and compare it with a published SHA256SUMS).
set -euo pipefail
me=tools/release.sh
all_parts=debs,windows,web,source,notes

sources=${KROMBLAX_WINDOWS_SOURCES:-}
sign_key=${KROMBLAX_SIGNING_KEY:-}
parts=$all_parts
out=
while [ $# -gt 0 ]; do
  case $1 in
    --sources) sources=${2:-}; shift 2 || shift ;;
    --sources=*) sources=${1#--sources=}; shift ;;
    --only) parts=${2:-}; shift 2 || shift ;;
    --only=*) parts=${1#--only=}; shift ;;
    --sign) sign_key=${2:-}; shift 2 || shift ;;
    --sign=*) sign_key=${1#--sign=}; shift ;;
    -h|--help) sed -n '2,20s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "$me: unknown option $1" >&2; exit 2 ;;
    *) [ -z "$out" ] || { echo "$me: one OUT_DIR only" >&2; exit 2; }; out=$1; shift ;;
  esac
done
for p in ${parts//,/ }; do
  [[ ,$all_parts, == *",$p,"* ]] || { echo "$me: no part $p (parts: $all_parts)" >&2; exit 2; }
done
wants() { [[ ,$parts, == *",$1,"* ]]; }
# Both are named from where the command was given.
[ -z "$sources" ] || sources=$(realpath -m "$sources")
[ -z "$out" ] || out=$(realpath -m "$out")
cd "$(dirname "$0")/.."
top=$PWD

dirty=$(git status --porcelain --untracked-files=normal)
if [ -n "$dirty" ]; then
  echo "$me: the work tree is not clean, and a release is of a commit:" >&2
  echo "$dirty" >&2
  echo "Commit or stash these first." >&2
  exit 1
fi
commit=$(git rev-parse HEAD)
version=$(sed -nE 's/^project\(kromblax VERSION ([0-9][0-9.]*)[ )].*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "$me: CMakeLists.txt's project() states no VERSION" >&2; exit 1; }
name=kromblax-$version
out=${out:-$top/release/$name}
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  echo "$me: $out is not empty; remove it first" >&2
  exit 1
fi
if wants notes && ! grep -q "^## $version " CHANGELOG.md; then
  echo "$me: CHANGELOG.md has no entry \"## $version ...\" for this version" >&2
  exit 1
fi
# The key is tried before anything is built: a release that cannot be signed is not made.
if [ -n "$sign_key" ]; then
  command -v gpg >/dev/null || { echo "$me: --sign needs gpg" >&2; exit 1; }
  if ! gpg --batch --list-secret-keys -- "$sign_key" >/dev/null 2>&1; then
    echo "$me: gpg has no secret key $sign_key to sign with (gpg --list-secret-keys)" >&2
    exit 1
  fi
fi
if wants windows && [ -z "$sources" ]; then
  echo "$me: the Windows part needs --sources DIR (see tools/windows.sh)" >&2
  exit 2
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
export KROMBLAX_JOBS=${KROMBLAX_JOBS:-4}
mkdir -p "$out"
# Builds and logs beside the checkout's other builds; the Windows libraries stay, so a
# second release of this clone builds only the game.
builds=$top/build-release-parts
mkdir -p "$builds"
echo "$me: $name, commit ${commit:0:12} of $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'), into $out"

timings=()
started=$SECONDS
# timed NAME COMMAND...: runs it (its output in build-release-parts/NAME.log), keeps its time.
timed() {
  local what=$1 t=$SECONDS status=0
  shift
  "$@" >"$builds/$what.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$builds/$what.log" >&2
    echo "$me: $what failed (status $status); the whole log is build-release-parts/$what.log" >&2
    exit 1
  fi
  timings+=("$(printf '%-10s %5d s' "$what" $((SECONDS - t)))")
  echo "   $what: $((SECONDS - t)) s"
}

# Each package in a Debian 12 root of its own, all three at once: each root mostly
# waits for the archive. Should another part fail, they are stopped (each removes its
# root as it ends).
deb_jobs=()
stop_debs() {
  local job
  for job in "${deb_jobs[@]}"; do kill -TERM "${job#*:}" 2>/dev/null || true; done
  wait
}
trap stop_debs EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if wants debs; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  deb_started=$SECONDS
  # What the roots need on this machine, installed once: three apt-gets at once would
  # stop all but one at apt's lock.
  if command -v dpkg-query >/dev/null; then
    "${as_root[@]}" tools/lib/deps.sh debootstrap debian-archive-keyring wget git
  fi
  for arch in amd64 arm64 armhf; do
    cross=(--arch "$arch")
    [ "$arch" != amd64 ] || cross=()
    "${as_root[@]}" tools/suite/debian-root.sh "${cross[@]}" --package-only "$out" bookworm \
      >"$builds/deb-$arch.log" 2>&1 &
    deb_jobs+=("$arch:$!")
  done
fi

if wants windows; then
  timed windows tools/windows.sh --sources "$sources" "$builds/win"
  cp "$builds/win/$name-windows-x64.zip" "$builds/win/$name-windows-x64.exe" "$out/"
fi

if wants web; then
  timed web tools/web.sh build "$builds/web"
  # By Debian's Python, whose zlib decides the compressed bytes.
  /usr/bin/python3 tools/lib/zip_tree.py "$builds/web/site" "$out/$name-web.zip" "$name-web"
fi

# The commit as it is (git archive gives every file the commit's time), and where the
# Windows build's library sources come from, which it does not hold.
windows_sources() {
  echo "The Windows build (tools/windows.sh --sources DIR) links libraries built from these"
  echo "files, which are not in this archive; it checks each against its SHA-256 first."
  echo
  grep -v '^#' packaging/windows/sources.sha256 | while read -r digest file where; do
    printf '%s\n  SHA-256 %s\n  from: %s\n' "$file" "$digest" "$where"
  done
}
source_archive() {
  git -c tar.umask=0022 archive --format=tar --prefix="$name/" \
    --add-virtual-file="$name/WINDOWS-SOURCES.txt:$(windows_sources)" "$commit" |
    gzip -9 -n >"$out/$name.tar.gz"
}
if wants source; then
  timed source source_archive
fi

if wants notes; then
  awk -v v="$version" '/^## / { keep = ($2 == v) } keep' CHANGELOG.md >"$out/$name-notes.md"
fi

if [ ${#deb_jobs[@]} -gt 0 ]; then
  failed=0
  for job in "${deb_jobs[@]}"; do
    arch=${job%%:*}
    if ! wait "${job#*:}"; then
      tail -n 40 "$builds/deb-$arch.log" >&2
      echo "$me: the $arch package failed; the whole log is build-release-parts/deb-$arch.log" >&2
      failed=1
    fi
  done
  deb_jobs=()
  [ "$failed" = 0 ] || exit 1
  timings+=("$(printf '%-10s %5d s' "debs" $((SECONDS - deb_started))) (amd64, arm64 and armhf at once)")
fi

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
   xargs -d '\n' sha256sum >SHA256SUMS)
if [ -n "$sign_key" ]; then
  gpg --batch --yes --armor --local-user "$sign_key" --detach-sign \
    --output "$out/SHA256SUMS.asc" "$out/SHA256SUMS"
fi
echo "== $me: $name made in $((SECONDS - started)) s =="
printf '   %s\n' "${timings[@]}"
(cd "$out" && LC_ALL=C ls -l --time-style=+ -- * | awk '{ printf "   %10d  %s\n", $5, $NF }')
if [ -n "$sign_key" ]; then
  echo "Check: (cd $out && gpg --verify SHA256SUMS.asc SHA256SUMS && sha256sum -c SHA256SUMS)"
else
  echo "Check: (cd $out && sha256sum -c SHA256SUMS)"
fi
