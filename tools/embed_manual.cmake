# Renders the manual page as plain text (groff, no overstriking) and writes it
# into a C++ source as kManualText, for trawl --help-all.
execute_process(COMMAND groff -man -Tascii -P-cbou -rLL=78n ${SOURCE}
                OUTPUT_VARIABLE text ERROR_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff could not render ${SOURCE}")
endif()
# Neither the page header and footer nor the blank lines around them.
string(REGEX REPLACE "^TRAWL\\(1\\)[^\n]*\n\n*" "" text "${text}")
string(REGEX REPLACE "\n\n*[^\n]*TRAWL\\(1\\)\n*$" "\n" text "${text}")
string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
file(WRITE ${OUTPUT} "// Generated from tools/trawl.1 by tools/embed_manual.cmake.\n"
     "#include \"help.h\"\n\nnamespace trawl_cli {\n\nconst char kManualText[] = R\"TRAWLMANUAL(${text})TRAWLMANUAL\";\n\n}\n")
