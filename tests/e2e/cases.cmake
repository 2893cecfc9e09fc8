# kromblax_e2e_cases(VAR LIST_OPTION): the real-window cases cases.py names when asked
# with LIST_OPTION (--list, or --list-windows for those a Windows build can run), into
# VAR. A case written there, or any change to what it stands on, configures again.
function(kromblax_e2e_cases var list_option)
  set(dir ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${dir}/cases.py ${dir}/harness.py ${PROJECT_SOURCE_DIR}/tests/facts.json)
  # Debian's interpreter; -B: no compiled harness left in the source tree.
  execute_process(COMMAND /usr/bin/python3 -B ${dir}/cases.py ${list_option}
                  OUTPUT_VARIABLE cases ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The real-window cases cannot be listed (/usr/bin/python3): ${error}")
  endif()
  string(REPLACE "\n" ";" cases "${cases}")
  list(FILTER cases EXCLUDE REGEX "^$")
  set(${var} ${cases} PARENT_SCOPE)
endfunction()
