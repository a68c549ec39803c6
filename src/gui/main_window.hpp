#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QTimer>
#include <QWidget>

#include "bridge/bridge_config.hpp"
#include "frontend/bridge_worker.hpp"
#include "frontend/settings.hpp"
#include "gui/report_export.hpp"
#include "gui/window_hooks.hpp"

class QLabel;

namespace talo {

class BusStatusStrip;
class LogView;
class RecordingControls;
class RunButtons;
class SettingsForm;
class VantorelHint;

// The program's window: the bridge settings, the run buttons, the hint for Vantorel's UDP
// settings, the bus status strip and the log. It runs at most one worker at a time and learns
// everything about a run from the worker's message queue, which it drains every 100 ms. It opens
// with the settings of the last run it started (saved_settings.hpp).
class CanfdBridgeGui : public QWidget {
    Q_OBJECT

public:
    explicit CanfdBridgeGui(WindowHooks hooks = {}, QWidget* parent = nullptr);
    ~CanfdBridgeGui() override;

    // Drains the message queue; re-arms itself for 100 ms until it ends the window.
    void poll_messages();
    // True once the window is gone for the user (hidden, timers stopped, `ended` emitted).
    bool has_ended() const { return ended_; }
    // The user's session is ending (Windows: WM_QUERYENDSESSION, then WM_ENDSESSION; see
    // window_session_end.hpp). A running bridge is asked to stop as by the stop button. Without
    // `wait` that is all, for the session may still go on. With `wait` nothing restarts, the
    // window waits that long at most for the worker to end, shows what it reported and ends.
    // True when no run is left.
    bool end_session(std::optional<std::chrono::milliseconds> wait);
    // Appends one line to the log, and to standard output where TALO_GUI_LOG_STDOUT asks so.
    void append_log(const QString& message);

signals:
    // The window is gone: the event loop may end.
    void ended();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int POLL_INTERVAL_MS = 100;  // how often the worker's queue is drained
    static constexpr int RESTART_DELAY_MS = 200;  // from a run's end to the start it was asked for

    void build_layout();
    // Closes the settings' rows up while the window is shorter than its parts need.
    void fit_settings_rows();
    void update_hint();
    void update_buttons();
    void set_status(const QString& text);
    // An error of a run: logged, in the status, and in a dialog where a hint came before it.
    void show_run_error(const QString& error);
    // "保存日志…": the lines the log holds now, to a file the user chooses.
    void save_log();
    // "导出诊断报告…": the report of the form's settings, to a file the user chooses. While a
    // run holds the box the report takes the run's adapter; otherwise it opens the box briefly.
    void export_diagnostic_report();

    // A validated form: the settings as typed and the run's configuration made from them.
    struct FormRun {
        BridgeSettings settings;
        UdpBridgeConfig config;
    };

    std::optional<FormRun> read_config_or_show_error();
    FormRun read_config() const;
    // Writes the report once the devices Windows reports have come.
    void finish_diagnostic_report(const FormRun& run, const QString& path,
                                  std::vector<std::string> windows_devices);

    void start_or_apply();
    void repair_current_id();
    void stop_current();
    // True when the window ends at once; false while a running worker is asked to stop first.
    bool on_close();

    bool worker_running() const;
    // Handles a worker whose thread has ended but whose entries are still queued.
    void settle_ended_worker();
    void drain_messages();
    // One entry from the worker's queue.
    void handle(const LogEntry& entry);
    void handle(const StatusEntry& entry);
    void handle(const PhaseEntry& entry);
    void handle(const HintEntry& entry);
    void handle(const ErrorEntry& entry);
    void handle(const StoppedEntry& entry);
    void handle(const AdapterEntry& entry);
    void start_worker(const FormRun& run);
    void handle_worker_stopped(int exit_code);
    void start_armed_restart();
    void end_window();

    WindowHooks hooks_;
    bool echo_log_to_stdout_;

    std::shared_ptr<MessageQueue> messages_ = std::make_shared<MessageQueue>();
    std::unique_ptr<BridgeWorker> worker_;
    std::optional<FormRun> pending_run_;
    std::optional<FormRun> restart_run_;  // held by the armed restart timer
    std::optional<QString> run_hint_;     // the current run's pairing hint, until its error
    std::optional<QString> recording_;    // the file the current run records into
    QString log_folder_;                  // where the last log was saved
    WindowRunFacts run_facts_;            // for the diagnostic report
    WindowsDeviceQuery device_query_;
    bool stopping_ = false;
    bool closing_ = false;
    bool ended_ = false;

    QTimer poll_timer_;
    QTimer restart_timer_;

    QLabel* status_label_ = nullptr;
    SettingsForm* form_ = nullptr;
    RunButtons* buttons_ = nullptr;
    VantorelHint* vantorel_hint_ = nullptr;
    BusStatusStrip* bus_strip_ = nullptr;
    RecordingControls* recording_controls_ = nullptr;
    LogView* log_ = nullptr;
};

}  // namespace talo
