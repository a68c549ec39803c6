/*
 * Meets the window_main interface without Qt: the version line goes unused.
 */
#include <cstdio>

#include "gui/window_main.hpp"
#include "platform/console_output.hpp"

namespace talo {

int window_main(const std::string&) {
    platform::write_line(stderr, "错误: 当前运行环境未安装 GUI 工具包，无法打开图形界面。");
    return 1;
}

}  // namespace talo
