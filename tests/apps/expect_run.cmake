# Runs one program and checks its exit code and what it printed.
#   cmake -DCOMMAND=<program|args> -DEXIT_CODE=<n> [-DSTDOUT=<regex>] [-DSTDERR=<regex>]
#         [-DEMPTY_OUTPUT=ON] -P expect_run.cmake
string(REPLACE "|" ";" COMMAND "${COMMAND}")
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code STREQUAL EXIT_CODE)
    message(FATAL_ERROR "exit code ${code}, expected ${EXIT_CODE}\nstdout: ${out}\nstderr: ${err}")
endif()
if(DEFINED STDOUT AND NOT out MATCHES "${STDOUT}")
    message(FATAL_ERROR "stdout does not match '${STDOUT}':\n${out}")
endif()
if(DEFINED STDERR AND NOT err MATCHES "${STDERR}")
    message(FATAL_ERROR "stderr does not match '${STDERR}':\n${err}")
endif()
if(EMPTY_OUTPUT AND NOT (out STREQUAL "" AND err STREQUAL ""))
    message(FATAL_ERROR "expected no output\nstdout: ${out}\nstderr: ${err}")
endif()
