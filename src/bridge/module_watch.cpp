/*
 * Compares the frame count with that of the previous look, and logs once when it has stood still
 * too long and once when it moves again.
 */
#include "bridge/module_watch.hpp"

namespace talo::detail {

void ModuleWatch::look(const UdpBridgeConfig& config, std::uint64_t frames, bool bus_off,
                       Clock::time_point now) {
    if (frames != frames_) {
        frames_ = frames;
        frames_seen_at_ = now;
        flowed_ = true;
        if (quiet_) {
            quiet_ = false;
            log(config, "模组数据已恢复");
        }
        return;
    }
    if (flowed_ && !quiet_ && !bus_off && now - frames_seen_at_ >= MODULE_QUIET_AFTER) {
        quiet_ = true;
        log(config,
            "模组已 3 秒没有发来数据；如果模组重新上电过，它的调试通道已回到 USB，请重新配对");
    }
}

void ModuleWatch::restart(std::uint64_t frames, Clock::time_point now) {
    // quiet_ is kept, so a module already reported quiet is still announced when its frames
    // return.
    frames_ = frames;
    frames_seen_at_ = now;
}

}  // namespace talo::detail
