# The real-window suite (tests/e2e/) on the Windows build: the same harness and cases,
# the game under Wine on Xvfb. One Wine prefix is made per run and each case works in a
# copy of it.
set(kromblax_wine_template ${PROJECT_BINARY_DIR}/wine-template)
add_test(NAME windows_wine_prefix
         COMMAND bash ${kromblax_win_dir}/wine-prefix.sh ${kromblax_wine_template})
set_tests_properties(windows_wine_prefix PROPERTIES
  TIMEOUT 120 LABELS windows FIXTURES_SETUP wine_prefix)

set(kromblax_e2e_args
  --game $<TARGET_FILE:kromblax> --close ${kromblax_host_dir}/e2e_close
  --sheet ${PROJECT_SOURCE_DIR}/assets/sample.png --wine-prefix ${kromblax_wine_template})

# The cases cases.py lists for Windows.
include(${PROJECT_SOURCE_DIR}/tests/e2e/cases.cmake)
kromblax_e2e_cases(kromblax_windows_cases --list-windows)
foreach(case IN LISTS kromblax_windows_cases)
  add_test(NAME windows_e2e_${case}
           COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/tests/e2e/cases.py
                   ${kromblax_e2e_args} --out ${PROJECT_BINARY_DIR}/e2e-output ${case})
  set_tests_properties(windows_e2e_${case} PROPERTIES
    TIMEOUT 90 LABELS "windows;e2e" FIXTURES_REQUIRED wine_prefix)
endforeach()

# What only the packages have: the zip, the installer and the exe's resources. cpack
# makes the packages: the cases need them made first (tools/windows.sh does).
set(kromblax_package ${PROJECT_BINARY_DIR}/${kromblax_package_name})
set(kromblax_package_cases /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/tests/e2e/windows_cases.py
  ${kromblax_e2e_args} --out ${PROJECT_BINARY_DIR}/e2e-output
  --zip ${kromblax_package}.zip --installer ${kromblax_package}.exe
  --ico ${KROMBLAX_ICO} --version ${PROJECT_VERSION}
  --header-bmp ${kromblax_header} --welcome-bmp ${kromblax_welcome})
foreach(case IN ITEMS zip_runs any_folder window_icon installer installer_pages
                     install_over_running exe_resources installer_resources manifest)
  add_test(NAME windows_package_${case}
           COMMAND ${kromblax_package_cases} ${case})
  set_tests_properties(windows_package_${case} PROPERTIES
    TIMEOUT 120 LABELS "windows;e2e" FIXTURES_REQUIRED wine_prefix)
endforeach()

# The upgrade cases install this version, then the next one over it: the same tree built
# again as that version.
math(EXPR kromblax_next_patch "${PROJECT_VERSION_PATCH} + 1")
set(kromblax_next_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${kromblax_next_patch})
set(kromblax_next_build ${PROJECT_BINARY_DIR}/next-version)
add_test(NAME windows_next_version
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/next_windows.sh ${PROJECT_SOURCE_DIR}
                 ${kromblax_next_build} ${kromblax_next_version} ${CMAKE_TOOLCHAIN_FILE}
                 ${KROMBLAX_WINDOWS_PREFIX})
set_tests_properties(windows_next_version PROPERTIES
  TIMEOUT 300 LABELS windows FIXTURES_SETUP windows_next_version)
foreach(case IN ITEMS upgrade upgrade_elsewhere)
  add_test(NAME windows_package_${case}
           COMMAND ${kromblax_package_cases}
                   --next-installer ${kromblax_next_build}/kromblax-${kromblax_next_version}-windows-x64.exe
                   --next-version ${kromblax_next_version} ${case})
  set_tests_properties(windows_package_${case} PROPERTIES
    TIMEOUT 120 LABELS "windows;e2e" FIXTURES_REQUIRED "wine_prefix;windows_next_version")
endforeach()

# The zip and the installer built twice, from copies at two paths, under two umasks, are
# the same byte for byte; both copies take the libraries built here. Alone: it builds
# twice, beside tests that time a real window.
if(KROMBLAX_WINDOWS_SOURCES)
  add_test(NAME windows_package_reproducible
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/tools/test_release_reproducible.sh windows
                   ${KROMBLAX_WINDOWS_PREFIX} ${KROMBLAX_WINDOWS_SOURCES})
  set_tests_properties(windows_package_reproducible PROPERTIES
    TIMEOUT 600 RUN_SERIAL ON LABELS "windows;release")
endif()

# The hardening the shipped files carry: ASLR with high entropy, DEP and the stack
# protector in each, and calls checked at run time where the compiler left any (in the
# game and in SDL, _FORTIFY_SOURCE settles every call at compile time); and the check
# failing on a probe built without each of them. The zip holds what the installer does.
add_test(NAME windows_package_hardened
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/hardened_pe.sh ${CMAKE_OBJDUMP}
                 --fortified SDL_image.dll --zip ${kromblax_package}.zip
                 kromblax.exe SDL.dll SDL_image.dll)
add_test(NAME windows_hardening_check_fails
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/hardening_check_fails.sh pe
                 ${CMAKE_CXX_COMPILER} ${CMAKE_OBJDUMP} ${kromblax_win_dir}/build-libs.sh
                 ${PROJECT_BINARY_DIR}/libssp-static)
set_tests_properties(windows_package_hardened windows_hardening_check_fails PROPERTIES
  TIMEOUT 120 LABELS windows)
