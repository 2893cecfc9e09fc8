#!/usr/bin/env bash
# tools/release.sh's own logic, on the parts that take seconds (the source archive and
# the notes): its help; a dirty work tree, a version without a CHANGELOG entry and a
# used folder refused with nothing made; every name carrying the version CMakeLists.txt
# states; SHA256SUMS listing exactly the release's files and verifying, and signed with
# a throwaway key (when there is gpg), SHA256SUMS.asc verifying with it; and the same
# bytes from a second clone at a longer path, with another umask, later; and the site's
# zip the same from two trees of the same files.
#
#   tests/tools/test_release.sh
#
# It works on a repository of its own holding this work tree's files as one commit, so
# uncommitted changes to the script are what is tested. Skips (77) without git or
# python3, and outside a git checkout (an unpacked release has no release to make).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v git >/dev/null || { echo "SKIP: no git, which tools/release.sh needs"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: no /usr/bin/python3, which zips the site"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT HUP
status=0
"$src/tools/lib/checkout-files.sh" >"$scratch/files" || status=$?
[ "$status" = 0 ] || exit "$status"
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}
git_in() { git -C "$1" -c user.name=test -c user.email=test@example.org "${@:2}"; }
parts=source,notes

# The work tree's tracked files, as they are, as one commit.
repo=$scratch/repo
mkdir "$repo"
(cd "$src" && xargs -0 cp -P --parents -t "$repo") <"$scratch/files"
git -C "$repo" init -q
git_in "$repo" add -A
git_in "$repo" commit -qm "the work tree"
version=$(sed -nE 's/^project\(kromblax VERSION ([0-9.]+).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || { echo "FAILED: no version in CMakeLists.txt" >&2; exit 1; }

# The version is stated once: elsewhere only as an example (README), in the notes and
# the logs (CHANGELOG.md, docs/), as another project's (npm's lock file), or as the
# release the distributions' example packaging was written for.
stated=$(cd "$repo" && grep -rlF --exclude-dir=.git "$version" . | sed 's|^\./||' |
  grep -vxE 'CMakeLists.txt|README.md|CHANGELOG.md|docs/.*|tests/web/package-lock.json|packaging/(debian|fedora|arch)/.*' || true)
[ -z "$stated" ] || fail "the version $version is stated outside CMakeLists.txt too: $stated"

help=$("$repo/tools/release.sh" --help) || fail "--help exits $?"
grep -q '^tools/release.sh \[--sources DIR\]' <<<"$help" || fail "--help gives no usage line: $help"

# dirt | how the clean clone is dirtied. Each must be refused, with no folder made.
dirt_cases=(
  "a changed tracked file|echo '# changed' >>CMakeLists.txt"
  "a new untracked file|echo new >new-file.txt"
  "a staged change|echo '# staged' >>README.md && git add README.md"
)
for c in "${dirt_cases[@]}"; do
  IFS='|' read -r what dirty <<<"$c"
  clone=$scratch/dirty
  rm -rf "$clone"
  git clone -q "$repo" "$clone"
  (cd "$clone" && eval "$dirty")
  if out=$("$clone/tools/release.sh" --only "$parts" "$scratch/dirty-out" 2>&1); then
    fail "$what: the release was made"
  fi
  grep -q 'not clean' <<<"$out" || fail "$what: refused without saying why: $out"
  [ ! -e "$scratch/dirty-out" ] || fail "$what: $scratch/dirty-out was made"
  echo "refused: $what"
done

# release CLONE OUT: the quick parts of a release of CLONE into OUT, checked.
release() {
  local clone=$1 out=$2 f listed
  "$clone/tools/release.sh" --only "$parts" "$out" >"$scratch/release.log" 2>&1 ||
    { cat "$scratch/release.log" >&2; fail "release of $clone failed"; return; }
  for f in "kromblax-$version.tar.gz" "kromblax-$version-notes.md" SHA256SUMS; do
    [ -s "$out/$f" ] || fail "$out has no $f"
  done
  for f in "$out"/*; do
    [ "${f##*/}" = SHA256SUMS ] || [[ ${f##*/} == *"$version"* ]] || fail "${f##*/} does not carry $version"
  done
  listed=$(awk '{ print $2 }' "$out/SHA256SUMS" | sort)
  [ "$listed" = "$(find "$out" -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort)" ] ||
    fail "SHA256SUMS lists $listed, not the release's files"
  (cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"
  tar xzOf "$out/kromblax-$version.tar.gz" "kromblax-$version/CMakeLists.txt" |
    cmp -s - "$clone/CMakeLists.txt" || fail "the source archive does not hold the commit's CMakeLists.txt"
  # (read whole: grep -q stopping early would end tar with SIGPIPE)
  f=$(tar xzOf "$out/kromblax-$version.tar.gz" "kromblax-$version/WINDOWS-SOURCES.txt")
  grep -q 'SDL-1.2.15.tar.gz' <<<"$f" || fail "the source archive does not say where the Windows sources are"
  head -n1 "$out/kromblax-$version-notes.md" | grep -q "^## $version " ||
    fail "the notes are not the $version entry: $(head -n1 "$out/kromblax-$version-notes.md")"
  [ "$(grep -c '^## ' "$out/kromblax-$version-notes.md")" = 1 ] ||
    fail "the notes hold another version's entry too"
}

git clone -q "$repo" "$scratch/a"
release "$scratch/a" "$scratch/out-a"
echo "released: $(tr '\n' ' ' <"$scratch/out-a/SHA256SUMS")"
# A second clone, at a longer path, with another umask, a second later.
sleep 1
long=$scratch/a-clone-at-a-much-longer-path
(umask 002 && git clone -q "$repo" "$long" && release "$long" "$scratch/out-b" && exit "$failed") ||
  failed=1
cmp -s "$scratch/out-a/SHA256SUMS" "$scratch/out-b/SHA256SUMS" ||
  { fail "a second clone gave other files:"; diff "$scratch/out-a/SHA256SUMS" "$scratch/out-b/SHA256SUMS" >&2; }

# One part rebuilt alone checks against the whole release's list, as the README has it.
"$long/tools/release.sh" --only source "$scratch/out-part" >/dev/null 2>&1 || fail "--only source failed"
(cd "$scratch/out-part" && sha256sum --quiet -c --ignore-missing "$scratch/out-a/SHA256SUMS") ||
  fail "the source archive rebuilt alone is not the one in the release"

if "$scratch/a/tools/release.sh" --only "$parts" "$scratch/out-a" >/dev/null 2>&1; then
  fail "a release was made into a folder that is not empty"
fi

# Signed with a throwaway key of a keyring of its own: SHA256SUMS.asc verifies as the
# release documentation says, and stops verifying when a sum is changed; an unknown key
# is refused before anything is made. Unsigned, as above, there is no SHA256SUMS.asc.
[ ! -e "$scratch/out-a/SHA256SUMS.asc" ] || fail "an unsigned release has a SHA256SUMS.asc"
if command -v gpg >/dev/null; then
  export GNUPGHOME=$scratch/gnupg
  mkdir -m 700 "$GNUPGHOME"
  trap 'gpgconf --kill all 2>/dev/null; rm -rf "$scratch"' EXIT
  gpg --batch --quiet --passphrase '' --quick-gen-key 'Release Test <release@example.org>' \
    ed25519 sign never 2>/dev/null || fail "no throwaway key could be made"
  "$scratch/a/tools/release.sh" --only "$parts" --sign release@example.org "$scratch/out-signed" \
    >"$scratch/release.log" 2>&1 || { cat "$scratch/release.log" >&2; fail "the signed release failed"; }
  cmp -s "$scratch/out-a/SHA256SUMS" "$scratch/out-signed/SHA256SUMS" ||
    fail "signing changed SHA256SUMS"
  (cd "$scratch/out-signed" && gpg --batch --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null &&
    sha256sum --quiet -c SHA256SUMS) || fail "the signed release does not verify"
  head -n1 "$scratch/out-signed/SHA256SUMS.asc" | grep -qx -- '-----BEGIN PGP SIGNATURE-----' ||
    fail "SHA256SUMS.asc is not an ASCII-armoured signature"
  sed -i '1y/0123456789abcdef/123456789abcdef0/' "$scratch/out-signed/SHA256SUMS"
  ! gpg --batch --verify "$scratch/out-signed/SHA256SUMS.asc" "$scratch/out-signed/SHA256SUMS" 2>/dev/null ||
    fail "a changed SHA256SUMS still verifies"
  if out=$(KROMBLAX_SIGNING_KEY=nobody@example.org "$scratch/a/tools/release.sh" --only "$parts" \
      "$scratch/out-nokey" 2>&1); then
    fail "a release was signed with a key gpg does not have"
  fi
  grep -q 'no secret key' <<<"$out" || fail "an unknown key refused without saying why: $out"
  [ ! -e "$scratch/out-nokey" ] || fail "an unknown key: $scratch/out-nokey was made"
  echo "signed: SHA256SUMS.asc verifies"
else
  echo "note: no gpg, so the signed release is not tried"
fi

# The site's zip (tools/lib/zip_tree.py): two trees with the same files, made in other
# orders, under other umasks, at other times and paths, give the same zip; its members
# are the files under the folder, with the commit's time and one mode.
make_tree() {
  local dir=$1 mask=$2 order=$3 f
  mkdir -p "$dir/icons"
  (umask "$mask"
   for f in $order; do printf '%s\n' "$f" >"$dir/$f"; done
   touch -d "@$4" "$dir"/* "$dir/icons"/*)
}
make_tree "$scratch/tree" 022 "index.html sw.js icons/a.png" 1800000000
make_tree "$scratch/another-tree-at-a-longer-path" 002 "icons/a.png sw.js index.html" 1900000000
for t in tree another-tree-at-a-longer-path; do
  SOURCE_DATE_EPOCH=1766000000 /usr/bin/python3 "$src/tools/lib/zip_tree.py" "$scratch/$t" \
    "$scratch/$t.zip" "kromblax-$version-web"
done
cmp -s "$scratch/tree.zip" "$scratch/another-tree-at-a-longer-path.zip" ||
  fail "the same files zipped from another tree give another zip"
members=$(/usr/bin/python3 -c '
import sys, time, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, oct(i.external_attr >> 16), time.strftime("%Y-%m-%d %H:%M:%S", (*i.date_time, 0, 0, -1)))
' "$scratch/tree.zip")
wanted="kromblax-$version-web/icons/a.png 0o100644 2025-12-17 19:33:20
kromblax-$version-web/index.html 0o100644 2025-12-17 19:33:20
kromblax-$version-web/sw.js 0o100644 2025-12-17 19:33:20"
[ "$members" = "$wanted" ] || fail "the zip's members are
$members
not
$wanted"
printf 'x' >>"$scratch/tree/sw.js"
SOURCE_DATE_EPOCH=1766000000 /usr/bin/python3 "$src/tools/lib/zip_tree.py" "$scratch/tree" "$scratch/changed.zip" \
  "kromblax-$version-web"
! cmp -s "$scratch/tree.zip" "$scratch/changed.zip" || fail "a changed file gives the same zip"

# Another version: the names follow CMakeLists.txt, and without its CHANGELOG entry
# there is no release.
next=$version.1
sed -i -E "s/^(project\(kromblax VERSION )$version/\1$next/" "$scratch/a/CMakeLists.txt"
git_in "$scratch/a" commit -qam "version $next"
if out=$("$scratch/a/tools/release.sh" --only "$parts" "$scratch/out-next" 2>&1); then
  fail "version $next, which CHANGELOG.md has no entry for, was released"
fi
grep -q 'CHANGELOG.md' <<<"$out" || fail "version $next refused without saying why: $out"
printf '# Changes\n\n## %s (later)\n\n- Next.\n\n' "$next" >"$scratch/changes"
sed -n '/^## /,$p' "$scratch/a/CHANGELOG.md" >>"$scratch/changes"
mv "$scratch/changes" "$scratch/a/CHANGELOG.md"
git_in "$scratch/a" commit -qam "its entry"
version=$next
release "$scratch/a" "$scratch/out-next"
echo "version $next: $(ls "$scratch/out-next" | tr '\n' ' ')"
exit "$failed"
