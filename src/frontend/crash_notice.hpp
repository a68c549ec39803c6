#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace talo {

// The line that names the dump of a crash: "上次运行异常结束，诊断文件：{path}；模组可能仍在 CANFD
// 调试通道，启动并配对后停止即可切回 USB".
std::string crash_notice_line(const std::filesystem::path& dump);

// The line for the newest dump in the crash folder (platform/crash_dump.hpp) that no start of
// either program has named yet, which counts as named from now on; absent when there is none.
std::optional<std::string> take_crash_notice();

}  // namespace talo
