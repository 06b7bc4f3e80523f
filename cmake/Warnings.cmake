# Warnings for the project's own targets.  Both targets must build clean;
# the presets turn JEX_WERROR on so that a new warning fails the build.
option(JEX_WERROR "Treat warnings in the project's own code as errors" OFF)

function(jex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
  if(JEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12 at -O2 and above reports overlapping copies inside the standard
  # library's string concatenation ("literal" + std::string) that cannot
  # happen; the false report would break optimised -Werror builds.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
