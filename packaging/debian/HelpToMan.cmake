cmake_minimum_required(VERSION 3.25)
# Run as a script: a program's man page (-DOUT) from its --help and --version (-DPROGRAM) through
# help2man (-DHELP2MAN), with the sections of -DINCLUDE. --help's "Exit status:" becomes the page's
# EXIT STATUS section, where man pages keep it. -DSOURCE_DATE_EPOCH dates the page.
set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
# A program of the tree, not yet installed, must not look for a display or a locale of its own.
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{LC_ALL} C.UTF-8)
get_filename_component(name "${PROGRAM}" NAME)
execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --include=${INCLUDE} "${PROGRAM}"
  OUTPUT_VARIABLE page
  RESULT_VARIABLE failed
  ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "help2man ${name}: ${said}")
endif()
string(REPLACE "\n.SS \"Exit status:\"\n" "\n.SH \"EXIT STATUS\"\n" page "${page}")
file(WRITE "${OUT}" "${page}")
