# Writes a manual page from a program's --help and --version.
#   cmake -DPROGRAM=path -DNAME=brimble "-DSUMMARY=one line" -DOUT=brimble.1 -P HelpToMan.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help exited with ${status}")
endif()
execute_process(COMMAND ${PROGRAM} --version OUTPUT_VARIABLE version RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --version exited with ${status}")
endif()

# roff: backslashes are escaped, a line starting with "." or "'" gets a zero-width guard.
string(REPLACE "\\" "\\e" body "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" body "${body}")
string(REPLACE "-" "\\-" body "${body}")

file(WRITE ${OUT}
".TH ${NAME} 1 \"\" \"${version}\" \"User Commands\"\n"
".SH NAME\n${NAME} \\- ${SUMMARY}\n"
".SH DESCRIPTION\n.nf\n${body}.fi\n"
".SH SEE ALSO\nThe documents in /usr/share/doc/brimble/.\n")
