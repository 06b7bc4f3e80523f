# run_scripts.cmake -- registers a build's JexStore.dll in its wine prefix
# (the prefix's own regsvr32, of the build's width), runs script programs
# with the prefix's cscript of that width, and unregisters the server again.
# A script passes when it exits with 0 and its last line says that all its
# checks passed: wine's cscript ends a script that stops on an error it does
# not catch with status 0 and no message, so the status alone proves nothing.
#
#   cmake -DWINE_RUN=... -DBUILD=... -DSERVER=JexStore.dll -DFOLDER=...
#         -DSCRIPTS="a.vbs;b.js" [-DARGS="x;y"] -P run_scripts.cmake
# Each script gets FOLDER (a fresh folder for its files) and ARGS, as
# Windows paths where they are paths.
cmake_minimum_required(VERSION 3.25)

# The Windows form of a path of this machine (wine's drive Z: is its root).
function(windows_path out path)
  string(REPLACE "/" "\\" path "${path}")
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

function(wine_exec what)
  execute_process(COMMAND bash ${WINE_RUN} --exec ${BUILD} ${ARGN}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${what} failed (${failed}):\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
windows_path(folder ${FOLDER})
set(args)
foreach(a IN LISTS ARGS)
  if(IS_ABSOLUTE "${a}")
    windows_path(a ${a})
  endif()
  list(APPEND args "${a}")
endforeach()

windows_path(server ${SERVER})
wine_exec("regsvr32" regsvr32 /s ${server})
set(failures "")
foreach(script IN LISTS SCRIPTS)
  windows_path(path ${script})
  execute_process(COMMAND bash ${WINE_RUN} --exec ${BUILD} cscript //nologo ${path} ${folder} ${args}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  get_filename_component(name ${script} NAME)
  string(REGEX REPLACE "\r" "" out "${out}")
  message("${out}")
  if(NOT status EQUAL 0 OR NOT out MATCHES "all [0-9]+ checks passed\n*$")
    list(APPEND failures "${name} (status ${status})")
    message("${err}")
  endif()
endforeach()
wine_exec("regsvr32 /u" regsvr32 /u /s ${server})
if(failures)
  message(FATAL_ERROR "failed: ${failures}")
endif()
