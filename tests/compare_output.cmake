# Run PROGRAM and compare everything it prints with the file EXPECTED, line
# by line; report the first line that differs.
#
# The expected file is a regression guard for the example's whole report, not
# a proof of correctness.  To regenerate it after a change to what the engine
# prints, run
#     ./build/vdexam > tests/fixtures/vdexam.out
# and say in the commit message why the report changed.
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with status ${rc}:\n${err}")
endif()
file(READ ${EXPECTED} want)
if(out STREQUAL want)
  return()
endif()
# Split on newlines only; the lines are compared as they are.
string(REPLACE ";" "\\;" out "${out}")
string(REPLACE ";" "\\;" want "${want}")
string(REPLACE "\n" ";" got_lines "${out}")
string(REPLACE "\n" ";" want_lines "${want}")
list(LENGTH got_lines ngot)
list(LENGTH want_lines nwant)
set(n ${ngot})
if(nwant LESS n)
  set(n ${nwant})
endif()
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
  list(GET got_lines ${i} g)
  list(GET want_lines ${i} w)
  if(NOT g STREQUAL w)
    math(EXPR lineno "${i} + 1")
    message(FATAL_ERROR "line ${lineno} differs from ${EXPECTED}:\n  expected: [${w}]\n  printed:  [${g}]")
  endif()
endforeach()
message(FATAL_ERROR "${PROGRAM} printed ${ngot} lines, ${EXPECTED} has ${nwant}")
