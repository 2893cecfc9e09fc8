# emscripten's file packager names each data package with a random UUID in index.js, so
# every link would be a new site, and a new build to the service worker, for the same
# game. The UUID only keys a preload cache this build does not use: named after the
# package's own bytes instead, it changes exactly when the data does.
#
#   cmake -D js=site/index.js -D data=site/index.data -P web/package-id.cmake
cmake_minimum_required(VERSION 3.20)
foreach(var js data)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package-id.cmake needs -D ${var}=...")
  endif()
endforeach()
# Any fixed namespace: the name alone sets the UUID.
set(namespace 6ba7b811-9dad-11d1-80b4-00c04fd430c8)
file(SHA256 ${data} digest)
string(UUID id NAMESPACE ${namespace} NAME ${digest} TYPE SHA1)
file(READ ${js} text)
string(REGEX REPLACE "\"package_uuid\":\"[0-9a-f-]+\"" "\"package_uuid\":\"${id}\"" fixed "${text}")
if(NOT fixed STREQUAL text)
  file(WRITE ${js} "${fixed}")
endif()
