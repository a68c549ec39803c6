/*
 * Asks the platform layer for a crash dump not yet reported and words it as a one-line notice with
 * its path in UTF-8; without one there is no notice.
 */
#include "frontend/crash_notice.hpp"

#include "platform/crash_dump.hpp"
#include "platform/process_info.hpp"

namespace talo {

std::string crash_notice_line(const std::filesystem::path& dump) {
    return "上次运行异常结束，诊断文件：" + platform::path_to_utf8(dump) +
           "；模组可能仍在 CANFD 调试通道，启动并配对后停止即可切回 USB";
}

std::optional<std::string> take_crash_notice() {
    if (const auto dump = platform::take_unreported_crash_dump(platform::crash_dump_folder())) {
        return crash_notice_line(*dump);
    }
    return std::nullopt;
}

}  // namespace talo
