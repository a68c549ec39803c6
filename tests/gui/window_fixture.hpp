#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "gui/main_window.hpp"
#include "gui/module_id_control.hpp"

// QString in test failures as text.
void PrintTo(const QString& text, std::ostream* out);

namespace talo::gui_tests {

// Bridge runs in place of run_udp_bridge, scripted by the test.
class FakeBridge {
public:
    enum class Ending {
        on_stop,      // logs, waits for the stop request, logs again, returns 0
        ignore_stop,  // waits until the test releases it, returns 0
        error,        // throws AdapterOpenError at once
        exit_code_3,  // returns 3 at once
        unconfirmed,  // as on_stop, but returns 3: the module did not confirm the switch to USB
    };

    ~FakeBridge();

    std::atomic<Ending> ending{Ending::on_stop};

    WindowHooks::MakeWorker factory();

    std::size_t starts() const;
    UdpBridgeConfig config(std::size_t index) const;
    // The window's queue, to put entries as a worker would.
    std::shared_ptr<MessageQueue> queue() const;
    void release() { released_ = true; }

    // Waits until the last worker's thread has ended, which it does only after queuing its
    // "stopped" entry. The window drops a worker only in a poll, so the test must not let events
    // run between starting the worker and this call.
    void wait_until_ended() const;

private:
    int run(const UdpBridgeConfig& config);

    mutable std::mutex mutex_;
    std::vector<UdpBridgeConfig> configs_;
    std::shared_ptr<MessageQueue> queue_;
    BridgeWorker* last_ = nullptr;
    std::atomic<bool> released_{false};
    std::atomic<int> active_{0};
};

// Scans in place of scan_boxes: each finds `boxes` (set before the window scans), or fails as
// a scan whose library does not load.
class FakeScan {
public:
    std::vector<FoundBox> boxes;
    std::atomic<bool> fails{false};

    ScanBoxes hook();
    // The scans so far, with the adapter of the last.
    int scans() const { return scans_; }
    std::string last_adapter() const;

private:
    std::atomic<int> scans_{0};
    mutable std::mutex mutex_;
    std::string last_adapter_;
};

struct Dialog {
    QString title;
    QString text;
};

// The run-button layout: start text, then whether start, re-pair and stop are enabled.
struct Buttons {
    QString start;
    bool start_enabled, repair_enabled, stop_enabled;
    bool operator==(const Buttons&) const = default;
};

void PrintTo(const Buttons& b, std::ostream* out);

// The time stamp that begins each entry of the log.
extern const QRegularExpression kStampedLine;

extern const QString kUnconfirmedStatus;
extern const QString kUnconfirmedLine;

// The user settings the window keeps; main() has moved them into a temporary folder.
class StoredSettings : public QSettings {
public:
    StoredSettings();
};

// Each window of a test opens on the defaults unless the test stored something.
struct ClearedSettings {
    ClearedSettings() { StoredSettings().clear(); }
};

// A shown window on a scripted bridge, its error dialogs collected in `dialogs`.
class WindowTest : public testing::Test {
protected:
    WindowTest();

    template <typename T>
    T* find(const char* name) {
        auto* widget = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* button(const char* name) { return find<QPushButton>(name); }
    QString status() { return find<QLabel>("status")->text(); }
    QString hint() { return find<QLabel>("hint")->text(); }
    ModuleIdControl* module_id() { return find<ModuleIdControl>("module_id"); }

    // The log's entries without their time stamps; an entry of several lines stays one.
    QStringList log();
    QString last_log() { return log().value(log().size() - 1); }

    // Replaces the text of a line edit or of the module-ID box by typing.
    void type(QWidget* field, const QString& text);
    void click(const char* name);
    void choose(const char* name, const QString& item);
    // The texts of a drop-down's items.
    QStringList items(const char* name);
    // Opens "查找 CAN 盒" and picks `box` in the dialog it opened, which then closes.
    void pick(const FoundBox& box);

    // Lets the window's own timers run until the condition holds.
    bool wait_for(const std::function<bool()>& condition);

    Buttons buttons();
    const Buttons idle{"启动并配对", true, true, false};
    const Buttons running{"应用配置并重新配对", true, true, true};
    const Buttons stopping{"等待停止...", false, false, false};

    // The hooks of this test's window, for another window opened after it.
    WindowHooks hooks();

    ClearedSettings cleared;
    FakeBridge fake;
    FakeScan scan;
    std::vector<Dialog> dialogs;
    CanfdBridgeGui window;
};

}  // namespace talo::gui_tests
