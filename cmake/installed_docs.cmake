# installed_docs.cmake -- the documentation of an installed tree (the Linux
# install, the unpacked Windows ZIP): share/doc/jex/README.md and
# CONTRIBUTING.md, and every page of docs/ under share/doc/jex/docs/, as in
# the source tree, so that the README's links to the pages lead somewhere.  Included by the install and
# package tests.
#
#   jex_check_installed_docs(TREE SOURCE_ROOT)
# fails when a page of SOURCE_ROOT/docs is not installed or differs, or
# when a link of the installed README (or of a page) to a local .md file
# names a file the tree lacks.
function(jex_check_installed_docs tree root)
  set(doc ${tree}/share/doc/jex)
  file(GLOB pages RELATIVE ${root} ${root}/README.md ${root}/CONTRIBUTING.md ${root}/docs/*.md)
  foreach(page IN LISTS pages)
    if(NOT EXISTS ${doc}/${page})
      message(FATAL_ERROR "share/doc/jex/${page} is not installed")
    endif()
    file(SHA256 ${root}/${page} want)
    file(SHA256 ${doc}/${page} have)
    if(NOT want STREQUAL have)
      message(FATAL_ERROR "share/doc/jex/${page} differs from ${root}/${page}")
    endif()
  endforeach()
  foreach(page IN LISTS pages)
    get_filename_component(dir ${doc}/${page} DIRECTORY)
    file(READ ${doc}/${page} text)
    # "](page.md)" or "](page.md#part)": the bracket is swapped for a word
    # first, since a CMake list does not split inside brackets.
    string(REPLACE "](" " LINK(" text "${text}")
    string(REGEX MATCHALL " LINK\\([^]():# [\n]+\\.md[)#]" links "${text}")
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^ LINK\\(([^)#]+)[)#]$" "\\1" target "${link}")
      if(NOT EXISTS ${dir}/${target})
        message(FATAL_ERROR "share/doc/jex/${page} links ${target}, which the tree lacks")
      endif()
    endforeach()
  endforeach()
endfunction()
