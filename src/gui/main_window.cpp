#include "gui/main_window.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "adapters/box_scan.hpp"
#include "frontend/settings.hpp"
#include "gui/bus_status_strip.hpp"
#include "gui/log_view.hpp"
#include "gui/recording_controls.hpp"
#include "gui/run_buttons.hpp"
#include "gui/run_texts.hpp"
#include "gui/saved_files.hpp"
#include "gui/saved_settings.hpp"
#include "gui/settings_form.hpp"
#include "gui/vantorel_hint.hpp"
#include "gui/window_size.hpp"
#include "platform/console_output.hpp"
#include "platform/process_info.hpp"

namespace talo {

namespace {

// ---- the window's texts ----------------------------------------------------------------------

const QString kTitle = QStringLiteral("TALO CANFD/UDP 桥接");
const QString kPairingFailedTitle = QStringLiteral("配对失败");
// A run that found no box of the serial it was given points to the scan.
const QString kMissingSerial = QStringLiteral("找不到序列号为");
const QString kScanPointer = QStringLiteral("请点击“查找 CAN 盒”查看已连接的 CAN 盒并重新选择。");

QFont heading_font(int points) {
    return QFont(QStringLiteral("Microsoft YaHei UI"), points, QFont::Bold);
}

}  // namespace

CanfdBridgeGui::CanfdBridgeGui(WindowHooks hooks, QWidget* parent)
    : QWidget(parent),
      hooks_(std::move(hooks)),
      echo_log_to_stdout_(platform::environment_variable("TALO_GUI_LOG_STDOUT") == "1") {
    fill_default_hooks(hooks_, this);

    setWindowTitle(kTitle);
    // A laptop at a large display scale has less room than the usual size: the window and its
    // frame always fit on the screen.
    const QScreen* shown_on = screen();
    const WindowSizes sizes = shown_on != nullptr
                                  ? fit_window_to_screen(shown_on->availableGeometry().size())
                                  : WindowSizes{WINDOW_PREFERRED_SIZE, WINDOW_MINIMUM_SIZE};
    resize(sizes.start);
    setMinimumSize(sizes.minimum);
    build_layout();
    form_->show_settings(load_form_settings());
    update_hint();
    update_buttons();

    append_log(QStringLiteral("界面已打开。选择设备、通道和模组 ID 后点击“启动并配对”。"));

    poll_timer_.setSingleShot(true);
    connect(&poll_timer_, &QTimer::timeout, this, &CanfdBridgeGui::poll_messages);
    restart_timer_.setSingleShot(true);
    connect(&restart_timer_, &QTimer::timeout, this, &CanfdBridgeGui::start_armed_restart);
    poll_timer_.start(POLL_INTERVAL_MS);
}

CanfdBridgeGui::~CanfdBridgeGui() = default;

void CanfdBridgeGui::build_layout() {
    // rows top to bottom; the log takes all extra height
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(0);

    // 0: header
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(kTitle, this);
    title->setFont(heading_font(16));
    status_label_ = new QLabel(ended_status(0), this);
    status_label_->setObjectName(QStringLiteral("status"));
    status_label_->setFont(heading_font(10));
    header->addWidget(title, 1);
    header->addWidget(status_label_);
    rows->addLayout(header);
    rows->addSpacing(14);

    // 1: settings, with the recording of the next start beside the switch "断开后自动重连"
    form_ = new SettingsForm(hooks_.scan_boxes, this);
    recording_controls_ = new RecordingControls(
        [this](const QString& suggested) {
            return hooks_.choose_save_path(WindowHooks::SaveDialog::recording, suggested);
        },
        form_);
    form_->add_option(recording_controls_);
    rows->addWidget(form_);
    rows->addSpacing(8 + 4);

    // 2: run buttons
    buttons_ = new RunButtons(this);
    rows->addWidget(buttons_);
    rows->addSpacing(8);

    // 3: what to type into Vantorel
    vantorel_hint_ = new VantorelHint(this);
    rows->addWidget(vantorel_hint_);
    rows->addSpacing(8);

    // 4: the bus at a glance
    bus_strip_ = new BusStatusStrip(this);
    rows->addWidget(bus_strip_);
    rows->addSpacing(8);

    // 5: the log
    auto* log_box = new QGroupBox(QStringLiteral("运行日志"), this);
    auto* log_layout = new QVBoxLayout(log_box);
    log_layout->setContentsMargins(8, 8, 8, 8);
    log_ = new LogView(log_box);
    log_->setObjectName(QStringLiteral("log"));
    log_layout->addWidget(log_);
    rows->addWidget(log_box, 1);

    // The switch comes after the run buttons, and the save and recording controls after it: the
    // keys that lead from the first field through the ports to the start button, and on to the
    // switch, stay the same.
    setTabOrder(buttons_->clear_button(), form_->reconnect_switch());
    setTabOrder(form_->reconnect_switch(), buttons_->save_log_button());
    setTabOrder(buttons_->save_log_button(), recording_controls_->record_switch());
    setTabOrder(recording_controls_->record_switch(), recording_controls_->open_folder_button());
    // The device row came later than all of these: its stops come last.
    setTabOrder(recording_controls_->open_folder_button(), form_->model_choice());
    setTabOrder(form_->model_choice(), form_->index_choice());
    setTabOrder(form_->index_choice(), form_->scan_button());
    // The report's button came last of all.
    setTabOrder(form_->scan_button(), buttons_->report_button());

    connect(buttons_, &RunButtons::start_clicked, this, &CanfdBridgeGui::start_or_apply);
    connect(buttons_, &RunButtons::repair_clicked, this, &CanfdBridgeGui::repair_current_id);
    connect(buttons_, &RunButtons::stop_clicked, this, &CanfdBridgeGui::stop_current);
    connect(buttons_, &RunButtons::clear_clicked, log_, &LogView::clear);
    connect(buttons_, &RunButtons::save_log_clicked, this, &CanfdBridgeGui::save_log);
    connect(buttons_, &RunButtons::report_clicked, this, &CanfdBridgeGui::export_diagnostic_report);
    connect(recording_controls_, &RecordingControls::open_folder, this,
            [this](const QString& folder) { hooks_.open_folder(folder); });
    connect(form_, &SettingsForm::ports_edited, this, &CanfdBridgeGui::update_hint);
    connect(form_, &SettingsForm::box_picked, this, [this](const FoundBox& box) {
        append_log(QStringLiteral("已选择 CAN 盒：") + QString::fromStdString(found_box_line(box)));
    });
}

// Passes the ports on as typed, before any validation, so the hint follows each edit even while a
// field holds no usable number.
void CanfdBridgeGui::update_hint() {
    vantorel_hint_->show_ports(form_->bind_port_text(), form_->peer_port_text());
}

void CanfdBridgeGui::update_buttons() {
    buttons_->show_run(worker_running(), stopping_);
    // A scan opens every box it tries: none while a run holds one, or is about to.
    form_->scan_button()->setEnabled(!worker_running() && !stopping_ && !restart_run_);
}

void CanfdBridgeGui::set_status(const QString& text) {
    status_label_->setText(text);
}

void CanfdBridgeGui::append_log(const QString& message) {
    // The view returns the line with its time stamp, so the echo on stdout carries the same text
    // as the log.
    const QString line = log_->append_entry(message);
    if (echo_log_to_stdout_) {
        platform::write_line(stdout, line.toStdString());
    }
}

void CanfdBridgeGui::show_run_error(const QString& error) {
    append_log(QStringLiteral("错误：") + error);
    if (error.contains(kMissingSerial)) {
        append_log(kScanPointer);
    }
    set_status(QStringLiteral("运行失败"));
    bus_strip_->show_idle();
    auto hint = std::exchange(run_hint_, std::nullopt);
    if (!hint) {
        return;
    }
    // Shown once the messages at hand are handled, so that the window behind the dialog shows
    // the run's end, and goes on following the queue while the dialog is open.
    QTimer::singleShot(0, this, [this, text = pairing_failure_text(error, *hint)] {
        if (!ended_ && !closing_) {
            hooks_.show_error(kPairingFailedTitle, text);
        }
    });
}

void CanfdBridgeGui::save_log() {
    // The first save suggests the documents folder, later ones the folder chosen last.
    if (log_folder_.isEmpty()) {
        log_folder_ = documents_folder();
    }
    const QString path = hooks_.choose_save_path(
        WindowHooks::SaveDialog::log,
        unused_file_path(log_folder_, log_file_name(QDateTime::currentDateTime())));
    if (path.isEmpty()) {
        return;
    }
    // Remembered before the write, so that a failed save still suggests the chosen folder next
    // time.
    log_folder_ = QFileInfo(path).absolutePath();
    // A returned value is the failure's text. What gets written is the view's present content,
    // without lines cleared or dropped off the top.
    if (const auto failure = write_log_file(path, log_->toPlainText())) {
        hooks_.show_error(QStringLiteral("保存日志失败"), *failure);
        return;
    }
    append_log(QStringLiteral("日志已保存到 ") + QDir::toNativeSeparators(path));
}

void CanfdBridgeGui::export_diagnostic_report() {
    if (device_query_.busy()) {
        return;
    }
    std::optional<FormRun> run = read_config_or_show_error();
    if (!run) {
        return;
    }
    if (log_folder_.isEmpty()) {
        log_folder_ = documents_folder();
    }
    const QString path = hooks_.choose_save_path(
        WindowHooks::SaveDialog::report,
        unused_file_path(log_folder_, report_file_name(QDateTime::currentDateTime())));
    if (path.isEmpty()) {
        return;
    }
    log_folder_ = QFileInfo(path).absolutePath();
    buttons_->report_button()->setEnabled(false);
    device_query_.start([this, run = std::move(*run), path](std::vector<std::string> devices) {
        buttons_->report_button()->setEnabled(true);
        if (!ended_) {
            finish_diagnostic_report(run, path, std::move(devices));
        }
    });
}

void CanfdBridgeGui::finish_diagnostic_report(const FormRun& run, const QString& path,
                                              std::vector<std::string> windows_devices) {
    ReportInput input{.program = "talo-canfd-bridge",
                      .version_line = hooks_.version_line.empty() ? std::string(PROGRAM_VERSION)
                                                                  : hooks_.version_line,
                      .settings = run.settings,
                      .config = run.config,
                      .running = worker_running() ? run_facts_.running : std::nullopt,
                      .status = run_facts_.status,
                      .windows_devices = std::move(windows_devices)};
    // A run that is up but has not opened its box yet holds it all the same: no second open.
    if (worker_running() && !input.running) {
        input.running = AdapterCapabilities{.driver_name = "（运行中，尚未打开 CAN 盒）"};
    }
    const QStringList lines = log_->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (const auto failure =
            export_report(path, std::move(input), lines, recording_controls_->folder())) {
        hooks_.show_error(QStringLiteral("导出诊断报告失败"), *failure);
        return;
    }
    append_log(QStringLiteral("诊断报告已保存到 ") + QDir::toNativeSeparators(path));
}

// Returns the settings together with the config built from them, so that start_worker saves
// exactly what it runs. Input that does not pass leaves as std::invalid_argument.
CanfdBridgeGui::FormRun CanfdBridgeGui::read_config() const {
    BridgeSettings settings = form_->read();
    UdpBridgeConfig config = build_bridge_config(settings);
    return {std::move(settings), std::move(config)};
}

std::optional<CanfdBridgeGui::FormRun> CanfdBridgeGui::read_config_or_show_error() {
    try {
        return read_config();
    } catch (const std::invalid_argument& error) {
        hooks_.show_error(QStringLiteral("配置错误"), QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

void CanfdBridgeGui::start_or_apply() {
    // Read before anything is stopped: a faulty form shows its error and leaves the current run
    // going.
    auto run = read_config_or_show_error();
    if (!run) {
        return;
    }
    settle_ended_worker();
    if (worker_running()) {
        // Parked before the stop, for handle_worker_stopped to pick up. A further request during
        // the stop replaces it, so the latest form wins.
        pending_run_ = std::move(run);
        append_log(QStringLiteral("正在停止当前桥接，随后按当前界面配置重新配对。"));
        stop_current();
        return;
    }
    start_worker(*run);
}

// Takes the module ID from the form, not from the running worker, and goes the same way as
// start_or_apply; the two differ in what they log.
void CanfdBridgeGui::repair_current_id() {
    auto run = read_config_or_show_error();
    if (!run) {
        return;
    }
    settle_ended_worker();
    const QString module_id = QString::number(run->config.module_id);
    if (worker_running()) {
        pending_run_ = std::move(run);
        append_log(QStringLiteral("正在重新配对模组 ID %1。").arg(module_id));
        stop_current();
        return;
    }
    append_log(QStringLiteral("当前未运行，直接配对模组 ID %1。").arg(module_id));
    start_worker(*run);
}

// Asks for the stop but keeps worker_, which handle_worker_stopped releases when the "stopped"
// entry arrives. It leaves pending_run_ alone, because start_or_apply and repair_current_id fill
// it just before calling here.
void CanfdBridgeGui::stop_current() {
    if (!worker_running()) {
        return;
    }
    // From here on follow_reconnect_line leaves the status label alone.
    stopping_ = true;
    worker_->stop();
    set_status(QStringLiteral("正在停止..."));
    append_log(QStringLiteral("已发送停止请求，等待桥接线程释放 CANFD 通道。"));
    update_buttons();
}

// False means "not yet": the window stays open until a poll finds the worker ended. Dropping the
// parked run keeps the stop from turning into a restart.
bool CanfdBridgeGui::on_close() {
    if (worker_running()) {
        closing_ = true;
        pending_run_.reset();
        stop_current();
        return false;
    }
    end_window();
    return true;
}

void CanfdBridgeGui::closeEvent(QCloseEvent* event) {
    // Once end_window has run, a further close event is accepted without going through on_close
    // again.
    if (ended_ || on_close()) {
        event->accept();
    } else {
        event->ignore();
    }
}

bool CanfdBridgeGui::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // a part that grew (the pairing's hint under the bus strip) may leave the window short
    if (event->type() == QEvent::LayoutRequest) {
        fit_settings_rows();
    }
    return handled;
}

void CanfdBridgeGui::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit_settings_rows();
}

// A window shorter than its parts need squeezes the settings first (the tallest part): their
// rows close up then, so that each field keeps the height of its text.
void CanfdBridgeGui::fit_settings_rows() {
    const int roomy_height = layout()->minimumSize().height() +
                             (form_->compact() ? SettingsForm::COMPACT_HEIGHT_SAVED : 0);
    if (const bool compact = height() < roomy_height; compact != form_->compact()) {
        form_->set_compact(compact);
    }
}

// Serves two steps. Without `wait` it requests the stop and tells at once whether the session
// could end now; with `wait` it gives the worker that long and then ends the window in either
// case, returning false if the worker is still running.
bool CanfdBridgeGui::end_session(std::optional<std::chrono::milliseconds> wait) {
    settle_ended_worker();
    if (worker_running() && !stopping_) {
        append_log(QStringLiteral("Windows 会话即将结束（注销或关机），正在停止桥接。"));
        stop_current();
    }
    if (!wait) {
        return !worker_running();
    }
    closing_ = true;  // nothing restarts after this run
    if (worker_) {
        worker_->wait_for_end(*wait);
    }
    // The wait holds up the event loop, so no poll could take the entries queued meanwhile; they
    // are handled here, the "stopped" one included.
    drain_messages();
    const bool over = !worker_running();
    end_window();
    return over;
}

void CanfdBridgeGui::end_window() {
    if (ended_) {
        return;
    }
    // Set before hide() and the signal, so that a slot of ended() that comes back here or closes
    // the window finds the work done, and ended() is emitted once.
    ended_ = true;
    poll_timer_.stop();
    restart_timer_.stop();
    restart_run_.reset();
    hide();
    emit ended();
}

}  // namespace talo
