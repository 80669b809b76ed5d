# Runs scdoc, which reads its page on standard input and writes roff on
# standard output, with a fixed date so that the page is reproducible.
#   cmake -DSCDOC=<scdoc> -DINPUT=<page.scd> -DOUTPUT=<page.1> -DEPOCH=<seconds> -P scdoc.cmake
set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}"
                ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "scdoc ${INPUT}: ${errors}")
endif()
