# Where `cmake --install` puts the programs and their files, and the package CPack makes of them.
#
# Windows: a folder a user unpacks and runs, the programs at its top. Beside them lie the driver
# folders that the driver search looks in first (the program's own folder is the first runtime
# root, dll_paths.hpp): ZLG_lib/zlgcan_x64/ and CX_V1.21/x64/, each with a note on which vendor
# DLLs go there, and the usage text. From the mingw build:
#
#     cmake --build --preset mingw --target package
#
# makes build/mingw/talo-canfd-bridge-<version>-win64.zip (cpack --config CPackConfig.cmake in
# the build folder does the same). The window program joins the package wherever it is built
# (TALO_BUILD_GUI): with MSVC the install step runs windeployqt beside it (apps/CMakeLists.txt)
# and puts the C++ runtime DLLs beside the programs (below); a static Qt needs nothing beside it.
#
# Elsewhere: bin/ for the programs and share/talo-canfd-bridge/ (the resource root of an
# installed program) for the driver folders.

# The version the programs report (--version) names the package.
set(TALO_VERSION ${PROJECT_VERSION})

if(WIN32)
    set(TALO_INSTALL_BINDIR .)
    set(TALO_INSTALL_DATADIR .)
else()
    include(GNUInstallDirs)
    set(TALO_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
    set(TALO_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/talo-canfd-bridge)
endif()

# The driver folders with their notes; Windows text files: UTF-8 with a byte-order mark (so that
# Notepad of every Windows version reads the Chinese right) and CRLF line ends.
set(package_text ${CMAKE_BINARY_DIR}/package-text)
foreach(note README.txt ZLG_lib/zlgcan_x64/README.txt CX_V1.21/x64/README.txt)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/${note}
                   ${package_text}/${note} @ONLY NEWLINE_STYLE CRLF)
endforeach()
install(DIRECTORY ${package_text}/ZLG_lib ${package_text}/CX_V1.21
        DESTINATION ${TALO_INSTALL_DATADIR})
if(WIN32)
    install(FILES ${package_text}/README.txt DESTINATION ${TALO_INSTALL_BINDIR})
endif()

# MSVC: the programs use the C and C++ runtime DLLs (/MD), as Qt's MSVC kit does: a program
# built /MT cannot link Qt's /MD libraries. The install step puts the runtime DLLs (vcruntime140,
# vcruntime140_1, msvcp140...) beside the programs, so that the folder starts on a machine without
# the Visual C++ redistributable; the universal C runtime is part of Windows 10 and later. A build
# with a static runtime (CMAKE_MSVC_RUNTIME_LIBRARY without "DLL", with a Qt built /MT) needs none.
if(MSVC AND (NOT CMAKE_MSVC_RUNTIME_LIBRARY OR CMAKE_MSVC_RUNTIME_LIBRARY MATCHES "DLL"))
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${TALO_INSTALL_BINDIR})
    include(InstallRequiredSystemLibraries)
endif()

set(CPACK_PACKAGE_NAME talo-canfd-bridge)
set(CPACK_PACKAGE_VENDOR TALO)
set(CPACK_PACKAGE_VERSION ${TALO_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TALO CANFD/UDP 桥接 (bridge between CAN FD and UDP)")
set(CPACK_GENERATOR ZIP)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(package_system win64)
elseif(WIN32)
    set(package_system win32)
else()
    set(package_system ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${TALO_VERSION}-${package_system})
# One folder of that name inside the archive, so that unpacking makes no mess.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
