# Checks the export table of a shared library: the defined dynamic symbols
# of an ELF library (nm -D --defined-only) or the export names of a PE DLL
# (objdump -p) must be exactly EXPECTED.
#
#   cmake -DTOOL=<nm|objdump> -DFORMAT=<elf|pe> -DLIBRARY=<file>
#         -DEXPECTED=<name;...> -P exports.cmake
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "no such library: ${LIBRARY}")
endif()

if(FORMAT STREQUAL "elf")
  execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
else()
  execute_process(COMMAND ${TOOL} -p ${LIBRARY}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
endif()
if(failed)
  message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(exports "")
set(in_table OFF)
foreach(line IN LISTS lines)
  if(FORMAT STREQUAL "elf")
    # "<address> <type> <name>"
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    endif()
  else()
    # The name table: "\t[   0] Name" lines after its heading.
    if(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
      set(in_table ON)
    elseif(in_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    elseif(in_table AND line STREQUAL "")
      set(in_table OFF)
    endif()
  endif()
endforeach()

list(SORT exports)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports [${exports}], expected exactly [${expected}]")
endif()
message(STATUS "${LIBRARY} exports exactly [${exports}]")
