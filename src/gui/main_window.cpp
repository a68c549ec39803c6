#include "gui/main_window.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QVBoxLayout>

#include "bridge/bridge_run.hpp"
#include "frontend/bitrate_options.hpp"
#include "frontend/settings.hpp"
#include "gui/form_input.hpp"
#include "gui/module_id_control.hpp"
#include "gui/saved_settings.hpp"
#include "gui/window_size.hpp"
#include "platform/console_output.hpp"
#include "platform/process_info.hpp"

namespace talo {

namespace {

constexpr int kPollIntervalMs = 100;
constexpr int kRestartDelayMs = 200;
constexpr int kLogLines = 14;

// ---- the window's texts ----------------------------------------------------------------------

const QString kTitle = QStringLiteral("TALO CANFD/UDP 桥接");
const QString kStartText = QStringLiteral("启动并配对");
const QString kApplyText = QStringLiteral("应用配置并重新配对");
const QString kWaitText = QStringLiteral("等待停止...");
const QString kStoppedStatus = QStringLiteral("已停止");
const QString kWaitingForBoxStatus = QStringLiteral("等待 CAN 盒恢复…");
const QString kDefaultBindPort = QString::number(DEFAULT_UDP_BIND_PORT);
const QString kDefaultPeerPort = QString::number(DEFAULT_UDP_PEER_PORT);

QString q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString number(std::int64_t value) {
    return QString::number(value);
}

QString hint_text(const QString& bind_port_text, const QString& peer_port_text) {
    const QString peer = peer_port_text.trimmed();
    const QString bind = bind_port_text.trimmed();
    return QStringLiteral("IP 地址：127.0.0.1    本地端口：%1    对方端口：%2")
        .arg(peer.isEmpty() ? kDefaultPeerPort : peer, bind.isEmpty() ? kDefaultBindPort : bind);
}

QString starting_line(const UdpBridgeConfig& config) {
    return QStringLiteral("启动桥接：设备=%1 通道=%2 ID=%3 UDP=127.0.0.1:%4->%5")
        .arg(q(config.bus.adapter), q(config.bus.channel), number(config.module_id),
             number(config.udp_bind_port), number(config.udp_peer_port.value_or(0)));
}

QString running_status(std::int64_t module_id) {
    return QStringLiteral("运行中：ID %1").arg(module_id);
}

QString ended_status(int exit_code) {
    if (exit_code == RELEASE_UNCONFIRMED_EXIT_CODE) {
        return QStringLiteral("已停止：模块仍在 CANFD 调试通道");
    }
    return exit_code == 0 ? kStoppedStatus : QStringLiteral("已停止，退出码 %1").arg(exit_code);
}

QString ended_line(int exit_code) {
    if (exit_code == RELEASE_UNCONFIRMED_EXIT_CODE) {
        return QStringLiteral(
            "桥接已停止，但模块未确认切回 USB，仍在 CANFD 调试通道；"
            "请重新启动桥接并停止，或给模块重新上电。");
    }
    return exit_code == 0 ? QStringLiteral("桥接已停止。")
                          : QStringLiteral("桥接已退出，退出码 %1。").arg(exit_code);
}

QString channel_label(std::int64_t index) {
    return QStringLiteral("通道 %1").arg(index);
}

// ---- reading the choices ---------------------------------------------------------------------

std::string selected_adapter_key(const QString& choice) {
    QStringList labels;
    for (const auto& option : ADAPTER_OPTIONS) {
        if (choice == q(option.label)) {
            return std::string(option.key);
        }
        labels << q(option.label);
    }
    throw std::invalid_argument(QStringLiteral("请选择 CANFD 设备类型：%1")
                                    .arg(labels.join(QStringLiteral(", ")))
                                    .toStdString());
}

std::int64_t selected_channel_index(const QString& choice) {
    return choice.endsWith(QLatin1Char('1')) ? 1 : 0;
}

const BitrateOption& selected_bitrate(const QString& choice) {
    return bitrate_option(choice.toStdString());
}

// ---- appearance ------------------------------------------------------------------------------

QFont heading_font(int points) {
    return QFont(QStringLiteral("Microsoft YaHei UI"), points, QFont::Bold);
}

QFont log_font() {
    QFont font(QStringLiteral("Consolas"), 9);
    font.setStyleHint(QFont::Monospace);  // where Consolas is missing, another fixed-width font
    return font;
}

// The log area asks for 14 lines of its font at first; the window's size decides the rest.
class LogView : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

    QSize sizeHint() const override {
        QSize hint = QPlainTextEdit::sizeHint();
        hint.setHeight(kLogLines * fontMetrics().lineSpacing() +
                       2 * static_cast<int>(document()->documentMargin()) + 2 * frameWidth());
        return hint;
    }
};

QPushButton* button(const QString& text, int padding_x, QWidget* parent) {
    auto* result = new QPushButton(text, parent);
    result->setStyleSheet(QStringLiteral("padding: 6px %1px;").arg(padding_x));
    return result;
}

QLabel* setting_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setContentsMargins(0, 0, 8, 0);
    return label;
}

// A field of the settings grid: stretching, with `space_right` pixels after it.
void add_field(QGridLayout* grid, int row, int column, QWidget* field, int space_right) {
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(0, 0, space_right, 0);
    cell->addWidget(field, 1);
    grid->addLayout(cell, row, column);
}

QComboBox* choice(const QStringList& items, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->addItems(items);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return combo;
}

}  // namespace

CanfdBridgeGui::CanfdBridgeGui(WindowHooks hooks, QWidget* parent)
    : QWidget(parent),
      hooks_(std::move(hooks)),
      echo_log_to_stdout_(platform::environment_variable("TALO_GUI_LOG_STDOUT") == "1") {
    if (!hooks_.make_worker) {
        hooks_.make_worker = [](const UdpBridgeConfig& config,
                                std::shared_ptr<MessageQueue> messages) {
            return std::make_unique<BridgeWorker>(config, std::move(messages));
        };
    }
    if (!hooks_.show_error) {
        hooks_.show_error = [this](const QString& title, const QString& text) {
            QMessageBox::critical(this, title, text);
        };
    }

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
    show_settings(load_form_settings());
    update_hint();
    update_buttons();

    append_log(QStringLiteral("界面已打开。选择设备、通道和模组 ID 后点击“启动并配对”。"));

    poll_timer_.setSingleShot(true);
    connect(&poll_timer_, &QTimer::timeout, this, &CanfdBridgeGui::poll_messages);
    restart_timer_.setSingleShot(true);
    connect(&restart_timer_, &QTimer::timeout, this, &CanfdBridgeGui::start_armed_restart);
    poll_timer_.start(kPollIntervalMs);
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
    status_label_ = new QLabel(kStoppedStatus, this);
    status_label_->setObjectName(QStringLiteral("status"));
    status_label_->setFont(heading_font(10));
    header->addWidget(title, 1);
    header->addWidget(status_label_);
    rows->addLayout(header);
    rows->addSpacing(14);

    // 1: settings
    auto* settings_box = new QGroupBox(QStringLiteral("桥接配置"), this);
    auto* grid = new QGridLayout(settings_box);
    grid->setContentsMargins(12, 10 + 5, 12, 10 + 5);  // the box's padding and the rows' 5 px
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(5 + 5);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    QStringList adapter_labels;
    for (const auto& option : ADAPTER_OPTIONS) {
        adapter_labels << q(option.label);
    }
    QStringList bitrate_labels;
    for (const auto& option : BITRATE_OPTIONS) {
        bitrate_labels << q(option.label);
    }
    adapter_choice_ = choice(adapter_labels, settings_box);
    adapter_choice_->setObjectName(QStringLiteral("adapter"));
    channel_choice_ = choice({channel_label(0), channel_label(1)}, settings_box);
    channel_choice_->setObjectName(QStringLiteral("channel"));
    channel_choice_->setMinimumContentsLength(10);
    channel_choice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    bitrate_choice_ = choice(bitrate_labels, settings_box);
    bitrate_choice_->setObjectName(QStringLiteral("bitrate"));
    module_id_ = new ModuleIdControl(settings_box);
    module_id_->setObjectName(QStringLiteral("module_id"));
    module_id_->set_text(QStringLiteral("1"));
    bind_port_ = new QLineEdit(kDefaultBindPort, settings_box);
    bind_port_->setObjectName(QStringLiteral("bind_port"));
    peer_port_ = new QLineEdit(kDefaultPeerPort, settings_box);
    peer_port_->setObjectName(QStringLiteral("peer_port"));
    reconnect_ = new QCheckBox(QStringLiteral("断开后自动重连"), settings_box);
    reconnect_->setObjectName(QStringLiteral("reconnect"));
    reconnect_->setChecked(BridgeSettings{}.reconnect);

    grid->addWidget(setting_label(QStringLiteral("CANFD 设备"), settings_box), 0, 0);
    add_field(grid, 0, 1, adapter_choice_, 16);
    grid->addWidget(setting_label(QStringLiteral("CANFD 通道"), settings_box), 0, 2);
    add_field(grid, 0, 3, channel_choice_, 0);
    grid->addWidget(setting_label(QStringLiteral("CANFD 速率"), settings_box), 1, 0);
    add_field(grid, 1, 1, bitrate_choice_, 16);
    grid->addWidget(setting_label(QStringLiteral("模组 ID"), settings_box), 1, 2);
    add_field(grid, 1, 3, module_id_, 0);
    grid->addWidget(setting_label(QStringLiteral("桥接转发端口"), settings_box), 2, 0);
    add_field(grid, 2, 1, bind_port_, 16);
    grid->addWidget(setting_label(QStringLiteral("Vantorel 接收端口"), settings_box), 2, 2);
    add_field(grid, 2, 3, peer_port_, 0);
    grid->addWidget(reconnect_, 3, 0, 1, 4, Qt::AlignLeft | Qt::AlignVCenter);
    rows->addWidget(settings_box);
    rows->addSpacing(8 + 4);

    // 2: run buttons
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    start_button_ = button(kStartText, 12, this);
    start_button_->setObjectName(QStringLiteral("start"));
    repair_button_ = button(QStringLiteral("重新配对当前 ID"), 10, this);
    repair_button_->setObjectName(QStringLiteral("repair"));
    stop_button_ = button(QStringLiteral("停止并切回 USB"), 10, this);
    stop_button_->setObjectName(QStringLiteral("stop"));
    clear_button_ = button(QStringLiteral("清空日志"), 10, this);
    clear_button_->setObjectName(QStringLiteral("clear_log"));
    for (auto* each : {start_button_, repair_button_, stop_button_, clear_button_}) {
        buttons->addWidget(each);
    }
    buttons->addStretch(1);
    rows->addLayout(buttons);
    rows->addSpacing(8);

    // 3: what to type into Vantorel
    auto* hint_box = new QGroupBox(QStringLiteral("Vantorel UDP 填写"), this);
    auto* hint_layout = new QVBoxLayout(hint_box);
    hint_layout->setContentsMargins(12, 10, 12, 10);
    hint_label_ = new QLabel(hint_box);
    hint_label_->setObjectName(QStringLiteral("hint"));
    hint_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    hint_layout->addWidget(hint_label_);
    rows->addWidget(hint_box);
    rows->addSpacing(8);

    // 4: the log
    auto* log_box = new QGroupBox(QStringLiteral("运行日志"), this);
    auto* log_layout = new QVBoxLayout(log_box);
    log_layout->setContentsMargins(8, 8, 8, 8);
    log_ = new LogView(log_box);
    log_->setObjectName(QStringLiteral("log"));
    log_->setFont(log_font());
    log_->setFrameShape(QFrame::NoFrame);
    log_->setReadOnly(true);
    // The text ends with a line break, so the last block is always the empty one after it.
    log_->setMaximumBlockCount(LOG_MAX_LINES + 1);
    log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    log_layout->addWidget(log_);
    rows->addWidget(log_box, 1);

    // The switch comes last in the tab order, after the run buttons: the keys that lead from the
    // first field through the ports to the start button stay the same.
    setTabOrder(clear_button_, reconnect_);

    connect(start_button_, &QPushButton::clicked, this, &CanfdBridgeGui::start_or_apply);
    connect(repair_button_, &QPushButton::clicked, this, &CanfdBridgeGui::repair_current_id);
    connect(stop_button_, &QPushButton::clicked, this, &CanfdBridgeGui::stop_current);
    connect(clear_button_, &QPushButton::clicked, this, &CanfdBridgeGui::clear_log);
    connect(module_id_->minus_button(), &QPushButton::clicked, this,
            [this] { step_module_id(-1); });
    connect(module_id_->plus_button(), &QPushButton::clicked, this, [this] { step_module_id(+1); });
    connect(bind_port_, &QLineEdit::textChanged, this, &CanfdBridgeGui::update_hint);
    connect(peer_port_, &QLineEdit::textChanged, this, &CanfdBridgeGui::update_hint);
}

void CanfdBridgeGui::update_hint() {
    hint_label_->setText(hint_text(bind_port_->text(), peer_port_->text()));
}

void CanfdBridgeGui::update_buttons() {
    const bool running = worker_running();
    start_button_->setEnabled(!stopping_);
    start_button_->setText(stopping_ ? kWaitText : running ? kApplyText : kStartText);
    repair_button_->setEnabled(!stopping_);
    stop_button_->setEnabled(!stopping_ && running);
}

void CanfdBridgeGui::set_status(const QString& text) {
    status_label_->setText(text);
}

void CanfdBridgeGui::follow_reconnect_line(const std::string& line) {
    // A run being stopped keeps "正在停止..." until its end, which sets the final status.
    if (!worker_ || stopping_) {
        return;
    }
    if (line == RECONNECT_WAITING_LINE) {
        set_status(kWaitingForBoxStatus);
    } else if (line.starts_with(RECONNECT_RESUMED_PREFIX)) {
        set_status(running_status(worker_->config().module_id));
    }
}

void CanfdBridgeGui::append_log(const QString& message) {
    const QString line = QStringLiteral("[%1] %2").arg(
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), message);
    QTextDocument* document = log_->document();
    QScrollBar* bar = log_->verticalScrollBar();
    const bool follow = bar->value() == bar->maximum();
    const int top = bar->value();
    // Once the log is full the new line pushes lines off the top; a reader who scrolled up keeps
    // their place only if the view moves up by as many rows as those lines took.
    int dropped_rows = 0;
    if (!follow) {
        int dropping = document->blockCount() + static_cast<int>(line.count(QLatin1Char('\n'))) +
                       1 - document->maximumBlockCount();
        for (QTextBlock block = document->firstBlock(); dropping > 0 && block.isValid();
             block = block.next(), --dropping) {
            dropped_rows += block.lineCount();
        }
    }
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(line + QLatin1Char('\n'));
    if (follow) {
        bar->setValue(bar->maximum());
    } else if (dropped_rows > 0) {
        bar->setValue(std::max(0, top - dropped_rows));
    }
    if (echo_log_to_stdout_) {
        platform::write_line(stdout, line.toStdString());
    }
}

void CanfdBridgeGui::clear_log() {
    log_->clear();
}

void CanfdBridgeGui::show_settings(const BridgeSettings& settings) {
    for (const auto& option : ADAPTER_OPTIONS) {
        if (option.key == settings.adapter) {
            adapter_choice_->setCurrentText(q(option.label));
        }
    }
    channel_choice_->setCurrentText(channel_label(settings.channel_index));
    for (const auto& option : BITRATE_OPTIONS) {
        if (option.nominal_bitrate == settings.nominal_bitrate &&
            option.data_bitrate == settings.data_bitrate) {
            bitrate_choice_->setCurrentText(q(option.label));
        }
    }
    module_id_->set_text(number(settings.module_id));
    bind_port_->setText(number(settings.udp_bind_port));
    peer_port_->setText(number(settings.udp_peer_port));
    reconnect_->setChecked(settings.reconnect);
}

CanfdBridgeGui::FormRun CanfdBridgeGui::read_config() const {
    BridgeSettings settings;
    settings.adapter = selected_adapter_key(adapter_choice_->currentText());
    settings.channel_index = selected_channel_index(channel_choice_->currentText());
    const BitrateOption& bitrate = selected_bitrate(bitrate_choice_->currentText());
    settings.nominal_bitrate = bitrate.nominal_bitrate;
    settings.data_bitrate = bitrate.data_bitrate;
    settings.module_id = read_int("模组 ID", module_id_->text(), 1, 127);
    settings.udp_bind_port = read_int("桥接转发端口", bind_port_->text(), 1, 65535);
    settings.udp_peer_port = read_int("Vantorel 接收端口", peer_port_->text(), 1, 65535);
    settings.reconnect = reconnect_->isChecked();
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
    auto run = read_config_or_show_error();
    if (!run) {
        return;
    }
    settle_ended_worker();
    if (worker_running()) {
        pending_run_ = std::move(run);
        append_log(QStringLiteral("正在停止当前桥接，随后按当前界面配置重新配对。"));
        stop_current();
        return;
    }
    start_worker(*run);
}

void CanfdBridgeGui::repair_current_id() {
    auto run = read_config_or_show_error();
    if (!run) {
        return;
    }
    settle_ended_worker();
    const QString module_id = number(run->config.module_id);
    if (worker_running()) {
        pending_run_ = std::move(run);
        append_log(QStringLiteral("正在重新配对模组 ID %1。").arg(module_id));
        stop_current();
        return;
    }
    append_log(QStringLiteral("当前未运行，直接配对模组 ID %1。").arg(module_id));
    start_worker(*run);
}

void CanfdBridgeGui::stop_current() {
    if (!worker_running()) {
        return;
    }
    stopping_ = true;
    worker_->stop();
    set_status(QStringLiteral("正在停止..."));
    append_log(QStringLiteral("已发送停止请求，等待桥接线程释放 CANFD 通道。"));
    update_buttons();
}

void CanfdBridgeGui::step_module_id(int delta) {
    module_id_->set_text(number(stepped_module_id(module_id_->text(), delta)));
}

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
    if (ended_ || on_close()) {
        event->accept();
    } else {
        event->ignore();
    }
}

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
    drain_messages();
    const bool over = !worker_running();
    end_window();
    return over;
}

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
    poll_timer_.start(kPollIntervalMs);
}

void CanfdBridgeGui::drain_messages() {
    while (auto entry = messages_->try_get()) {
        const auto* text = std::get_if<std::string>(&entry->payload);
        const auto* code = std::get_if<int>(&entry->payload);
        if (entry->kind == "log" && text != nullptr) {
            append_log(q(*text));
            follow_reconnect_line(*text);
        } else if (entry->kind == "error" && text != nullptr) {
            append_log(QStringLiteral("错误：") + q(*text));
            set_status(QStringLiteral("运行失败"));
        } else if (entry->kind == "stopped" && code != nullptr) {
            handle_worker_stopped(*code);
        }
    }
}

void CanfdBridgeGui::start_worker(const FormRun& run) {
    // a start supersedes a restart that is still armed: one worker at a time
    restart_timer_.stop();
    restart_run_.reset();

    const UdpBridgeConfig& config = run.config;
    save_form_settings(run.settings);
    worker_ = hooks_.make_worker(config, messages_);
    worker_->start();
    stopping_ = false;
    set_status(running_status(config.module_id));
    append_log(starting_line(config));
    update_buttons();
}

void CanfdBridgeGui::handle_worker_stopped(int exit_code) {
    worker_.reset();
    stopping_ = false;
    set_status(ended_status(exit_code));
    append_log(ended_line(exit_code));
    auto next = std::exchange(pending_run_, std::nullopt);
    update_buttons();
    if (next && !closing_) {
        restart_run_ = std::move(next);
        restart_timer_.start(kRestartDelayMs);
    }
}

void CanfdBridgeGui::start_armed_restart() {
    if (!restart_run_) {
        return;
    }
    const FormRun run = *std::exchange(restart_run_, std::nullopt);
    start_worker(run);
}

void CanfdBridgeGui::end_window() {
    if (ended_) {
        return;
    }
    ended_ = true;
    poll_timer_.stop();
    restart_timer_.stop();
    restart_run_.reset();
    hide();
    emit ended();
}

}  // namespace talo
