# The hardening a distribution builds its programs with, for every program of the build.
#
# Linux: what Debian's dpkg-buildflags gives with hardening=+all on the release building
# it, for the architecture the build is for (KROMBLAX_DEB_HOST_ARCH, set by the cross
# toolchain files): PIE, a stack protector, checked libc calls, format checks, a GOT made
# read-only once bound; on newer releases also stack-clash protection and the CPU's
# branch protection. Only the flags that hardening adds are taken (the difference from
# hardening=-all), not dpkg's optimisation, debug or path flags. Without dpkg-buildflags,
# Debian 12's set.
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
  mark_as_advanced(KROMBLAX_DPKG_BUILDFLAGS)
  if(KROMBLAX_DPKG_BUILDFLAGS)
    set(kromblax_deb_env PATH=$ENV{PATH})
    if(KROMBLAX_DEB_HOST_ARCH)
      list(APPEND kromblax_deb_env DEB_HOST_ARCH=${KROMBLAX_DEB_HOST_ARCH})
    endif()
    # A clean environment: the builder's DEB_*FLAGS_* settings are not the game's.
    foreach(with IN ITEMS on off)
      set(features +all)
      if(with STREQUAL off)
        set(features -all)
      endif()
      foreach(var IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
          COMMAND env -i ${kromblax_deb_env} DEB_BUILD_MAINT_OPTIONS=hardening=${features}
                  ${KROMBLAX_DPKG_BUILDFLAGS} --get ${var}
          OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
          RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR "dpkg-buildflags --get ${var} failed (${rc})")
        endif()
        separate_arguments(${var}_${with} UNIX_COMMAND "${flags}")
      endforeach()
    endforeach()
    set(kromblax_hardening_source "dpkg-buildflags")
    set(compile_flags ${CPPFLAGS_on} ${CXXFLAGS_on})
    set(link_flags ${LDFLAGS_on})
    foreach(flag IN LISTS CPPFLAGS_off CXXFLAGS_off)
      list(REMOVE_ITEM compile_flags ${flag})
    endforeach()
    foreach(flag IN LISTS LDFLAGS_off)
      list(REMOVE_ITEM link_flags ${flag})
    endforeach()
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
  set(kromblax_hardening_record -fPIE -pie ${compile_flags} ${link_flags})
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
