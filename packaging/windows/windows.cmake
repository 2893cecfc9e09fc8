# The Windows build, included by the top-level CMakeLists.txt in place of the Linux
# install, the tools and the tests: the game with its icon and version resource, the
# DLLs beside it, a zip and a per-user NSIS installer (cpack), and the real-window
# tests under Wine. tools/windows.sh drives it; KROMBLAX_WINDOWS_PREFIX holds the
# libraries it built.
set(kromblax_win_dir ${PROJECT_SOURCE_DIR}/packaging/windows)
set(kromblax_sdl_dlls ${KROMBLAX_WINDOWS_PREFIX}/bin/SDL.dll ${KROMBLAX_WINDOWS_PREFIX}/bin/SDL_image.dll)

# Nothing but the system's DLLs and SDL's two beside the exe.
target_link_options(kromblax PRIVATE -static-libgcc -static-libstdc++)
add_custom_command(TARGET kromblax POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${kromblax_sdl_dlls} $<TARGET_FILE_DIR:kromblax>)

include(CTest)

# The sheet generator and the close helper run here, so they are built for this machine.
include(ExternalProject)
set(kromblax_host_dir ${PROJECT_BINARY_DIR}/host)
ExternalProject_Add(kromblax_host
  SOURCE_DIR ${kromblax_win_dir}/host
  BINARY_DIR ${kromblax_host_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKROMBLAX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
             -DKROMBLAX_HOST_TESTS=${BUILD_TESTING}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${kromblax_host_dir}/sheetgen ${kromblax_host_dir}/e2e_close)

# The ship as the program's icon, at the sizes Windows picks from: 16 for title bars and
# lists, 24 and 48 for larger views at 150 % and in Explorer, 32 for Alt+Tab, 256 for
# tiles. Each frame is the ship's own pixels, nearest neighbour: scaled smoothly, pixel
# art blurs.
set(kromblax_icon_dir ${PROJECT_BINARY_DIR}/icon)
set(kromblax_icon_pngs)
foreach(scale 1 8)
  math(EXPR size_px "32 * ${scale}")
  set(png ${kromblax_icon_dir}/ship-${size_px}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kromblax_icon_dir}
    COMMAND ${kromblax_host_dir}/sheetgen --icon ${scale} ${PROJECT_SOURCE_DIR}/assets/sheet.txt ${png}
    DEPENDS kromblax_host ${PROJECT_SOURCE_DIR}/assets/sheet.txt
    VERBATIM)
  list(APPEND kromblax_icon_pngs ${png})
endforeach()
find_program(KROMBLAX_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
foreach(size_px 16 24 48)
  set(png ${kromblax_icon_dir}/ship-${size_px}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${KROMBLAX_CONVERT} ${kromblax_icon_dir}/ship-32.png -filter point -resize ${size_px}x${size_px} ${png}
    DEPENDS ${kromblax_icon_dir}/ship-32.png
    VERBATIM)
  list(APPEND kromblax_icon_pngs ${png})
endforeach()
set(KROMBLAX_ICO ${kromblax_icon_dir}/kromblax.ico)
# Every frame 32-bit with alpha, whichever ImageMagick: 7 would make the small ones
# 4-bit palettes.
add_custom_command(OUTPUT ${KROMBLAX_ICO}
  COMMAND ${KROMBLAX_CONVERT} ${kromblax_icon_pngs} -type TrueColorAlpha ${KROMBLAX_ICO}
  DEPENDS ${kromblax_icon_pngs}
  VERBATIM)

file(READ ${PROJECT_SOURCE_DIR}/LICENSE kromblax_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT kromblax_license MATCHES "Copyright \\(C\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE: no copyright notice")
endif()
set(KROMBLAX_COPYRIGHT "${CMAKE_MATCH_1}")
# The licence as a player reads it, in the zip and on the installer's page: it speaks of
# what they hold, in lines Notepad breaks.
set(kromblax_license_heading
  "KROMBLAX(?): every file of its sources and all that is built from them: the code, the\n"
  "artwork in assets/ and the icons made from it, the pictures in docs/, the site in web/\n"
  "(who the developers are: AUTHORS)\n")
string(JOIN "" kromblax_license_heading ${kromblax_license_heading})
string(FIND "${kromblax_license}" "${kromblax_license_heading}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "LICENSE: its first lines changed; say them for players in ${CMAKE_CURRENT_LIST_FILE}")
endif()
string(REPLACE "${kromblax_license_heading}"
  "KROMBLAX(?): the program kromblax.exe, its sprite sheet sample.png and its icons\n"
  kromblax_license "${kromblax_license}")
string(APPEND kromblax_license "\nSDL.dll and SDL_image.dll (with zlib and libpng inside it) are not ours: their\n"
  "licences, and where their sources are, are in the licences folder.\n")
string(REPLACE "\n" "\r\n" kromblax_license "${kromblax_license}")
set(KROMBLAX_PLAYER_LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)
file(WRITE ${KROMBLAX_PLAYER_LICENSE} "${kromblax_license}")
# What a player of the zip reads first: how to play, and how to update a folder.
configure_file(${kromblax_win_dir}/README.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY
               NEWLINE_STYLE CRLF)
set(KROMBLAX_MANIFEST ${PROJECT_BINARY_DIR}/kromblax.manifest)
configure_file(${kromblax_win_dir}/kromblax.manifest.in ${KROMBLAX_MANIFEST} @ONLY)
configure_file(${kromblax_win_dir}/kromblax.rc.in ${PROJECT_BINARY_DIR}/kromblax.rc @ONLY)
target_sources(kromblax PRIVATE ${PROJECT_BINARY_DIR}/kromblax.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/kromblax.rc PROPERTIES
  OBJECT_DEPENDS "${KROMBLAX_ICO};${KROMBLAX_MANIFEST}")
# The game's Windows edge: started from another folder, it finds its sheet beside the exe.
file(GLOB kromblax_edge_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/windows/*.cpp)
target_sources(kromblax_core PRIVATE ${kromblax_edge_sources})

# Where each library's sources are, for the licences that ask for it (SDL's LGPL).
file(STRINGS ${kromblax_win_dir}/sources.sha256 kromblax_sources REGEX "^[0-9a-f]")
set(kromblax_sources_txt "KROMBLAX(?) for Windows links these libraries, built from these sources:\r\n")
foreach(line IN LISTS kromblax_sources)
  string(REGEX MATCH "^([0-9a-f]+)  ([^ ]+)  (.*)$" _ "${line}")
  string(APPEND kromblax_sources_txt "\r\n${CMAKE_MATCH_2}\r\n  SHA-256 ${CMAKE_MATCH_1}\r\n  ${CMAKE_MATCH_3}\r\n")
endforeach()
string(APPEND kromblax_sources_txt
  "\r\nSDL.dll is SDL 1.2.15, SDL_image.dll SDL_image 1.2.12 with libpng 1.6.39 and zlib 1.2.13\r\n"
  "inside it. Their licences are in this folder.\r\n")
file(WRITE ${PROJECT_BINARY_DIR}/licences/sources.txt "${kromblax_sources_txt}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kromblax_win_dir}/sources.sha256)

# One folder, run from where it is: the game reads sample.png from its working folder,
# or from beside the exe when that has none.
# Stripped as the DLLs are, keeping the symbols by which the tests see the hardening; as
# a target, CPack would strip them all.
install(PROGRAMS $<TARGET_FILE:kromblax> DESTINATION .)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND bash [[${kromblax_win_dir}/build-libs.sh]] --strip
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:kromblax>\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
")
install(FILES ${kromblax_sdl_dlls} ${PROJECT_SOURCE_DIR}/assets/sample.png DESTINATION .)
install(FILES ${KROMBLAX_PLAYER_LICENSE} ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
install(DIRECTORY ${KROMBLAX_WINDOWS_PREFIX}/share/licences/ DESTINATION licences)
install(FILES ${PROJECT_BINARY_DIR}/licences/sources.txt DESTINATION licences)

include(${kromblax_win_dir}/installer.cmake)
if(BUILD_TESTING)
  include(${kromblax_win_dir}/tests.cmake)
endif()
