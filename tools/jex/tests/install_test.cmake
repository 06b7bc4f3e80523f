# install_test.cmake -- installs the build into a fresh prefix and builds
# programs against it the two ways the README shows: find_package(jex) for
# CMake projects, pkg-config for the rest.
#   cmake -DBUILD=... -DWORK=... -DCONSUMER=... -DROOT=<source tree> -DGENERATOR=...
#         -DCC=... -DCXX=...
#         [-DCFLAGS=... -DCXXFLAGS=... -DLDFLAGS=...] -P install_test.cmake
# The programs get the compilers and flags of the build they test.
cmake_minimum_required(VERSION 3.25)
foreach(v BUILD WORK CONSUMER ROOT GENERATOR CC CXX)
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

# The README and the pages it links, as in the source tree.
include(${ROOT}/cmake/installed_docs.cmake)
jex_check_installed_docs(${prefix} ${ROOT})

# Each consumer is built twice, with find_package and with pkg-config, and
# neither build adds a flag of its own: the C one must get the C++ runtime
# from the package, the C++ one the language level of jex.hpp.
set(c_expect "hello\n")
set(cpp_expect "example.org\n")

# CMake: a project with only C enabled, and one with only C++.
foreach(lang c cpp)
  run("${lang} consumer configure" ${CMAKE_COMMAND} -S ${CONSUMER}/${lang} -B ${WORK}/${lang}
      -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC}
      -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_C_FLAGS=${CFLAGS}" "-DCMAKE_CXX_FLAGS=${CXXFLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}")
  run("${lang} consumer build" ${CMAKE_COMMAND} --build ${WORK}/${lang})
  run("${lang}_app" ${WORK}/${lang}/${lang}_app)
  if(NOT run_output STREQUAL "${${lang}_expect}")
    message(FATAL_ERROR "install_test: ${lang}_app printed '${run_output}'")
  endif()
endforeach()

# pkg-config: the same programs compiled by hand, each with its own driver.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${pcdir})
  run("pkg-config" ${PKG_CONFIG} --cflags --libs jex)
  string(STRIP "${run_output}" pc_flags)
  foreach(lang c cpp)
    if(lang STREQUAL "c")
      set(driver ${CC})
      set(lang_flags "${CFLAGS}")
    else()
      set(driver ${CXX})
      set(lang_flags "${CXXFLAGS}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${lang_flags} ${pc_flags} ${LDFLAGS}")
    run("${lang} with pkg-config" ${driver} ${CONSUMER}/${lang}/app.${lang} -o ${WORK}/pc_${lang}_app
        ${flags})
    run("pc_${lang}_app" ${WORK}/pc_${lang}_app)
    if(NOT run_output STREQUAL "${${lang}_expect}")
      message(FATAL_ERROR "install_test: pc_${lang}_app printed '${run_output}'")
    endif()
  endforeach()

  # The README's C and C++ programs as printed (each block that holds a
  # main), built the way its text says and run: the C one prints what it
  # stored, the C++ one ends well and writes its file.
  include(${ROOT}/cmake/readme_blocks.cmake)
  foreach(lang c cpp)
    jex_readme_blocks(${ROOT}/README.md ${lang} block)
    set(n 0)
    foreach(i RANGE 1 ${block_COUNT})
      if(block_COUNT EQUAL 0 OR NOT block_${i} MATCHES "(^|\n)int main\\(")
        continue()  # a fragment of a larger program (an automation server)
      endif()
      math(EXPR n "${n} + 1")
      set(dir ${WORK}/readme-${lang}-${n})
      file(MAKE_DIRECTORY ${dir})
      file(WRITE ${dir}/app.${lang} "${block_${i}}\n")
      if(lang STREQUAL "c")
        set(driver ${CC})
        set(lang_flags "${CFLAGS}")
      else()
        set(driver ${CXX})
        set(lang_flags "${CXXFLAGS}")
      endif()
      separate_arguments(flags UNIX_COMMAND "${lang_flags} ${pc_flags} ${LDFLAGS}")
      run("README's ${lang} program ${n}" ${driver} -Wall -Wextra -Werror ${dir}/app.${lang}
          -o ${dir}/app ${flags})
      run("README's ${lang} program ${n} (run)" ${CMAKE_COMMAND} -E chdir ${dir} ${dir}/app)
      if(lang STREQUAL "c" AND NOT run_output STREQUAL "hello\n")
        message(FATAL_ERROR "install_test: the README's C program printed '${run_output}'")
      endif()
      if(lang STREQUAL "cpp" AND NOT EXISTS ${dir}/config.jex)
        message(FATAL_ERROR "install_test: the README's C++ program wrote no config.jex")
      endif()
    endforeach()
    if(n EQUAL 0)
      message(FATAL_ERROR "install_test: the README has no ${lang} program")
    endif()
  endforeach()
else()
  message(STATUS "install_test: no pkg-config, its file is not checked")
endif()

# The installed tool runs.
run("jex --help" ${prefix}/bin/jex --help)
message(STATUS "install_test: installed and used from ${prefix}")
