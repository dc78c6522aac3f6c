# Writes OUTPUT: the module definition DEF with each export that the objects
# (OBJECTS, read with NM) define under a stdcall name (Name@bytes) written
# with its decoration, for dlltool --kill-at. The decorations come from the
# compiled objects, so they always match trawl.h's declarations.
#   cmake -DNM=... -DDEF=... -DOUTPUT=... -DOBJECTS=a.obj|b.obj -P stdcall_def.cmake
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
execute_process(COMMAND ${NM} --defined-only --extern-only ${OBJECTS}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "stdcall_def: ${NM} failed")
endif()
string(APPEND symbols "\n")
file(STRINGS ${DEF} lines)
set(out "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([ \t]+)([A-Za-z_][A-Za-z0-9_]*)([ \t]+@[0-9]+.*)$")
    set(indent "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(rest "${CMAKE_MATCH_3}")
    # i686 C symbols carry a leading underscore; stdcall ones end in @bytes.
    if(symbols MATCHES " _${name}(@[0-9]+)\n")
      set(line "${indent}${name}${CMAKE_MATCH_1}${rest}")
    endif()
  endif()
  string(APPEND out "${line}\n")
endforeach()
file(WRITE ${OUTPUT} "${out}")
