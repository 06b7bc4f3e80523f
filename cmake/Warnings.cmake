# Warnings for the project's own targets.  Both targets must build clean;
# the presets turn JEX_WERROR on so that a new warning fails the build.
option(JEX_WERROR "Treat warnings in the project's own code as errors" OFF)

function(jex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
  if(JEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
