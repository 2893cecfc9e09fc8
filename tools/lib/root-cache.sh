# shellcheck shell=bash
# What Debian roots sharing KROMBLAX_ROOT_CACHE do with it, sourced by
# tools/suite/debian-root.sh. Roots of one cache may run at once, so nothing here is
# written under a name another root reads or writes before it is whole, and no root
# uses the cache's folder of archives as its own (apt locks that folder while it
# downloads, which would stop every other root).

# The file root_cache_save_base is writing, for the caller's cleanup to remove.
root_cache_part=

# root_cache_save_base ROOT BASE: the root's files as the tarball BASE.
root_cache_save_base() {
  root_cache_part=$(mktemp "$2.XXXXXX.part")
  tar -C "$1" --one-file-system -cf "$root_cache_part" .
  chmod 644 "$root_cache_part"
  mv "$root_cache_part" "$2"
  root_cache_part=
}

# root_cache_fill CACHED ARCHIVES: the cached packages in the root's own folder of
# archives, as links (copies where links cannot be made).
root_cache_fill() {
  find "$1" -maxdepth 1 -name '*.deb' -exec cp -l -t "$2" {} + 2>/dev/null ||
    find "$1" -maxdepth 1 -name '*.deb' -exec cp -n -t "$2" {} +
}

# root_cache_keep ARCHIVES CACHED: what the root fetched, into the cache.
root_cache_keep() {
  local deb part
  mkdir -p "$2/partial"
  for deb in "$1"/*.deb; do
    [ -f "$deb" ] && [ ! -e "$2/${deb##*/}" ] || continue
    part=$(mktemp "$2/partial/${deb##*/}.XXXXXX")
    cp "$deb" "$part" && chmod 644 "$part" && mv "$part" "$2/${deb##*/}"
  done
}
