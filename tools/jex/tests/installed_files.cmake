# installed_files.cmake -- installs the build into a fresh prefix and checks
# that the tool arrives whole: the program runs, its manual page and its
# bash completion are where man and bash-completion look.
#   cmake -DBUILD=... -DPREFIX=... [-DEMULATOR=...] -P installed_files.cmake
# EMULATOR: what a build for another CPU runs its programs under.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed_files: the install failed (${rc}): ${err}")
endif()
include(GNUInstallDirs)
foreach(f ${CMAKE_INSTALL_BINDIR}/jex ${CMAKE_INSTALL_MANDIR}/man1/jex.1
          ${CMAKE_INSTALL_DATADIR}/bash-completion/completions/jex)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "installed_files: ${f} is not installed")
  endif()
endforeach()
execute_process(COMMAND ${EMULATOR} "${PREFIX}/${CMAKE_INSTALL_BINDIR}/jex" --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^jex [0-9]")
  message(FATAL_ERROR "installed_files: the installed jex --version gave ${rc}: ${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
