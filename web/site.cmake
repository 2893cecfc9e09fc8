# Puts the site together once the game and the icons are built: the build's id made from
# the version and every byte of the site, the page and the game under names that carry
# it (page.ID.js, index.ID.wasm...), index.html naming them, and the service worker with
# each file's SHA-256. A name never stands for two builds' bytes, so no cache can hand a
# page another build's file, and a host halfway through a deploy still holds every file
# of the build before. Anything else in the site folder is left from another build and
# is removed: the folder is what a host serves.
#
#   cmake -D site=DIR -D game=DIR -D pages=web -D version=V -D list=FILE -P web/site.cmake
#
# DIR (game) holds emscripten's index.js, index.wasm and index.data; FILE names the files
# already in the site that keep their names (the manifest, the icons), one a line.
cmake_minimum_required(VERSION 3.20)
foreach(var site game pages version list)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "site.cmake needs -D ${var}=...")
  endif()
endforeach()
file(STRINGS ${list} kept)
set(worker sw.js)
# name in the site's form | where it comes from
set(named
  index.js ${game}/index.js
  index.wasm ${game}/index.wasm
  index.data ${game}/index.data
  page.js ${pages}/page.js
  page.css ${pages}/page.css
  offline.js ${pages}/offline.js)

string(SHA256 id "kromblax ${version}")
foreach(template ${pages}/index.html ${pages}/${worker})
  file(SHA256 ${template} digest)
  string(SHA256 id "${id} ${digest}")
endforeach()
set(sources ${named})
while(sources)
  list(POP_FRONT sources name source)
  file(SHA256 ${source} digest)
  string(SHA256 id "${id} ${name} ${digest}")
endwhile()
foreach(name IN LISTS kept)
  file(SHA256 ${site}/${name} digest)
  string(SHA256 id "${id} ${name} ${digest}")
endforeach()
string(SUBSTRING ${id} 0 12 KROMBLAX_BUILD)

set(files ${kept})
while(named)
  list(POP_FRONT named name source)
  string(REGEX REPLACE "^([a-z]+)[.]" "\\1.${KROMBLAX_BUILD}." built ${name})
  configure_file(${source} ${site}/${built} COPYONLY)
  list(APPEND files ${built})
endwhile()
configure_file(${pages}/index.html ${site}/index.html @ONLY)
list(APPEND files index.html)

file(GLOB present RELATIVE ${site} ${site}/*)
foreach(name IN LISTS present)
  if(NOT name IN_LIST files AND NOT name STREQUAL worker)
    message(STATUS "Removing ${site}/${name}: not part of the site")
    file(REMOVE_RECURSE ${site}/${name})
  endif()
endforeach()

list(SORT files)
set(entries)
foreach(name IN LISTS files)
  file(SHA256 ${site}/${name} digest)
  list(APPEND entries "\"${name}\": \"${digest}\"")
endforeach()
list(JOIN entries ",\n  " KROMBLAX_FILES)
set(KROMBLAX_FILES "{\n  ${KROMBLAX_FILES},\n}")
set(KROMBLAX_VERSION ${version})
configure_file(${pages}/${worker} ${site}/${worker} @ONLY)
