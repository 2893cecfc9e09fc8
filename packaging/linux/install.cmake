# Installed layout: a launcher on the PATH, the real binary beside it but off the
# PATH, the sheet in the game's data directory, and what desktops and software
# centres look for. The game opens sample.png in its working directory, so the
# launcher is what makes it start from anywhere. CMAKE_INSTALL_BINDIR is the
# launcher's folder: bin by default, as Fedora and Arch have it; our Debian package
# passes games (tools/package.sh), where Debian keeps games' programs.
include(GNUInstallDirs)

set(kromblax_libexec_dir ${CMAKE_INSTALL_LIBEXECDIR}/kromblax)
set(kromblax_data_dir ${CMAKE_INSTALL_DATADIR}/kromblax)
set(kromblax_appstream_id org.kromblax.kromblax)
set(KROMBLAX_HOMEPAGE_URL "https://kromblax.org" CACHE STRING
    "Home page named in the AppStream metainfo, which serves screenshot.png")
set(KROMBLAX_MAINTAINER "Kromblax developers <dev@kromblax.org>" CACHE STRING
    "Maintainer of the Debian package")
include(${PROJECT_SOURCE_DIR}/packaging/linux/history.cmake)

# What the game is, said once for the package, the menu, the software centre and the
# manual page; the window and the formation as the facts give them.
file(READ ${PROJECT_SOURCE_DIR}/tests/facts.json kromblax_facts)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/facts.json)
string(JSON kromblax_width GET "${kromblax_facts}" window width)
string(JSON kromblax_height GET "${kromblax_facts}" window height)
string(JSON kromblax_rows GET "${kromblax_facts}" formation rows)
string(JSON kromblax_columns GET "${kromblax_facts}" formation columns)
math(EXPR kromblax_invaders "${kromblax_rows} * ${kromblax_columns}")
# Prose spells a number below a hundred out.
set(kromblax_ones "" one two three four five six seven eight nine ten eleven twelve thirteen
    fourteen fifteen sixteen seventeen eighteen nineteen)
set(kromblax_tens "" "" twenty thirty forty fifty sixty seventy eighty ninety)
if(kromblax_invaders LESS 20)
  list(GET kromblax_ones ${kromblax_invaders} kromblax_invaders_word)
elseif(kromblax_invaders LESS 100)
  math(EXPR kromblax_ten "${kromblax_invaders} / 10")
  math(EXPR kromblax_one "${kromblax_invaders} % 10")
  list(GET kromblax_tens ${kromblax_ten} kromblax_invaders_word)
  if(kromblax_one)
    list(GET kromblax_ones ${kromblax_one} kromblax_one)
    string(APPEND kromblax_invaders_word "-${kromblax_one}")
  endif()
else()
  set(kromblax_invaders_word ${kromblax_invaders})
endif()
set(KROMBLAX_TAGLINE "small fixed shooter against a marching formation")
set(KROMBLAX_SUMMARY "Shoot down a marching formation of ${kromblax_invaders_word} invaders")
set(KROMBLAX_BLURB
    "Your ship slides along the bottom of one ${kromblax_width}×${kromblax_height} window and \
fires upwards at a formation of ${kromblax_invaders_word} invaders that marches from side to \
side, steps down at each side and speeds up as it thins out. The invaders drop bombs; one \
hit and the ship is gone. No score, no lives, no menu: a wave starts again one second \
after it is cleared or the ship is hit.")
# Each format's own spelling of the window's ×, wrapped where the format reads lines.
string(REPLACE ";" "${kromblax_semi}" kromblax_blurb_hidden "${KROMBLAX_BLURB}")
kromblax_wrap(KROMBLAX_BLURB_MAN "${kromblax_blurb_hidden}" "" "")
kromblax_plain(KROMBLAX_BLURB_MAN "${KROMBLAX_BLURB_MAN}")
string(REPLACE "×" "\\(mu" KROMBLAX_BLURB_MAN "${KROMBLAX_BLURB_MAN}")
# For tests/install/facts_in_prose.sh: what every copy must say.
kromblax_write_if_changed(${PROJECT_BINARY_DIR}/packaging/blurb.txt "${KROMBLAX_SUMMARY}\n${KROMBLAX_BLURB}\n")

install(TARGETS kromblax RUNTIME DESTINATION ${kromblax_libexec_dir})
# A plain strip keeps the compiler's notes; Debian's packages drop them too.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND [[${CMAKE_STRIP}]] --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${kromblax_libexec_dir}/kromblax\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  ")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/assets/sample.png DESTINATION ${kromblax_data_dir})

configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${kromblax_appstream_id}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${kromblax_appstream_id}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${kromblax_appstream_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The launcher's directory and the desktop entry's absolute paths (Exec=, Path=)
# are only known once the prefix is: cmake --install --prefix, or /usr inside the
# package. So both are written at install time, straight into place, and nothing in
# the build tree is shared between two installs running at once.
install(CODE "
  set(kromblax_launcher_in [[${PROJECT_SOURCE_DIR}/packaging/linux/kromblax.in]])
  set(kromblax_desktop_in [[${PROJECT_SOURCE_DIR}/packaging/linux/kromblax.desktop.in]])
  set(kromblax_bindir [[${CMAKE_INSTALL_BINDIR}]])
  set(kromblax_game [[${kromblax_libexec_dir}/kromblax]])
  set(kromblax_data_dir [[${kromblax_data_dir}]])
  set(kromblax_apps_dir [[${CMAKE_INSTALL_DATADIR}/applications]])
  set(KROMBLAX_SUMMARY [[${KROMBLAX_SUMMARY}]])
")
install(CODE [[
  # A folder made here gets the mode install() gives its own (cpack's, say), not the
  # umask's.
  function(kromblax_make_dir dir)
    if(NOT IS_DIRECTORY "${dir}")
      get_filename_component(parent "${dir}" DIRECTORY)
      kromblax_make_dir("${parent}")
      file(MAKE_DIRECTORY "${dir}")
      if(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS)
        file(CHMOD "${dir}" DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
      endif()
    endif()
  endfunction()

  foreach(dir bindir game data_dir apps_dir)
    cmake_path(ABSOLUTE_PATH kromblax_${dir} BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
               NORMALIZE OUTPUT_VARIABLE kromblax_${dir}_full)
  endforeach()

  # The launcher reaches the game and its sheet by paths relative to itself, so the
  # whole prefix can be moved.
  file(RELATIVE_PATH KROMBLAX_LAUNCHER_TO_DATA "${kromblax_bindir_full}" "${kromblax_data_dir_full}")
  file(RELATIVE_PATH KROMBLAX_LAUNCHER_TO_BIN "${kromblax_bindir_full}" "${kromblax_game_full}")
  set(KROMBLAX_LAUNCHER "${kromblax_bindir_full}/kromblax")
  message(STATUS "Installing: $ENV{DESTDIR}${KROMBLAX_LAUNCHER}")
  kromblax_make_dir("$ENV{DESTDIR}${kromblax_bindir_full}")
  configure_file("${kromblax_launcher_in}" "$ENV{DESTDIR}${KROMBLAX_LAUNCHER}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${KROMBLAX_LAUNCHER}")

  set(KROMBLAX_DATA_DIR "${kromblax_data_dir_full}")
  # Exec= splits on spaces and treats some characters specially: quote such a path,
  # escaping inside the quotes, then escape backslashes once more as every value needs.
  if(NOT KROMBLAX_LAUNCHER MATCHES "^[A-Za-z0-9/._+-]+$")
    set(quoted "${KROMBLAX_LAUNCHER}")
    foreach(special "\\" "\"" "`" "$")
      string(REPLACE "${special}" "\\${special}" quoted "${quoted}")
    endforeach()
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    set(KROMBLAX_LAUNCHER "\"${quoted}\"")
  endif()
  string(REPLACE "\\" "\\\\" KROMBLAX_DATA_DIR "${KROMBLAX_DATA_DIR}")
  set(kromblax_desktop "$ENV{DESTDIR}${kromblax_apps_dir_full}/kromblax.desktop")
  message(STATUS "Installing: ${kromblax_desktop}")
  kromblax_make_dir("$ENV{DESTDIR}${kromblax_apps_dir_full}")
  # Not the source's mode: a checkout made with umask 002 would ship it group-writable.
  configure_file("${kromblax_desktop_in}" "${kromblax_desktop}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${kromblax_apps_dir_full}/kromblax.desktop")
]])

# The manual page and the Debian changelog, gzipped as Debian wants them (best
# compression, no timestamp).
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/kromblax.6.in ${PROJECT_BINARY_DIR}/packaging/kromblax.6 @ONLY)
kromblax_write_if_changed(${PROJECT_BINARY_DIR}/packaging/changelog "${KROMBLAX_DEBIAN_CHANGELOG}")
foreach(doc kromblax.6 changelog)
  execute_process(COMMAND gzip -9 -n -c
                  INPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${doc}
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${doc}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/packaging/kromblax.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
# The Debian changelog and the machine-readable copyright are Debian's formats: only our
# own package installs them (the debian component, which cpack adds below); another
# distribution's package brings its own.
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)

# The licence, in Debian's machine-readable copyright format, made from LICENSE:
# its notice gives Copyright:, and its text, one space in and blank lines as " .",
# the License: field.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kromblax_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT kromblax_license MATCHES "Copyright \\(C\\) ([^\n]+)\n+(This software [^\n].*)$")
  message(FATAL_ERROR "LICENSE: no copyright notice followed by the licence text")
endif()
set(KROMBLAX_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" KROMBLAX_LICENSE_TEXT)
string(REGEX REPLACE "\n\n" "\n.\n" KROMBLAX_LICENSE_TEXT "${KROMBLAX_LICENSE_TEXT}")
string(REPLACE "\n" "\n " KROMBLAX_LICENSE_TEXT " ${KROMBLAX_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)

# Icons: the ship cell, scaled up whole pixels by the sheet generator.
if(TARGET sheetgen AND EXISTS ${PROJECT_SOURCE_DIR}/assets/sheet.txt)
  set(kromblax_icons)
  # Through the cross build's emulator, or built for the build machine
  # (tools/sheetgen/CMakeLists.txt); naming its file, not the target, keeps a newer
  # CMake from putting the emulator in front once more.
  foreach(scale 1 2 4 8)
    math(EXPR size_px "32 * ${scale}")
    set(icon_dir ${PROJECT_BINARY_DIR}/packaging/icons/${size_px}x${size_px})
    add_custom_command(
      OUTPUT ${icon_dir}/kromblax.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
      COMMAND ${KROMBLAX_SHEETGEN} --icon ${scale}
              ${PROJECT_SOURCE_DIR}/assets/sheet.txt ${icon_dir}/kromblax.png
      DEPENDS ${KROMBLAX_SHEETGEN_DEPENDS} ${PROJECT_SOURCE_DIR}/assets/sheet.txt
      VERBATIM)
    list(APPEND kromblax_icons ${icon_dir}/kromblax.png)
    install(FILES ${icon_dir}/kromblax.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size_px}x${size_px}/apps)
  endforeach()
  add_custom_target(kromblax_icons ALL DEPENDS ${kromblax_icons})
endif()

# cpack -G DEB
set(CPACK_PACKAGE_NAME kromblax)
set(CPACK_PACKAGE_VENDOR "Kromblax developers")
set(CPACK_PACKAGE_CONTACT "${KROMBLAX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KROMBLAX_TAGLINE}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KROMBLAX_HOMEPAGE_URL}")
# The synopsis line comes from the summary above; this is the long description.
string(REPLACE "×" "x" kromblax_deb_blurb "${kromblax_blurb_hidden}")
kromblax_wrap(kromblax_deb_blurb "${kromblax_deb_blurb}" "" "")
kromblax_plain(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${kromblax_deb_blurb}")
# The game as every install has it, then what only our .deb has.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};kromblax;Unspecified;/"
                                 "${PROJECT_BINARY_DIR};kromblax;debian;/")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps names libsdl1.2debian, which the sdl12-compat shim provides too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack asks the build machine's dpkg, which names its own architecture: a cross build
# says what it builds for.
if(CMAKE_CROSSCOMPILING)
  set(kromblax_deb_arch_aarch64 arm64)
  set(kromblax_deb_arch_armv7l armhf)
  set(kromblax_deb_arch_x86_64 amd64)
  set(kromblax_deb_arch_i686 i386)
  if(NOT DEFINED kromblax_deb_arch_${CMAKE_SYSTEM_PROCESSOR})
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${kromblax_deb_arch_${CMAKE_SYSTEM_PROCESSOR}})
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories as Debian has them, whatever the umask of whoever builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
