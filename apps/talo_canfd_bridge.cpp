#include <cstdio>
#include <exception>
#include <string_view>

#include "gui/settings.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--self-check") {
            try {
                talo::run_self_check();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                return 1;
            }
            return 0;
        }
    }
    std::fputs("错误: 当前运行环境未安装 GUI 工具包，无法打开图形界面。\n", stderr);
    return 1;
}
