# Require that the shared library LIBRARY exports exactly the routines
# declared in the public header HEADER, no more and no fewer: every public
# routine is callable, and nothing internal leaks into the dynamic symbol
# table.  NM is the nm program.
file(READ "${HEADER}" text)
# Drop comments, preprocessor lines and the extern "C" braces; what is left
# is declarations separated by semicolons.
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
string(REGEX REPLACE "//[^\n]*" "" text "${text}")
string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" text "${text}")
string(REGEX REPLACE "extern \"C\" *{" "" text "${text}")
# Struct, union and enum bodies, innermost first, then the brace that closed
# extern "C".  Semicolons inside brackets would split a declaration.
string(REPLACE "[" "(" text "${text}")
string(REPLACE "]" ")" text "${text}")
set(before "")
while(NOT text STREQUAL before)
  set(before "${text}")
  string(REGEX REPLACE "{[^{}]*}" "" text "${text}")
endwhile()
string(REPLACE "}" "" text "${text}")
string(REPLACE "\n" " " text "${text}")
string(REPLACE ";" "\n" text "${text}")
string(REPLACE "\n" ";" declarations "${text}")
set(declared "")
foreach(decl IN LISTS declarations)
  string(STRIP "${decl}" decl)
  # Types declare nothing the library defines.
  if(decl STREQUAL "" OR decl MATCHES "^typedef[ \t]" OR
     (decl MATCHES "^(struct|union|enum)[ \t]" AND NOT decl MATCHES "\\("))
    continue()
  endif()
  if(NOT decl MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
    message(FATAL_ERROR "not a routine declaration in ${HEADER}: ${decl}")
  endif()
  list(APPEND declared "${CMAKE_MATCH_1}")
endforeach()
list(SORT declared)
list(LENGTH declared count)
if(count LESS 10)
  message(FATAL_ERROR "found only ${count} routines in ${HEADER}: ${declared}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}" RESULT_VARIABLE rc
                OUTPUT_VARIABLE symbols ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed: ${err}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
set(exported "")
foreach(line IN LISTS symbols)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    # The standard library's own templates (namespace std: the static data of
    # an inline function such as std::to_string's digit table) keep the
    # default visibility that its headers give them; they are not the
    # engine's.
    set(symbol "${CMAKE_MATCH_1}")
    if(symbol MATCHES "^_Z(Z|GV|TI|TS|TV)?N?K?St")
      continue()
    endif()
    list(APPEND exported "${symbol}")
  endif()
endforeach()
list(SORT exported)

set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
if(missing OR extra)
  message(FATAL_ERROR "${LIBRARY} and ${HEADER} disagree\n"
                      "  declared, not exported: ${missing}\n"
                      "  exported, not declared: ${extra}")
endif()
message(STATUS "exported, as declared: ${declared}")
