# run.cmake -- the steps of the scenario tests, for ctest:
#
#   cmake -DOUTPUT=<file> -DFOLDER=<dir> [-DREGISTER=<server dll> -DWINE_RUN=<wine-run>
#         -DBUILD=<build dir>] -P run.cmake -- <command...>
#       runs the command in a fresh FOLDER (its standard output into OUTPUT,
#       and shown) and fails unless it exits with 0.  With REGISTER, the
#       server is registered with the prefix's own regsvr32 first and
#       unregistered after.
#   cmake -DCOMPARE=<file> -DWITH=<file> -P run.cmake
#       fails unless the two files are the same, and shows where they part.
cmake_minimum_required(VERSION 3.25)

if(DEFINED COMPARE)
  file(READ ${COMPARE} a)
  file(READ ${WITH} b)
  if(NOT a STREQUAL b)
    execute_process(COMMAND diff -u ${COMPARE} ${WITH})
    message(FATAL_ERROR "${COMPARE} and ${WITH} differ")
  endif()
  message(STATUS "the two outputs are the same")
  return()
endif()

# The command: every argument after "--".
set(command "")
set(seen OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(seen)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(seen ON)
  endif()
endforeach()

file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})

function(regsvr32)
  execute_process(COMMAND bash ${WINE_RUN} --exec ${BUILD} regsvr32 ${ARGN}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "regsvr32 ${ARGN} failed: ${failed}")
  endif()
endfunction()
if(DEFINED REGISTER)
  regsvr32(/s ${REGISTER})
endif()
execute_process(COMMAND ${command} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(DEFINED REGISTER)
  regsvr32(/u /s ${REGISTER})
endif()
file(READ ${OUTPUT} shown)
message("${shown}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the scenarios failed: ${status}")
endif()
