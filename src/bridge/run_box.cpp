#include "bridge/run_box.hpp"

#include <exception>
#include <string>
#include <utility>

namespace talo::detail {

RunBox::RunBox(std::unique_ptr<CanFdAdapterLike> created, const UdpBridgeConfig& config)
    : config_(config), created_(std::move(created)), adapter_(created_.get()) {
    // The recording sees the debug channel from the first handshake to the last.
    if (config.record_path) {
        recorder_ = std::make_unique<TrafficRecorder>(*config.record_path, config);
        recording_ = std::make_unique<RecordingAdapter>(*created_, *recorder_, config);
        adapter_ = recording_.get();
    }
}

RunBox::~RunBox() {
    close_keeping_failure();
}

void RunBox::open() {
    adapter_->open(config_.bus);
    open_ = true;
    if (auto note = adapter_->open_note()) {
        log(config_, *note);
    }
    if (const auto* adapter = dynamic_cast<const CanFdAdapter*>(created_.get())) {
        report(config_, AdapterOpened{adapter->get_capabilities()});
    }
}

void RunBox::close() {
    if (std::exchange(open_, false)) {
        adapter_->close();
    }
}

void RunBox::close_keeping_failure() {
    if (!std::exchange(open_, false)) {
        return;
    }
    try {
        adapter_->close();
    } catch (const std::exception& error) {
        log(config_, std::string("关闭适配器失败: ") + error.what());
    } catch (...) {
        log(config_, "关闭适配器失败");
    }
}

}  // namespace talo::detail
