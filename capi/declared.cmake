# declared.cmake -- the functions jext.h declares, as the C compiler reads
# the header (gcc -aux-info lists every declaration with its file and line),
# and what is made of or checked against them.
#
#   cmake -DCC=<gcc> -DHEADER=<jext.h> -DWORK=<dir> -DDEF=<jext.def> -P declared.cmake
#       writes the export list of jext.dll: every function of the header
#   cmake -DCC=<gcc> -DHEADER=<jext.h> -DWORK=<dir> -DDLL=<jext.dll> -DOBJDUMP=<objdump>
#         -P declared.cmake
#       checks the DLL: its export table holds every function of the header
#       under its plain C name and nothing else, and it imports system DLLs
#       only
cmake_minimum_required(VERSION 3.25)
foreach(var CC HEADER WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "declared.cmake needs -D${var}=...")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK})
set(aux ${WORK}/jext.aux)
get_filename_component(include ${HEADER} DIRECTORY)
get_filename_component(include ${include} DIRECTORY)
execute_process(COMMAND ${CC} -fsyntax-only -aux-info ${aux} -I${include} -x c ${HEADER}
                RESULT_VARIABLE failed ERROR_VARIABLE err)
if(failed)
  message(FATAL_ERROR "${CC} cannot read ${HEADER} (${failed}):\n${err}")
endif()
# "/* <file>:<line>:NC */ extern <type> <name> (<parameters>);" for each
# declaration; those of other headers (stdint.h, the C library) are left.
get_filename_component(header_name ${HEADER} NAME)
file(STRINGS ${aux} lines REGEX "^/\\* [^ ]*/${header_name}:[0-9]+:")
set(declared "")
foreach(line IN LISTS lines)
  if(line MATCHES "\\*/ static ")
    continue()  # an inline helper of the header: nothing to export
  endif()
  if(NOT line MATCHES "\\*/ extern [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*) \\(")
    message(FATAL_ERROR "cannot read the declaration: ${line}")
  endif()
  if(NOT CMAKE_MATCH_1 IN_LIST declared)
    list(APPEND declared ${CMAKE_MATCH_1})
  endif()
endforeach()
list(LENGTH declared count)
if(count EQUAL 0)
  message(FATAL_ERROR "no function declared in ${HEADER}")
endif()

if(DEFINED DEF)
  list(SORT declared)
  list(JOIN declared "\n  " exports)
  file(WRITE ${DEF}.new "LIBRARY jext.dll\nEXPORTS\n  ${exports}\n")
  file(COPY_FILE ${DEF}.new ${DEF} ONLY_IF_DIFFERENT)
  file(REMOVE ${DEF}.new)
  return()
endif()

foreach(var DLL OBJDUMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "declared.cmake needs -DDEF=... or -D${var}=...")
  endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} failed on ${DLL}: ${failed}")
endif()
# The name table of the export directory: "\t[   3] <name>".
if(NOT listing MATCHES "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\] [^\n]*\n)*)")
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(REPLACE "\n" ";" rows "${CMAKE_MATCH_1}")
set(exported "")
foreach(row IN LISTS rows)
  if(row MATCHES "^[ \t]+\\[[ 0-9]+\\] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
if(missing OR extra)
  message(FATAL_ERROR "${DLL} does not export what ${header_name} declares:\n"
                      "  missing: ${missing}\n  not in the header: ${extra}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/pe_imports.cmake)
jex_pe_check_imports(${OBJDUMP} ${DLL})
list(LENGTH exported count)
message(STATUS "${DLL}: ${count} exports, the functions of ${header_name}; system imports only")
