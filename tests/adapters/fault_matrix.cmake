# The fault matrix: every driver call of the ZLG, Chuangxin and PCAN-Basic families made to fail
# on the virtual boxes, during the open and during a run, through whole bridge runs.
#
# A missing export needs a library without it: each variant below is the virtual box (or the
# virtual PCAN-Basic) linked once more with one function kept out of its exports, written to
# fault-matrix/<family>-without-<function>/ under the build tree with the vendor's file name.
# The adapters need the functions of the first lists and do without those of the optional ones.

set(talo_fault_dir ${CMAKE_BINARY_DIR}/tests/fault-matrix)

# talo_add_box_without(<target> <folder> <file name> <function> <objects or sources>...)
function(talo_add_box_without target folder file_name function)
    set(script ${talo_fault_dir}/${folder}.map)
    file(WRITE ${script} "{ global: *; local: ${function}; };\n")
    add_library(${target} SHARED ${ARGN})
    target_link_options(${target} PRIVATE -Wl,--version-script=${script})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${file_name}
        PREFIX ""
        SUFFIX ""
        NO_SONAME ON
        LIBRARY_OUTPUT_DIRECTORY ${talo_fault_dir}/${folder}
        LINK_DEPENDS ${script})
    add_dependencies(talo_fault_libraries ${target})
endfunction()

set(zlg_functions ZCAN_OpenDevice ZCAN_CloseDevice ZCAN_GetDeviceInf ZCAN_IsDeviceOnLine
    ZCAN_SetValue ZCAN_InitCAN ZCAN_StartCAN ZCAN_ResetCAN ZCAN_ClearBuffer ZCAN_TransmitFD
    ZCAN_ReceiveFD)
set(zlg_optional ZCAN_ReadChannelErrInfo)
set(cx_functions ZCAN_OpenDevice ZCAN_CloseDevice ZCAN_GetDeviceInf ZCAN_IsDeviceOnLine
    ZCAN_SetAbitBaud ZCAN_SetDbitBaud ZCAN_SetCANFDStandard ZCAN_SetResistanceEnable
    ZCAN_InitCAN ZCAN_StartCAN ZCAN_ResetCAN ZCAN_ClearBuffer ZCAN_TransmitFD ZCAN_ReceiveFD)
set(cx_optional ZCAN_ReadChannelErrInfo)
set(pcan_functions CAN_InitializeFD CAN_Uninitialize CAN_ReadFD CAN_WriteFD CAN_FilterMessages
    CAN_GetValue CAN_SetValue CAN_GetErrorText)
set(pcan_optional CAN_GetStatus)

# Only where the linker takes version scripts (GNU ld, lld).
if(NOT WIN32 AND NOT APPLE)
    add_custom_target(talo_fault_libraries)

    # The virtual PCAN-Basic's own sources, as its library lists them, compiled once for all its
    # variants.
    set(pcan_sim ${PROJECT_SOURCE_DIR}/sim/pcan)
    get_target_property(pcan_sources talo_sim_pcan SOURCES)
    list(TRANSFORM pcan_sources REPLACE "^([^/].*)$" "${pcan_sim}/\\1")
    add_library(talo_fault_pcan_objects OBJECT ${pcan_sources})
    target_include_directories(talo_fault_pcan_objects PRIVATE ${pcan_sim} ${pcan_sim}/src
        ${PROJECT_SOURCE_DIR}/sim/src)
    target_link_libraries(talo_fault_pcan_objects PRIVATE talo_sim_model)
    set_target_properties(talo_fault_pcan_objects PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)

    foreach(function IN LISTS zlg_functions zlg_optional)
        talo_add_box_without(talo_fault_zlg_${function} zlg-without-${function} zlgcan.dll
            ${function} ${PROJECT_SOURCE_DIR}/sim/src/vendor_zlg.cpp)
        target_link_libraries(talo_fault_zlg_${function} PRIVATE talo_sim_box)
    endforeach()
    foreach(function IN LISTS cx_functions cx_optional)
        talo_add_box_without(talo_fault_cx_${function} cx-without-${function} ControlCANFD.dll
            ${function} ${PROJECT_SOURCE_DIR}/sim/src/vendor_cx.cpp)
        target_link_libraries(talo_fault_cx_${function} PRIVATE talo_sim_box)
    endforeach()
    foreach(function IN LISTS pcan_functions pcan_optional)
        talo_add_box_without(talo_fault_pcan_${function} pcan-without-${function}
            libpcanbasic.so ${function} $<TARGET_OBJECTS:talo_fault_pcan_objects>
            $<TARGET_OBJECTS:talo_sim_model>)
        target_link_libraries(talo_fault_pcan_${function} PRIVATE Threads::Threads)
    endforeach()

    list(JOIN zlg_functions "," zlg_list)
    list(JOIN cx_functions "," cx_list)
    list(JOIN pcan_functions "," pcan_list)
    list(JOIN zlg_optional "," zlg_optional_list)
    list(JOIN cx_optional "," cx_optional_list)
    list(JOIN pcan_optional "," pcan_optional_list)
    foreach(family zcan pcan)
        talo_add_test(fault_matrix_${family}_test run_probe.cpp adapter_test_support.cpp
            fault_matrix_${family}_test.cpp)
        # The runs take the window's settings and describe their errors as the front end does.
        target_link_libraries(fault_matrix_${family}_test PRIVATE talo_frontend)
        add_dependencies(fault_matrix_${family}_test talo_sim_zlg talo_sim_cx talo_sim_pcan
            talo_fault_libraries)
        target_include_directories(fault_matrix_${family}_test PRIVATE ${PROJECT_SOURCE_DIR})
        target_compile_definitions(fault_matrix_${family}_test PRIVATE
            TALO_SIM_ZLG_DIR="$<TARGET_FILE_DIR:talo_sim_zlg>"
            TALO_SIM_CX_DIR="$<TARGET_FILE_DIR:talo_sim_cx>"
            TALO_SIM_PCAN_FILE="$<TARGET_FILE:talo_sim_pcan>"
            TALO_FAULT_DIR="${talo_fault_dir}"
            TALO_ZLG_FUNCTIONS="${zlg_list}"
            TALO_CX_FUNCTIONS="${cx_list}"
            TALO_PCAN_FUNCTIONS="${pcan_list}"
            TALO_ZLG_OPTIONAL="${zlg_optional_list}"
            TALO_CX_OPTIONAL="${cx_optional_list}"
            TALO_PCAN_OPTIONAL="${pcan_optional_list}")
    endforeach()
endif()
