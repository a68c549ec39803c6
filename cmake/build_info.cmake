# The version and the build that the programs report (common/build_info.hpp).
#
# common/program_version.hpp holds the project's version; it is written at configure time and
# only when the version changes. common/build_stamp.hpp holds the commit, the build date and the
# compiler; cmake/build_stamp.cmake writes it at every build, but only when one of them changed,
# and only build_info.cpp includes it: a new commit recompiles one source and relinks the
# programs (src/common/CMakeLists.txt).
set(TALO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/src/common/program_version.hpp.in
               ${TALO_GENERATED_DIR}/common/program_version.hpp @ONLY)

# The compiler as a user reads it: "GCC 12.2.0", "MinGW-w64 GCC 12-posix", "Clang 14.0.6".
set(talo_compiler_version ${CMAKE_CXX_COMPILER_VERSION})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(talo_compiler_name GCC)
    # GCC's own version text, which names the thread model of a MinGW-w64 build ("12-posix").
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpfullversion
                    OUTPUT_VARIABLE talo_full_version OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE talo_full_version_result)
    if(talo_full_version_result EQUAL 0 AND talo_full_version)
        set(talo_compiler_version ${talo_full_version})
    endif()
else()
    set(talo_compiler_name ${CMAKE_CXX_COMPILER_ID})
endif()
set(TALO_COMPILER "${talo_compiler_name} ${talo_compiler_version}")
if(MINGW)
    string(PREPEND TALO_COMPILER "MinGW-w64 ")
endif()

find_package(Git QUIET)
add_custom_target(talo_build_stamp
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DGIT=${GIT_EXECUTABLE}
            -DCOMPILER=${TALO_COMPILER} -DOUTPUT=${TALO_GENERATED_DIR}/common/build_stamp.hpp
            -P ${PROJECT_SOURCE_DIR}/cmake/build_stamp.cmake
    BYPRODUCTS ${TALO_GENERATED_DIR}/common/build_stamp.hpp
    COMMENT "Stamping the build"
    VERBATIM)
