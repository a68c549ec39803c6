# Cross-build for 64-bit Windows with MinGW-w64; the programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix variants: the default (win32 threads) compilers have no std::thread or std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)

# Qt 6 for MinGW-w64 as scripts/build-qt-mingw installs it (static, outside the clone). Where a
# complete one is there the window program and its tests are built as well; the host's Qt tools
# (moc, rcc, uic) serve the cross-build.
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-qt-mingw --prefix
                OUTPUT_VARIABLE talo_qt_mingw OUTPUT_STRIP_TRAILING_WHITESPACE)
if(talo_qt_mingw AND EXISTS "${talo_qt_mingw}/talo-build-stamp")
    list(PREPEND CMAKE_FIND_ROOT_PATH "${talo_qt_mingw}")
    list(PREPEND CMAKE_PREFIX_PATH "${talo_qt_mingw}")
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
