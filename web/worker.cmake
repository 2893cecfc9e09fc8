# Writes the site's service worker from web/sw.js once every other file of the site is
# built: each file's SHA-256, and the build's name made from all of them and the
# worker's own source, so that any changed byte is a new worker with a new cache.
# Anything else in the site folder is left from another build and is removed: the
# folder is what a host serves.
#
#   cmake -D site=DIR -D template=web/sw.js -D list=FILE -P web/worker.cmake
#
# FILE names the site's files but the worker, one a line.
cmake_minimum_required(VERSION 3.20)
foreach(var site template list)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "worker.cmake needs -D ${var}=...")
  endif()
endforeach()
file(STRINGS ${list} files)
set(worker sw.js)

file(GLOB present RELATIVE ${site} ${site}/*)
foreach(name IN LISTS present)
  if(NOT name IN_LIST files AND NOT name STREQUAL worker)
    message(STATUS "Removing ${site}/${name}: not part of the site")
    file(REMOVE_RECURSE ${site}/${name})
  endif()
endforeach()

file(SHA256 ${template} build)
set(entries)
foreach(name IN LISTS files)
  file(SHA256 ${site}/${name} digest)
  list(APPEND entries "\"${name}\": \"${digest}\"")
  string(SHA256 build "${build} ${name} ${digest}")
endforeach()
string(SUBSTRING ${build} 0 16 KROMBLAX_BUILD)
list(JOIN entries ",\n  " KROMBLAX_FILES)
set(KROMBLAX_FILES "{\n  ${KROMBLAX_FILES},\n}")
configure_file(${template} ${site}/${worker} @ONLY)
