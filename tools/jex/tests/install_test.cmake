# install_test.cmake -- installs the build into a fresh prefix and builds
# programs against it the two ways the README shows: find_package(jex) for
# CMake projects, pkg-config for the rest.
#   cmake -DBUILD=... -DWORK=... -DCONSUMER=... -DGENERATOR=... -DCC=... -DCXX=...
#         [-DCFLAGS=... -DCXXFLAGS=... -DLDFLAGS=...] -P install_test.cmake
# The programs get the compilers and flags of the build they test.
foreach(v BUILD WORK CONSUMER GENERATOR CC CXX)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "install_test: -D${v}=... is missing")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install_test: ${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

foreach(f include/jex/jext.h include/jex/jex.hpp bin/jex)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "install_test: ${f} was not installed")
  endif()
endforeach()
file(GLOB_RECURSE found RELATIVE ${prefix} ${prefix}/*)
foreach(pattern "libjex_store\\.a$" "cmake/jex/jexConfig\\.cmake$" "pkgconfig/jex\\.pc$")
  set(hit)
  foreach(f IN LISTS found)
    if(f MATCHES "${pattern}")
      set(hit ${f})
    endif()
  endforeach()
  if(NOT hit)
    message(FATAL_ERROR "install_test: nothing matching ${pattern} was installed:\n${found}")
  endif()
  if(pattern MATCHES "pkgconfig")
    get_filename_component(pcdir ${prefix}/${hit} DIRECTORY)
  endif()
endforeach()

# CMake: a C and a C++ program.
run("consumer configure" ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_C_FLAGS=${CFLAGS}" "-DCMAKE_CXX_FLAGS=${CXXFLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}")
run("consumer build" ${CMAKE_COMMAND} --build ${WORK}/consumer)
run("c_app" ${WORK}/consumer/c_app)
if(NOT run_output STREQUAL "hello\n")
  message(FATAL_ERROR "install_test: c_app printed '${run_output}'")
endif()
run("cpp_app" ${WORK}/consumer/cpp_app)
if(NOT run_output STREQUAL "example.org\n")
  message(FATAL_ERROR "install_test: cpp_app printed '${run_output}'")
endif()

# pkg-config: the C program again, compiled by hand.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${pcdir})
  run("pkg-config" ${PKG_CONFIG} --cflags --libs jex)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${CFLAGS} ${flags} ${LDFLAGS}")
  run("cc with pkg-config" ${CC} ${CONSUMER}/app.c -o ${WORK}/pc_app ${flags})
  run("pc_app" ${WORK}/pc_app)
  if(NOT run_output STREQUAL "hello\n")
    message(FATAL_ERROR "install_test: pc_app printed '${run_output}'")
  endif()
else()
  message(STATUS "install_test: no pkg-config, its file is not checked")
endif()

# The installed tool runs.
run("jex --help" ${prefix}/bin/jex --help)
message(STATUS "install_test: installed and used from ${prefix}")
