# One manual page: scdoc source INPUT to roff, compressed into OUTPUT without a time stamp
# (the same source gives the same bytes).
get_filename_component(roff "${OUTPUT}" NAME_WLE)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
set(roff "${folder}/${roff}")
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${INPUT}" OUTPUT_FILE "${roff}"
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    file(REMOVE "${roff}")
    message(FATAL_ERROR "scdoc ${INPUT}: ${errors}")
endif()
execute_process(COMMAND "${GZIP}" -9 -n -c "${roff}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "gzip ${roff}: ${result}")
endif()
