# Compresses INPUT into OUTPUT as Debian wants documentation compressed: the most, and without
# the file's name or time in the header, so the same input always gives the same bytes.
#   cmake -DINPUT=file -DOUTPUT=file.gz -P gzip.cmake
execute_process(COMMAND gzip -9 -n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE failed)
if(failed)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "gzip could not compress ${INPUT}")
endif()
