#!/usr/bin/env bash
# The web build is reproducible: the same sources, built again in another folder (from a
# copy of them elsewhere, later), give the site SITE byte for byte, so a returning
# player's service worker finds nothing new. And a change that reaches any file of the
# site is a new build to the worker, one of its own for each change.
#
#   tests/tools/test_web_reproducible.sh SITE BUILD_TYPE TOOLCHAIN_FILE
#
# SITE is the site of a web build of this checkout (web/CMakeLists.txt runs this as a
# test of that build, with the build's type and emscripten's toolchain file).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 SITE BUILD_TYPE TOOLCHAIN_FILE" >&2; exit 2; }
site=$(cd "$1" && pwd)
build_type=$2
toolchain=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT HUP

# What the web build reads; fresh copies, so every file is newer than the first build's.
copy=$scratch/source
mkdir -p "$copy/tools/sheetgen" "$copy/tests"
cp -R "$src/src" "$src/web" "$src/assets" "$src/CMakeLists.txt" "$copy/"
cp "$src/tools/sheetgen/sheetgen.cpp" "$copy/tools/sheetgen/"
cp -R "$src/tests/web" "$copy/tests/"
cp "$src/tests/facts.json" "$copy/tests/"
rm -rf "$copy/tests/web/node_modules"
build=$scratch/build
if ! out=$(cmake -S "$copy/web" -B "$build" -DCMAKE_BUILD_TYPE="$build_type" \
                 -DCMAKE_TOOLCHAIN_FILE="$toolchain" 2>&1); then
  echo "$out" >&2
  exit 1
fi

build_site() {
  if ! out=$(cmake --build "$build" -j2 2>&1); then
    echo "$out" >&2
    exit 1
  fi
}

# The worker's name for the build in a site.
build_name() {
  sed -n 's/^const BUILD = "\(.*\)";$/\1/p' "$1/sw.js"
}

# A file of the site by the name it has before the build's id goes in: index.wasm is
# index.ID.wasm.
site_file() {
  case $2 in
    index.html | sw.js | *.png | *.ico | manifest.json) echo "$1/$2" ;;
    *) echo "$1/${2%%.*}.$(build_name "$1").${2#*.}" ;;
  esac
}

failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

build_site
if diff -r "$site" "$build/site" >/dev/null; then
  echo "built again elsewhere: the same site, build $(build_name "$site")"
else
  fail "the same sources built again in another folder give another site:"
  diff -rq "$site" "$build/site" >&2 || true
  (cd "$site" && sha256sum -- *) >"$scratch/first.sum"
  (cd "$build/site" && sha256sum -- *) | diff "$scratch/first.sum" - >&2 || true
fi

# change | file of the copy | what is appended to it (to CMakeLists.txt: its project()
# line, in place of the one there) | the site's files that must change
# (the worker, always, besides). Kept as they come: each is one more change.
changes=(
  "a function of the game kept in the binary|src/main.cpp|extern \"C\" __attribute__((used)) int kromblax_changed() { return 1; }|index.wasm"
  "a byte after the sheet's last chunk|assets/sample.png|x|index.data index.js"
  "a rule of the page's style|web/page.css|p { }|page.css"
  "the version|CMakeLists.txt|project(kromblax VERSION 99.0.0 LANGUAGES C CXX)|sw.js index.html"
)
names=("$(build_name "$site")")
before=$scratch/before
for c in "${changes[@]}"; do
  IFS='|' read -r what file text files <<<"$c"
  rm -rf "$before"
  cp -R "$build/site" "$before"
  if [ "$file" = CMakeLists.txt ]; then
    sed -i "s/^project(kromblax VERSION .*/$text/" "$copy/$file"
  else
    printf '%s\n' "$text" >>"$copy/$file"
  fi
  build_site
  name=$(build_name "$build/site")
  for f in $files; do
    cmp -s "$(site_file "$before" "$f")" "$(site_file "$build/site" "$f")" && fail "$what ($file): $f is the same as before"
  done
  for n in "${names[@]}"; do
    [ "$n" != "$name" ] || fail "$what ($file): the worker's build is still $name"
  done
  echo "$what ($file): build $name"
  names+=("$name")
done
exit "$failed"
