# The build's stamp (cmake/build_stamp.cmake) on trees of its own:
# - a tree without git, or a machine without it, says "unknown";
# - a clean repository gives HEAD's short hash; a changed tracked file adds "-dirty", an
#   untracked one does not;
# - SOURCE_DATE_EPOCH sets the date (UTC);
# - an unchanged stamp leaves the file untouched, so that nothing is recompiled.
#   cmake -DSCRIPT=<build_stamp.cmake> -DGIT=<git> -DWORK=<empty folder> -P build_stamp_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/plain ${WORK}/repo)
set(out ${WORK}/build_stamp.hpp)
set(ENV{SOURCE_DATE_EPOCH} 1798675200)  # 2026-12-31 00:00 UTC

function(stamp tree)
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DGIT=${GIT}
                            "-DCOMPILER=GCC 12.2.0" -DOUTPUT=${out} -P ${SCRIPT}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "build_stamp.cmake failed on ${tree}")
    endif()
endfunction()

function(expect_commit tree expected)
    stamp(${tree})
    file(READ ${out} text)
    if(NOT text MATCHES "commit = \"${expected}\";")
        message(FATAL_ERROR "expected the commit '${expected}' for ${tree}:\n${text}")
    endif()
    if(NOT text MATCHES "date = \"2026-12-31\";" OR NOT text MATCHES "compiler = \"GCC 12\\.2\\.0\";")
        message(FATAL_ERROR "the date or the compiler is wrong:\n${text}")
    endif()
endfunction()

function(git)
    execute_process(COMMAND ${GIT} -C ${WORK}/repo -c user.name=t -c user.email=t@t ${ARGN}
                    OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "git ${ARGN} failed")
    endif()
    set(git_output ${output} PARENT_SCOPE)
endfunction()

# The system's temporary folder may itself lie in a repository: git stops at the test's folder.
set(ENV{GIT_CEILING_DIRECTORIES} ${WORK})
expect_commit(${WORK}/plain unknown)

git(init -q)
file(WRITE ${WORK}/repo/tracked.txt "one\n")
git(add tracked.txt)
git(commit -q -m first)
git(rev-parse --short=7 HEAD)
set(hash ${git_output})
expect_commit(${WORK}/repo ${hash})
file(WRITE ${WORK}/repo/untracked.txt "new\n")
expect_commit(${WORK}/repo ${hash})
file(WRITE ${WORK}/repo/tracked.txt "two\n")
expect_commit(${WORK}/repo ${hash}-dirty)

# A machine without git says "unknown" too.
set(saved_git ${GIT})
set(GIT "")
expect_commit(${WORK}/repo unknown)
set(GIT ${saved_git})
expect_commit(${WORK}/repo ${hash}-dirty)

# Unchanged: the file keeps its time (set far back here).
execute_process(COMMAND touch -d 2001-01-01 ${out})
stamp(${WORK}/repo)
file(TIMESTAMP ${out} kept "%Y" UTC)
if(NOT kept STREQUAL "2001")
    message(FATAL_ERROR "an unchanged stamp was written again")
endif()
file(REMOVE_RECURSE ${WORK})
