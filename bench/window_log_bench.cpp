// The window's log over a long run: its memory (resident set) after 1,000, 10,000, 20,000,
// 50,000 and all lines, and the processor time one more line takes to append at each of those
// points. The lines come through the window's message queue as a running bridge sends them,
// drained by the window's own poll.
//
//   QT_QPA_PLATFORM=offscreen talo_window_log_bench [lines]
//
// Resident memory is read from /proc/self/status (Linux); elsewhere it shows as 0. The window's
// remembered settings are kept in a temporary folder, never the user's.
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/main_window.hpp"

namespace {

// Processor time of the program: the load other programs put on the machine does not count.
double cpu_micros() {
    return 1e6 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

constexpr int kBatch = 100;         // lines per poll
constexpr int kTimedLines = 1'500;  // lines whose appends are timed after each point
const std::string kLine =           // a rate line, as a bridge logs one a second
    "桥接状态: UDP收=12/s UDP发=48/s CAN收=130/s CAN发=24/s 未连接丢弃=0 UDP复位=0";

double resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes / 1024.0;
        }
    }
    return 0;
}

class LogFeed {
public:
    // `lines`: what the log holds already.
    LogFeed(talo::CanfdBridgeGui& window, long lines) : window_(window), lines_(lines) {}

    // Puts `count` lines into the queue, `kBatch` per poll; returns the processor time the polls
    // took, in microseconds.
    double feed(std::shared_ptr<talo::MessageQueue>& queue, int count) {
        double spent = 0;
        for (int done = 0; done < count; done += kBatch) {
            const int batch = std::min(kBatch, count - done);
            for (int i = 0; i < batch; ++i) {
                queue->put(talo::LogEntry{kLine});
            }
            const double started = cpu_micros();
            window_.poll_messages();
            spent += cpu_micros() - started;
            QApplication::processEvents();  // paint, as the event loop would between polls
            lines_ += batch;
        }
        return spent;
    }
    long lines() const { return lines_; }

private:
    talo::CanfdBridgeGui& window_;
    long lines_;
};

}  // namespace

int main(int argc, char** argv) {
    const long total = argc > 1 ? std::atol(argv[1]) : 100'000;
    const QTemporaryDir settings_home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings_home.path()));
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, settings_home.path());
    }
    QApplication application(argc, argv);

    // A bridge that runs until it is stopped and logs nothing itself; the bench speaks for it.
    std::shared_ptr<talo::MessageQueue> queue;
    talo::CanfdBridgeGui window(talo::WindowHooks{
        .make_worker =
            [&queue](const talo::UdpBridgeConfig& config,
                     std::shared_ptr<talo::MessageQueue> messages) {
                queue = messages;
                return std::make_unique<talo::BridgeWorker>(
                    config, std::move(messages), [](const talo::UdpBridgeConfig& run) {
                        while (!run.stop_event->wait_for(std::chrono::milliseconds(50))) {
                        }
                        return 0;
                    });
            },
        .show_error = [](const QString&, const QString&) {}});
    window.show();
    QApplication::processEvents();
    window.findChild<QPushButton*>(QStringLiteral("start"))->click();

    LogFeed log(window, 2);  // the window's first line and the start line
    std::printf("%10s %10s %20s\n", "lines", "RSS MB", "CPU µs per append");
    // The median over polls of kBatch lines each, so that a poll slowed by another program on
    // the machine does not decide the figure.
    auto timed = [&] {
        std::vector<double> per_line;
        for (int done = 0; done < kTimedLines; done += kBatch) {
            per_line.push_back(log.feed(queue, kBatch) / kBatch);
        }
        const auto middle = per_line.begin() + static_cast<std::ptrdiff_t>(per_line.size() / 2);
        std::nth_element(per_line.begin(), middle, per_line.end());
        return *middle;
    };

    for (const long mark : {1'000L, 10'000L, 20'000L, 50'000L, total}) {
        if (mark > log.lines()) {
            log.feed(queue, static_cast<int>(mark - log.lines()));
        }
        const double rss = resident_mb();
        const long lines = log.lines();
        std::printf("%10ld %10.1f %20.2f\n", lines, rss, timed());
    }

    window.close();
    while (!window.has_ended()) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
