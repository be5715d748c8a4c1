# One manual page: scdoc source INPUT to roff, then into OUTPUT either compressed without a
# time stamp (GZIP given) or as one page of HTML (MANDOC given), for a system without man.
# The same source gives the same bytes.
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
if(DEFINED MANDOC)
    # Errors only: mandoc's style warnings are about the roff scdoc writes.
    execute_process(COMMAND "${MANDOC}" -T html -W error "${roff}" OUTPUT_FILE "${OUTPUT}"
                    RESULT_VARIABLE result ERROR_VARIABLE errors)
    set(tool mandoc)
else()
    execute_process(COMMAND "${GZIP}" -9 -n -c "${roff}" OUTPUT_FILE "${OUTPUT}"
                    RESULT_VARIABLE result ERROR_VARIABLE errors)
    set(tool gzip)
endif()
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${tool} ${roff}: ${result} ${errors}")
endif()
