# The hardening a distribution builds its programs with, for every program of the build.
#
# Linux: what Debian's dpkg-buildflags gives with hardening=+all on the release building
# it, for the architecture the build is for: PIE, a stack protector, checked libc calls,
# format checks, a GOT made read-only once bound; on newer releases also stack-clash
# protection and the CPU's branch protection. Only the flags that hardening adds are
# taken (the difference from hardening=-all), not dpkg's optimisation, debug or path
# flags. Without dpkg-buildflags, Debian 12's set.
#
# The architecture is the cross toolchain file's (KROMBLAX_DEB_HOST_ARCH), else the
# packager's DEB_HOST_ARCH (dpkg-buildpackage -a), else, cross-building, the one the
# compiler makes code for. A packager's DEB_BUILD_MAINT_OPTIONS is taken after
# hardening=+all, so what it says of hardening wins.
#
# A distribution's own build (its flags map the paths: dpkg's, Fedora's, Arch's) brings
# its hardening in its flags: none is added, so none is doubled or overridden. Where its
# packager named DEB_BUILD_MAINT_OPTIONS, what those give is still recorded, so the tests
# check the game has what was asked for.
#
# Windows (mingw-w64): a stack protector and checked string calls, with gcc's libssp
# linked in statically, so nothing more ships; ASLR and DEP are the linker's defaults.
#
# KROMBLAX_HARDENING_FLAGS records what was chosen, for the tests that check the binaries.

# _FORTIFY_SOURCE needs optimising (-O0 makes glibc warn); -U first, as some compilers
# define it already.
set(kromblax_optimised $<NOT:$<CONFIG:Debug>>)
set(kromblax_hardening_compile)
set(kromblax_hardening_link)
set(kromblax_hardening_record)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  find_program(KROMBLAX_DPKG_BUILDFLAGS dpkg-buildflags)
  find_program(KROMBLAX_DPKG_ARCHITECTURE dpkg-architecture)
  mark_as_advanced(KROMBLAX_DPKG_BUILDFLAGS KROMBLAX_DPKG_ARCHITECTURE)
  set(kromblax_deb_arch ${KROMBLAX_DEB_HOST_ARCH})
  if(NOT kromblax_deb_arch AND DEFINED ENV{DEB_HOST_ARCH})
    set(kromblax_deb_arch $ENV{DEB_HOST_ARCH})
  endif()
  if(NOT kromblax_deb_arch AND CMAKE_CROSSCOMPILING AND KROMBLAX_DPKG_ARCHITECTURE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                    OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${KROMBLAX_DPKG_ARCHITECTURE} -t${triplet} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE kromblax_deb_arch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(kromblax_own_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
  set(kromblax_add_hardening ON)
  if(kromblax_own_flags MATCHES "-f(file|debug)-prefix-map=")
    set(kromblax_add_hardening OFF)
  endif()
  if(KROMBLAX_DPKG_BUILDFLAGS AND (kromblax_add_hardening OR DEFINED ENV{DEB_BUILD_MAINT_OPTIONS}))
    set(kromblax_deb_env PATH=$ENV{PATH})
    if(kromblax_deb_arch)
      list(APPEND kromblax_deb_env DEB_HOST_ARCH=${kromblax_deb_arch})
    endif()
    # A clean environment but for those two: the builder's DEB_*FLAGS_* settings are
    # not the game's.
    foreach(with IN ITEMS on off)
      set(options "hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}")
      if(with STREQUAL off)
        string(APPEND options " hardening=-all")
      endif()
      string(STRIP "${options}" options)
      foreach(var IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
          COMMAND env -i ${kromblax_deb_env} DEB_BUILD_MAINT_OPTIONS=${options}
                  ${KROMBLAX_DPKG_BUILDFLAGS} --get ${var}
          OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
          RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR "dpkg-buildflags --get ${var} failed (${rc})")
        endif()
        separate_arguments(${var}_${with} UNIX_COMMAND "${flags}")
      endforeach()
    endforeach()
    set(kromblax_hardening_source "dpkg-buildflags, ${kromblax_deb_arch}")
    if(NOT kromblax_deb_arch)
      set(kromblax_hardening_source "dpkg-buildflags")
    endif()
    set(compile_flags ${CPPFLAGS_on} ${CXXFLAGS_on})
    set(link_flags ${LDFLAGS_on})
    foreach(flag IN LISTS CPPFLAGS_off CXXFLAGS_off)
      list(REMOVE_ITEM compile_flags ${flag})
    endforeach()
    foreach(flag IN LISTS LDFLAGS_off)
      list(REMOVE_ITEM link_flags ${flag})
    endforeach()
  elseif(NOT kromblax_add_hardening)
    set(compile_flags)
    set(link_flags)
  else()
    set(kromblax_hardening_source "Debian 12's set, no dpkg-buildflags here")
    set(compile_flags -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
    set(link_flags -Wl,-z,relro -Wl,-z,now)
  endif()
  list(REMOVE_DUPLICATES compile_flags)
  list(REMOVE_ITEM compile_flags -U_FORTIFY_SOURCE)
  foreach(flag IN LISTS compile_flags)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      list(APPEND kromblax_hardening_compile
           $<${kromblax_optimised}:-U_FORTIFY_SOURCE> $<${kromblax_optimised}:${flag}>)
    else()
      list(APPEND kromblax_hardening_compile ${flag})
    endif()
  endforeach()
  set(kromblax_hardening_link ${link_flags})
  if(compile_flags OR link_flags)
    set(kromblax_hardening_record -fPIE -pie ${compile_flags} ${link_flags})
  endif()
  if(NOT kromblax_add_hardening)
    set(kromblax_hardening_compile)
    set(kromblax_hardening_link)
    message(STATUS "Hardening: the build's own flags (they map the paths: a distribution's build)")
    if(kromblax_hardening_record)
      string(APPEND kromblax_hardening_source ", as DEB_BUILD_MAINT_OPTIONS asks; not added")
    endif()
  endif()
elseif(WIN32)
  set(kromblax_hardening_source "mingw-w64, libssp linked in")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libssp.a
                  OUTPUT_VARIABLE kromblax_libssp OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${kromblax_libssp}" OR NOT EXISTS "${kromblax_libssp}")
    message(FATAL_ERROR "${CMAKE_C_COMPILER} has no static libssp.a")
  endif()
  # The compiler asks for -lssp, which finds its import library first: a folder holding
  # only the static archive, searched before the compiler's own, gives it that instead.
  file(COPY ${kromblax_libssp} DESTINATION ${PROJECT_BINARY_DIR}/libssp-static)
  list(APPEND kromblax_hardening_compile -fstack-protector-strong
       $<${kromblax_optimised}:-U_FORTIFY_SOURCE> $<${kromblax_optimised}:-D_FORTIFY_SOURCE=2>)
  set(kromblax_hardening_link -fstack-protector-strong -L${PROJECT_BINARY_DIR}/libssp-static)
  set(kromblax_hardening_record -fstack-protector-strong -D_FORTIFY_SOURCE=2)
endif()

set(KROMBLAX_HARDENING_FLAGS ${kromblax_hardening_record})
if(kromblax_hardening_record)
  add_compile_options(${kromblax_hardening_compile})
  add_link_options(${kromblax_hardening_link})
  message(STATUS "Hardening (${kromblax_hardening_source}): ${kromblax_hardening_record}")
endif()
