# readme_blocks.cmake -- the fenced code blocks of a Markdown file, for the
# tests that build and run what the README prints.
#
#   jex_readme_blocks(FILE LANG OUT)
# sets OUT_COUNT to the number of blocks fenced as ```LANG and OUT_1,
# OUT_2, ... to their text (without the fences).  Numbered variables, not a
# list: code holds semicolons.
function(jex_readme_blocks file lang out)
  file(READ ${file} rest)
  set(open "\n```${lang}\n")
  string(LENGTH "${open}" skip)
  set(n 0)
  string(FIND "${rest}" "${open}" at)
  while(NOT at EQUAL -1)
    math(EXPR at "${at} + ${skip}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(FIND "${rest}" "\n```" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "${file}: a ```${lang} block is never closed")
    endif()
    math(EXPR n "${n} + 1")
    string(SUBSTRING "${rest}" 0 ${end} block)
    set(${out}_${n} "${block}" PARENT_SCOPE)
    string(SUBSTRING "${rest}" ${end} -1 rest)
    string(FIND "${rest}" "${open}" at)
  endwhile()
  set(${out}_COUNT ${n} PARENT_SCOPE)
endfunction()
