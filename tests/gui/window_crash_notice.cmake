# The window's log names the dump of a crash as it opens, once: a dump in the crash folder
# (moved with XDG_STATE_HOME), then two starts of the window program on the offscreen platform,
# each ended by its first drawn frame, with the log echoed on standard output.
#   cmake -DPROGRAM=<talo-canfd-bridge> -DWORK=<empty folder> -P window_crash_notice.cmake
file(REMOVE_RECURSE ${WORK})
set(crashes ${WORK}/state/TALO/talo-canfd-bridge/crashes)
set(dump ${crashes}/talo-canfd-bridge-20261231-120000-42.dmp)
file(WRITE ${dump} "MDMP")
set(ENV{XDG_STATE_HOME} ${WORK}/state)
set(ENV{XDG_CONFIG_HOME} ${WORK}/config)
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{TALO_GUI_LOG_STDOUT} 1)
set(ENV{TALO_GUI_REPORT_STARTUP} 1)
set(notice "上次运行异常结束，诊断文件：${dump}；模组可能仍在 CANFD 调试通道，启动并配对后停止即可切回 USB")

foreach(start first second)
    execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
                    TIMEOUT 60)
    if(NOT code EQUAL 0 OR NOT out MATCHES "首帧绘制")
        message(FATAL_ERROR "the ${start} start failed (${code}):\n${out}\n${err}")
    endif()
    string(FIND "${out}" "${notice}" at)
    if(start STREQUAL "first" AND at EQUAL -1)
        message(FATAL_ERROR "the first start's log does not name the dump:\n${out}")
    elseif(start STREQUAL "second" AND NOT at EQUAL -1)
        message(FATAL_ERROR "the second start named the dump again:\n${out}")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
