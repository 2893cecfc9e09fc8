# cpack -G "ZIP;NSIS": the folder as a zip, and a 64-bit installer for one user.
set(CPACK_PACKAGE_NAME kromblax)
set(CPACK_PACKAGE_VENDOR "Kromblax developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small fixed shooter against a marching formation")
set(kromblax_package_name kromblax-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_FILE_NAME ${kromblax_package_name})
set(CPACK_RESOURCE_FILE_LICENSE ${KROMBLAX_PLAYER_LICENSE})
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
# The installer looks like the game's own: the sheet's ship and invaders (nearest
# neighbour, on the game's black) in the header and on the welcome and finish pages, and
# its name and version in the footer (below), where NSIS puts its own by default.
set(kromblax_art ${PROJECT_BINARY_DIR}/installer-art)
set(kromblax_sheet ${PROJECT_SOURCE_DIR}/assets/sample.png)
set(kromblax_header ${kromblax_art}/header.bmp)
set(kromblax_welcome ${kromblax_art}/welcome.bmp)
# kromblax_art_cell(LIST CELL SCALE X Y): ImageMagick's arguments, added to LIST, that
# put the sheet's 32 px cell at CELL ("x+y" on the sheet), scaled by SCALE %, at X,Y.
macro(kromblax_art_cell out cell scale x y)
  list(APPEND ${out} "(" ${kromblax_sheet} -crop 32x32+${cell} +repage
       -filter point -resize ${scale}% ")" -geometry +${x}+${y} -composite)
endmacro()
set(kromblax_art_ship 0+0)
set(kromblax_art_invader 32+0)
set(kromblax_art_shot 64+0)
# MUI's header picture is 150x57, its welcome and finish picture 164x314.
set(kromblax_header_cells -size 150x57 xc:black)
kromblax_art_cell(kromblax_header_cells ${kromblax_art_invader} 100 8 4)
kromblax_art_cell(kromblax_header_cells ${kromblax_art_invader} 100 59 4)
kromblax_art_cell(kromblax_header_cells ${kromblax_art_invader} 100 110 4)
kromblax_art_cell(kromblax_header_cells ${kromblax_art_ship} 100 59 25)
set(kromblax_welcome_cells -size 164x314 xc:black)
foreach(y 16 88)
  kromblax_art_cell(kromblax_welcome_cells ${kromblax_art_invader} 200 10 ${y})
  kromblax_art_cell(kromblax_welcome_cells ${kromblax_art_invader} 200 90 ${y})
endforeach()
kromblax_art_cell(kromblax_welcome_cells ${kromblax_art_shot} 200 50 170)
kromblax_art_cell(kromblax_welcome_cells ${kromblax_art_ship} 200 50 234)
add_custom_command(OUTPUT ${kromblax_header} ${kromblax_welcome}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kromblax_art}
  COMMAND ${KROMBLAX_CONVERT} ${kromblax_header_cells} -alpha off -type TrueColor BMP3:${kromblax_header}
  COMMAND ${KROMBLAX_CONVERT} ${kromblax_welcome_cells} -alpha off -type TrueColor BMP3:${kromblax_welcome}
  DEPENDS ${kromblax_sheet}
  VERBATIM)
add_custom_target(kromblax_installer_art ALL DEPENDS ${kromblax_header} ${kromblax_welcome})
set(CPACK_PACKAGE_ICON ${kromblax_header})
set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP ${kromblax_welcome})
set(CPACK_NSIS_MUI_UNWELCOMEFINISHPAGE_BITMAP ${kromblax_welcome})
# The last page offers "Run KROMBLAX" (MUI's "Run" and the installer's name).
# CPack looks for it in bin\ unless told where it is.
set(CPACK_NSIS_MUI_FINISHPAGE_RUN kromblax.exe)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)

# The footer's text (CPack's own option for it always adds NSIS's /TRIMLEFT, which NSIS
# refuses when it runs on Linux), and a version resource on the installer as on the
# game: Windows shows it in the file's properties and SmartScreen's prompt.
string(APPEND CPACK_NSIS_DEFINES "
  BrandingText \\\"KROMBLAX(?) ${PROJECT_VERSION}\\\"
  VIProductVersion ${PROJECT_VERSION}.0
  VIFileVersion ${PROJECT_VERSION}.0
  VIAddVersionKey /LANG=0 ProductName \\\"KROMBLAX(?)\\\"
  VIAddVersionKey /LANG=0 ProductVersion ${PROJECT_VERSION}
  VIAddVersionKey /LANG=0 FileVersion ${PROJECT_VERSION}
  VIAddVersionKey /LANG=0 FileDescription \\\"KROMBLAX(?) ${PROJECT_VERSION} installer\\\"
  VIAddVersionKey /LANG=0 CompanyName \\\"${CPACK_PACKAGE_VENDOR}\\\"
  VIAddVersionKey /LANG=0 LegalCopyright \\\"Copyright (C) ${KROMBLAX_COPYRIGHT}, zlib licence\\\"
  VIAddVersionKey /LANG=0 OriginalFilename ${kromblax_package_name}.exe
  !include FileFunc.nsh")
# An upgrade goes where the last install went (the vendor's key holds its folder) unless
# told otherwise (/D= or the folder page).
string(APPEND CPACK_NSIS_DEFINES "
  InstallDirRegKey HKCU \\\"Software\\\\${CPACK_PACKAGE_VENDOR}\\\\KROMBLAX\\\" \\\"\\\"")

# A running game holds its exe open: installing or uninstalling then would stop halfway
# on a file it cannot write. Both ask the player to close the game first and go on once
# it is closed; silent, they end at once with status 2 and every file as it was.
set(kromblax_nsis_wait_for_game "
  kromblax_game_check:
  ClearErrors
  IfFileExists \\\"$INSTDIR\\\\kromblax.exe\\\" 0 kromblax_game_closed
  FileOpen $0 \\\"$INSTDIR\\\\kromblax.exe\\\" a
  IfErrors 0 kromblax_game_opened
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \\\"KROMBLAX is running. Close the game, then choose Retry.\\\" /SD IDCANCEL IDRETRY kromblax_game_check
  SetErrorLevel 2
  Quit
  kromblax_game_opened:
  FileClose $0
  kromblax_game_closed:")
set(kromblax_uninstall_key "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\KROMBLAX")
# An earlier install is uninstalled first, by its own uninstaller, wherever it is: in the
# same folder, the files it had and this version has not go too; in another, no second
# copy stays behind, and with it no uninstaller of an older version, which would take
# this one's Apps entry and shortcuts. Its Start-menu folder is kept. If it cannot go (a
# game of it running), nothing is installed, and the folder made for it (the output
# path, which Windows keeps while it is one) goes.
set(kromblax_nsis_remove_earlier "
  StrCmp $STARTMENU_FOLDER \\\"\\\" 0 +2
  ReadRegStr $STARTMENU_FOLDER SHCTX \\\"Software\\\\${CPACK_PACKAGE_VENDOR}\\\\KROMBLAX\\\" \\\"Start Menu Folder\\\"
  ReadRegStr $R0 SHCTX \\\"${kromblax_uninstall_key}\\\" InstallLocation
  StrCmp $R0 \\\"\\\" kromblax_earlier_done
  IfFileExists \\\"$R0\\\\Uninstall.exe\\\" 0 kromblax_earlier_done
  kromblax_earlier_remove:
  ClearErrors
  ExecWait '\\\"$R0\\\\Uninstall.exe\\\" /S _?=$R0' $R1
  IfErrors kromblax_earlier_failed
  IntCmp $R1 0 kromblax_earlier_removed
  kromblax_earlier_failed:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \\\"KROMBLAX in $R0 could not be uninstalled. Close the game if it is running there, then choose Retry.\\\" /SD IDCANCEL IDRETRY kromblax_earlier_remove
  SetOutPath \\\"$TEMP\\\"
  RMDir \\\"$INSTDIR\\\"
  SetErrorLevel 2
  Quit
  kromblax_earlier_removed:
  Delete \\\"$R0\\\\Uninstall.exe\\\"
  RMDir \\\"$R0\\\"
  SetOutPath \\\"$INSTDIR\\\"
  kromblax_earlier_done:")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "${kromblax_nsis_wait_for_game}${kromblax_nsis_remove_earlier}")
# Settings' Apps shows the size and the folder too.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  WriteRegStr SHCTX \\\"${kromblax_uninstall_key}\\\" InstallLocation \\\"$INSTDIR\\\"
  \\\${GetSize} \\\"$INSTDIR\\\" \\\"/S=0K\\\" $0 $1 $2
  IntFmt $0 0x%08X $0
  WriteRegDWORD SHCTX \\\"${kromblax_uninstall_key}\\\" EstimatedSize $0")

# What SDL writes beside the exe goes with the rest.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
  "${kromblax_nsis_wait_for_game}
  Delete \\\"$INSTDIR\\\\stdout.txt\\\"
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
