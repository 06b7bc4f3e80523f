# run_scripts.cmake -- the Windows tests of Jex.Store under wine, for ctest.
# Registers a build's JexStore.dll in its wine prefix (the prefix's own
# regsvr32, of the build's width) and, with REGISTER_SCRIPT, a script
# component (its registration script run by cscript); then runs script
# programs with the prefix's cscript of that width, and a command given
# after "--"; at the end it removes every registration again.
#
# A script passes when it exits with 0 and its last line says that all its
# checks passed: wine's cscript ends a script that stops on an error it does
# not catch with status 0 and no message, so the status alone proves nothing.
#
#   cmake -DWINE_RUN=... -DBUILD=... -DSERVER=JexStore.dll
#         [-DREGISTER_SCRIPT=register.vbs] [-DSCRIPTS="a.vbs;b.js"]
#         [-DFOLDER=dir] [-DARGS="x;y"] [-DPRINTED_IN=README.md]
#         -P run_scripts.cmake [-- COMMAND...]
# Each script gets FOLDER (made afresh) when given, then ARGS, as Windows
# paths where they are paths.  With PRINTED_IN, each script's text must
# appear in that file as it is (the README prints samples that are run here).
cmake_minimum_required(VERSION 3.25)

# The Windows form of a path of this machine (wine's drive Z: is its root).
function(windows_path out path)
  string(REPLACE "/" "\\" path "${path}")
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

set(failures "")
function(wine_exec what)
  execute_process(COMMAND bash ${WINE_RUN} --exec ${BUILD} ${ARGN}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message("${out}\n${err}")
    set(failures "${failures};${what} (status ${failed})" PARENT_SCOPE)
  endif()
endfunction()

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

set(args)
if(DEFINED FOLDER)
  file(REMOVE_RECURSE ${FOLDER})
  file(MAKE_DIRECTORY ${FOLDER})
  windows_path(folder ${FOLDER})
  list(APPEND args ${folder})
endif()
foreach(a IN LISTS ARGS)
  if(IS_ABSOLUTE "${a}")
    windows_path(a ${a})
  endif()
  list(APPEND args "${a}")
endforeach()

if(DEFINED PRINTED_IN)
  file(READ ${PRINTED_IN} printed)
  foreach(script IN LISTS SCRIPTS)
    file(READ ${script} text)
    string(FIND "${printed}" "${text}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${PRINTED_IN} does not print ${script} as it is")
    endif()
  endforeach()
endif()

windows_path(server ${SERVER})
wine_exec("regsvr32" regsvr32 /s ${server})
if(DEFINED REGISTER_SCRIPT)
  windows_path(registration ${REGISTER_SCRIPT})
  wine_exec("registering the component" cscript //nologo ${registration})
endif()
if(NOT failures)
  foreach(script IN LISTS SCRIPTS)
    windows_path(path ${script})
    execute_process(COMMAND bash ${WINE_RUN} --exec ${BUILD} cscript //nologo ${path} ${args}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    get_filename_component(name ${script} NAME)
    string(REGEX REPLACE "\r" "" out "${out}")
    message("${out}")
    if(NOT status EQUAL 0 OR NOT out MATCHES "all [0-9]+ checks passed\n*$")
      list(APPEND failures "${name} (status ${status})")
      message("${err}")
    endif()
  endforeach()
  if(command)
    execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out)
    message("${out}")
    if(NOT status EQUAL 0)
      list(APPEND failures "the command (status ${status})")
    endif()
  endif()
endif()
if(DEFINED REGISTER_SCRIPT)
  wine_exec("removing the component" cscript //nologo ${registration} /u)
endif()
wine_exec("regsvr32 /u" regsvr32 /u /s ${server})
if(failures)
  message(FATAL_ERROR "failed: ${failures}")
endif()
