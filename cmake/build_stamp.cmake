# Writes the build's stamp: the commit, the build date and the compiler, as a header that
# build_info.cpp includes. The file is rewritten only when its contents change, so that an
# unchanged build recompiles nothing.
#   cmake -DSOURCE_DIR=<tree> -DGIT=<git or empty> -DCOMPILER=<text> -DOUTPUT=<header>
#         -P build_stamp.cmake
# The commit: the short hash of HEAD, "-dirty" after it when tracked files have changes,
# "unknown" without git or outside a repository. The date: the day of the build in UTC
# (YYYY-MM-DD), or of SOURCE_DATE_EPOCH where it is set (reproducible builds).

set(commit unknown)
if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE hash_result ERROR_QUIET)
    if(hash_result EQUAL 0 AND hash MATCHES "^[0-9a-f]+$")
        set(commit ${hash})
        execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                        OUTPUT_VARIABLE changes RESULT_VARIABLE status_result ERROR_QUIET)
        if(status_result EQUAL 0 AND NOT changes STREQUAL "")
            string(APPEND commit -dirty)
        endif()
    endif()
endif()

# string(TIMESTAMP) takes SOURCE_DATE_EPOCH from the environment where it is set.
string(TIMESTAMP date "%Y-%m-%d" UTC)

string(REPLACE "\\" "\\\\" compiler "${COMPILER}")
string(REPLACE "\"" "\\\"" compiler "${compiler}")
set(text "// Written by cmake/build_stamp.cmake at build time.
#pragma once

#include <string_view>

namespace talo::build_stamp {

inline constexpr std::string_view commit = \"${commit}\";
inline constexpr std::string_view date = \"${date}\";
inline constexpr std::string_view compiler = \"${compiler}\";

}  // namespace talo::build_stamp
")

set(old "")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
    file(WRITE ${OUTPUT} "${text}")
endif()
