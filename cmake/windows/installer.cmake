# cpack -G "ZIP;NSIS": the folder as a zip, and a 64-bit installer for one user.
set(CPACK_PACKAGE_NAME kromblax)
set(CPACK_PACKAGE_VENDOR "Kromblax developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small fixed shooter against a marching formation")
set(kromblax_package_name kromblax-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_FILE_NAME ${kromblax_package_name})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_STRIP_FILES ON)

# NSIS drops the "?" of the caption from folder names ("KROMBLAX()"), and its
# uninstaller then misses the shortcuts: folders and the name are plain.
set(CPACK_PACKAGE_INSTALL_DIRECTORY KROMBLAX)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY KROMBLAX)
set(CPACK_NSIS_PACKAGE_NAME KROMBLAX)
set(CPACK_NSIS_DISPLAY_NAME "KROMBLAX(?)")
# Per user: no administrator needed, and the game's folder takes its stdout.txt, which
# a user cannot write under Program Files.
set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\\\Programs")
# CPack's default installer is 32-bit; a 64-bit-only Wine runs it, exits 0 and
# installs nothing.
# SetDateSave off: the installer keeps no file times of the build, so the same commit
# gives the same installer.
set(CPACK_NSIS_DEFINES "Target amd64-unicode\nSetDateSave off")
set(CPACK_NSIS_MUI_ICON ${KROMBLAX_ICO})
set(CPACK_NSIS_MUI_UNIICON ${KROMBLAX_ICO})
set(CPACK_NSIS_INSTALLED_ICON_NAME kromblax.exe)
# The shortcut starts the game in its folder (the output path when it is made), beside
# its sheet.
set(CPACK_NSIS_CREATE_ICONS_EXTRA
  "SetOutPath \\\"$INSTDIR\\\"
  CreateShortCut \\\"$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\KROMBLAX.lnk\\\" \\\"$INSTDIR\\\\kromblax.exe\\\"")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete \\\"$SMPROGRAMS\\\\$MUI_TEMP\\\\KROMBLAX.lnk\\\"")
# What SDL writes beside the exe goes with the rest.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
  "Delete \\\"$INSTDIR\\\\stdout.txt\\\"
  Delete \\\"$INSTDIR\\\\stderr.txt\\\"")

# CMake's own template installs for all users, as an administrator. Ours is that
# template made per-user, and its uninstaller also takes the vendor's key, which the
# template leaves behind empty: each change must still find its text in this CMake's
# copy.
set(kromblax_nsis_dir ${PROJECT_BINARY_DIR}/nsis)
find_file(kromblax_nsis_template NSIS.template.in
  PATHS ${CMAKE_ROOT}/Modules/Internal/CPack ${CMAKE_ROOT}/Modules NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(READ ${kromblax_nsis_template} kromblax_nsis)
foreach(change IN ITEMS
    "RequestExecutionLevel admin|RequestExecutionLevel user"
    "SetShellVarContext all|SetShellVarContext current"
    "$DOCUMENTS\\@CPACK_PACKAGE_INSTALL_DIRECTORY@|@CPACK_NSIS_INSTALL_ROOT@\\@CPACK_PACKAGE_INSTALL_DIRECTORY@"
    "DeleteRegKey /ifempty SHCTX \"Software\\@CPACK_PACKAGE_VENDOR@\\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@\"|DeleteRegKey /ifempty SHCTX \"Software\\@CPACK_PACKAGE_VENDOR@\\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@\"\n  DeleteRegKey /ifempty SHCTX \"Software\\@CPACK_PACKAGE_VENDOR@\"")
  string(REPLACE "|" ";" change "${change}")
  list(GET change 0 from)
  list(GET change 1 to)
  string(FIND "${kromblax_nsis}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${kromblax_nsis_template} has no \"${from}\" to change")
  endif()
  string(REPLACE "${from}" "${to}" kromblax_nsis "${kromblax_nsis}")
endforeach()
file(WRITE ${kromblax_nsis_dir}/NSIS.template.in "${kromblax_nsis}")
list(PREPEND CMAKE_MODULE_PATH ${kromblax_nsis_dir})

include(CPack)
