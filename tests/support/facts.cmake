# Writes tests/facts.json as a C++ header, one namespace per group: numbers as int32_t,
# strings as C strings, arrays of numbers as std::array. Members named with a leading _
# are notes and stay out. Configure again when the file changes, so a changed fact
# rebuilds the tests that read it.
function(kromblax_facts_header json_file header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json_file})
  file(READ ${json_file} json)
  set(body "")
  string(JSON groups LENGTH "${json}")
  math(EXPR last_group "${groups} - 1")
  foreach(g RANGE ${last_group})
    string(JSON group MEMBER "${json}" ${g})
    if(group MATCHES "^_")
      continue()
    endif()
    string(JSON group_type TYPE "${json}" ${group})
    if(NOT group_type STREQUAL "OBJECT")
      message(FATAL_ERROR "${json_file}: ${group} is a ${group_type}, not a group of facts")
    endif()
    string(APPEND body "namespace ${group} {\n")
    string(JSON members LENGTH "${json}" ${group})
    math(EXPR last_member "${members} - 1")
    foreach(m RANGE ${last_member})
      string(JSON name MEMBER "${json}" ${group} ${m})
      if(name MATCHES "^_")
        continue()
      endif()
      string(JSON type TYPE "${json}" ${group} ${name})
      string(JSON value GET "${json}" ${group} ${name})
      if(type STREQUAL "NUMBER")
        string(APPEND body "constexpr int32_t ${name} = ${value};\n")
      elseif(type STREQUAL "STRING")
        string(REPLACE "\\" "\\\\" value "${value}")
        string(REPLACE "\"" "\\\"" value "${value}")
        string(APPEND body "constexpr const char* ${name} = \"${value}\";\n")
      elseif(type STREQUAL "ARRAY")
        string(JSON n LENGTH "${json}" ${group} ${name})
        set(items "")
        math(EXPR last_item "${n} - 1")
        foreach(i RANGE ${last_item})
          string(JSON item GET "${json}" ${group} ${name} ${i})
          list(APPEND items ${item})
        endforeach()
        list(JOIN items ", " items)
        string(APPEND body "constexpr std::array<int32_t, ${n}> ${name} = {{${items}}};\n")
      else()
        message(FATAL_ERROR "${json_file}: ${group}.${name} is a ${type}; facts are numbers, strings or lists of numbers")
      endif()
    endforeach()
    string(APPEND body "}  // namespace ${group}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${header} CONTENT
"// Made by CMake from tests/facts.json: change the facts there.
#pragma once

#include <array>
#include <cstdint>

namespace facts {
@body@}  // namespace facts
" @ONLY)
endfunction()
