# exports.cmake -- checks the export table of the jext4j library.
#
#   cmake -DLIBRARY=<library> -DTOOL=<nm | objdump> -DFORMAT=<elf | pe>
#         -DSOURCE=<Jext4j.java> -P exports.cmake
#
# The natives a JVM will look for are the native methods declared in
# Jext4j.java, each under its plain JNI name Java_jex_Jext4j_<method>, and
# the library's unload hook JNI_OnUnload.  The test fails when one of them
# is missing from the library's exports, when the library exports
# anything else (a symbol of the store library, a
# stdcall-decorated name), or when a native method name is declared twice.
cmake_minimum_required(VERSION 3.25)
foreach(var LIBRARY TOOL FORMAT SOURCE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "exports.cmake needs -D${var}=...")
  endif()
endforeach()

# The natives of the Java class: "native <type> <name>(" on one line.
file(STRINGS ${SOURCE} declarations REGEX "^[ \t]*[a-z \t]*[ \t]native[ \t]")
set(expected "")
foreach(line IN LISTS declarations)
  if(NOT line MATCHES "native[ \t]+[][A-Za-z0-9_]+[ \t]+([A-Za-z0-9_]+)[ \t]*\\(")
    message(FATAL_ERROR "cannot read the native declaration: ${line}")
  endif()
  set(name Java_jex_Jext4j_${CMAKE_MATCH_1})
  if(name IN_LIST expected)
    message(FATAL_ERROR "native method declared twice: ${CMAKE_MATCH_1}")
  endif()
  list(APPEND expected ${name})
endforeach()
list(LENGTH expected count)
if(count EQUAL 0)
  message(FATAL_ERROR "no native method found in ${SOURCE}")
endif()
list(APPEND expected JNI_OnUnload)

if(FORMAT STREQUAL "elf")
  execute_process(COMMAND ${TOOL} -D --defined-only --format=posix ${LIBRARY}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  # "<name> <type> <value> [<size>]"
  set(line_pattern "^([^ ]+) [A-Za-z] ")
elseif(FORMAT STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  # Only the name table of the export directory: "\t[   3] <name>"
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\] [^\n]*\n)*)"
         table "${listing}")
  set(listing "${CMAKE_MATCH_1}")
  set(line_pattern "^[ \t]+\\[[ 0-9]+\\] (.+)$")
else()
  message(FATAL_ERROR "FORMAT must be elf or pe")
endif()
if(failed)
  message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}: ${failed}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "${line_pattern}")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()

set(missing ${expected})
if(exported)
  list(REMOVE_ITEM missing ${exported})
endif()
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  list(JOIN missing "\n  " missing_text)
  list(JOIN extra "\n  " extra_text)
  message(FATAL_ERROR "export table of ${LIBRARY} is wrong\n"
                      "missing:\n  ${missing_text}\nnot a native of Jext4j nor the hook:\n  ${extra_text}")
endif()
message(STATUS "${count} natives and the hook exported, nothing else")
