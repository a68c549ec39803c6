// The window's run: the worker it starts, and the entries the worker queues, which the window
// drains every 100 ms.
#include <optional>
#include <utility>
#include <variant>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "gui/bus_status_strip.hpp"
#include "gui/main_window.hpp"
#include "gui/recording_controls.hpp"
#include "gui/run_texts.hpp"
#include "gui/saved_settings.hpp"
#include "platform/process_info.hpp"

namespace talo {

bool CanfdBridgeGui::worker_running() const {
    return worker_ && worker_->running();
}

// A worker queues its "stopped" entry before its thread counts as ended, so a worker that no
// longer runs has all its entries queued. Handling them before a new start keeps each "stopped"
// with the worker it belongs to: one run at a time, and the new worker is never mistaken for
// the old one's end.
void CanfdBridgeGui::settle_ended_worker() {
    if (worker_ && !worker_->running()) {
        drain_messages();
    }
}

void CanfdBridgeGui::poll_messages() {
    if (ended_) {
        return;
    }
    drain_messages();
    if (closing_ && !worker_running()) {
        end_window();
        return;
    }
    poll_timer_.start(POLL_INTERVAL_MS);
}

void CanfdBridgeGui::drain_messages() {
    while (auto entry = messages_->try_get()) {
        std::visit([this](const auto& message) { handle(message); }, *entry);
    }
}

void CanfdBridgeGui::handle(const LogEntry& entry) {
    append_log(QString::fromStdString(entry.text));
}

void CanfdBridgeGui::handle(const StatusEntry& entry) {
    bus_strip_->show_status(entry.status);
    run_facts_.status = entry.status;
}

void CanfdBridgeGui::handle(const PhaseEntry& entry) {
    bus_strip_->show_phase(entry.phase);
    // A run being stopped keeps "正在停止..." until its end, which sets the final status.
    if (worker_ && !stopping_) {
        set_status(phase_status(entry.phase));
    }
}

void CanfdBridgeGui::handle(const HintEntry& entry) {
    run_hint_ = QString::fromStdString(entry.text);  // the run has logged it already
}

void CanfdBridgeGui::handle(const ErrorEntry& entry) {
    show_run_error(QString::fromStdString(entry.text));
}

void CanfdBridgeGui::handle(const StoppedEntry& entry) {
    run_facts_.running.reset();
    handle_worker_stopped(entry.exit_code);
}

void CanfdBridgeGui::handle(const AdapterEntry& entry) {
    run_facts_.running = entry.capabilities;
}

void CanfdBridgeGui::start_worker(const FormRun& run) {
    // a start supersedes a restart that is still armed: one worker at a time
    restart_timer_.stop();
    restart_run_.reset();

    UdpBridgeConfig config = run.config;
    save_form_settings(run.settings);
    recording_ = recording_controls_->next_recording_path(QDateTime::currentDateTime());
    if (recording_) {
        config.record_path = platform::path_from_utf8(recording_->toStdString());
    }
    worker_ = hooks_.make_worker(config, messages_);
    worker_->start();
    stopping_ = false;
    set_status(running_status(config.module_id));
    append_log(starting_line(config));
    if (recording_) {
        append_log(QStringLiteral("录制通信：写入 ") + QDir::toNativeSeparators(*recording_));
    }
    update_buttons();
}

void CanfdBridgeGui::handle_worker_stopped(int exit_code) {
    worker_.reset();
    stopping_ = false;
    run_hint_.reset();
    bus_strip_->show_idle();
    set_status(ended_status(exit_code));
    append_log(ended_line(exit_code));
    // A recording that could not be written has said so in the log already.
    if (auto recorded = std::exchange(recording_, std::nullopt);
        recorded && QFileInfo::exists(*recorded)) {
        append_log(QStringLiteral("录制文件：") + QDir::toNativeSeparators(*recorded));
        recording_controls_->recording_ended(*recorded);
    }
    auto next = std::exchange(pending_run_, std::nullopt);
    if (next && !closing_) {
        restart_run_ = std::move(next);
        restart_timer_.start(RESTART_DELAY_MS);
    }
    update_buttons();
}

void CanfdBridgeGui::start_armed_restart() {
    if (!restart_run_) {
        return;
    }
    const FormRun run = *std::exchange(restart_run_, std::nullopt);
    start_worker(run);
}

}  // namespace talo
