// The window's processor time with its bus status strip, while a real bridge relays the virtual
// ZLG box's telemetry at 10,000 frames a second to a host socket that reads every datagram.
// Rounds with the strip as shipped alternate with rounds without it (the run has no status
// handler, so it sends no status reports, and the strip is hidden); each round starts a run with
// the window's start button, lets it settle, measures, and stops it with the stop button. For
// each round: the process's processor time (the host socket's reader thread left out) and the
// GUI thread's own, as a share of one core; then the medians and their difference.
//
//   QT_QPA_PLATFORM=offscreen talo_window_strip_bench [ROUNDS] [SECONDS]
//   e.g. QT_QPA_PLATFORM=offscreen build/ci/bench/talo_window_strip_bench 6 10
//
// The virtual box is the one of this build unless TALO_CANFD_ZLG_LIB_DIR names another. The
// threads' processor time comes from POSIX thread clocks. The window's remembered settings are
// kept in a temporary folder, never the user's.
#include <pthread.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_run.hpp"
#include "common/bytes.hpp"
#include "gui/main_window.hpp"
#include "platform/udp_socket.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr double kSettleSeconds = 2.0;  // after the first telemetry, before a round is measured

double clock_seconds(clockid_t clock) {
    timespec time{};
    clock_gettime(clock, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "gave up: %s\n", what);
    std::exit(1);
}

// The host on the bridge's peer port: reads every datagram on a thread of its own, as Vantorel
// would, and counts them.
class Host {
public:
    Host() {
        socket_.bind("127.0.0.1", 0);
        port_ = socket_.local_address().port;
        reader_ = std::thread([this] { read(); });
        if (pthread_getcpuclockid(reader_.native_handle(), &reader_clock_) != 0) {
            give_up("no processor clock for the host's reader thread");
        }
    }
    ~Host() {
        stopping_.store(true);
        talo::platform::UdpSocket waker;
        waker.bind("127.0.0.1", 0);
        const talo::Bytes nothing{0};
        waker.send_to(nothing, {"127.0.0.1", port_});
        reader_.join();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    int port() const { return port_; }
    std::uint64_t datagrams() const { return datagrams_.load(); }
    // The reader thread's processor time, in seconds.
    double cpu() const { return clock_seconds(reader_clock_); }

private:
    void read() {
        talo::Bytes buffer(4096);
        talo::platform::UdpEndpoint sender;
        while (!stopping_.load()) {
            socket_.receive_from(buffer, sender);
            datagrams_.fetch_add(1);
        }
    }

    talo::platform::UdpSocket socket_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> datagrams_{0};
    std::thread reader_;
    clockid_t reader_clock_{};
};

// Runs the window's event loop until `done` or `limit` has passed; false on the limit.
bool run_until(const std::function<bool()>& done, Seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void run_for(Seconds duration) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(duration), &loop,
                       &QEventLoop::quit);
    loop.exec();
}

struct Round {
    bool strip = false;
    double process_percent = 0;
    double gui_percent = 0;
    double datagrams_per_second = 0;
    QString state;  // what the strip's state field showed at the round's end
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
    const Seconds measured(argc > 2 ? std::atof(argv[2]) : 10.0);
    if (!qEnvironmentVariableIsSet("TALO_CANFD_ZLG_LIB_DIR")) {
        qputenv("TALO_CANFD_ZLG_LIB_DIR", TALO_BENCH_ZLG_DIR);
    }
    qputenv("TALO_SIM_TELEMETRY_HZ", "10000");
    const QTemporaryDir settings_home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings_home.path()));
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, settings_home.path());
    }
    QApplication application(argc, argv);

    Host host;
    bool with_strip = true;  // what the next start runs with
    talo::CanfdBridgeGui window(talo::WindowHooks{
        .make_worker =
            [&host, &with_strip](const talo::UdpBridgeConfig& form,
                                 std::shared_ptr<talo::MessageQueue> messages) {
                auto config = form;
                config.udp_bind_host = "127.0.0.1";
                config.udp_bind_port = 0;
                config.udp_peer_port = host.port();
                if (with_strip) {
                    return std::make_unique<talo::BridgeWorker>(config, std::move(messages));
                }
                return std::make_unique<talo::BridgeWorker>(
                    config, std::move(messages), [](const talo::UdpBridgeConfig& run) {
                        auto without_status = run;
                        without_status.status_handler = nullptr;
                        return talo::run_udp_bridge(without_status);
                    });
            },
        .show_error =
            [](const QString& title, const QString& text) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
            }});
    window.show();
    auto* start = window.findChild<QPushButton*>(QStringLiteral("start"));
    auto* stop = window.findChild<QPushButton*>(QStringLiteral("stop"));
    auto* strip = window.findChild<QWidget*>(QStringLiteral("bus_status_strip"));
    auto* state = window.findChild<QLabel*>(QStringLiteral("bus_state"));
    if (start == nullptr || stop == nullptr || strip == nullptr || state == nullptr) {
        give_up("the window lacks its start or stop button or its bus strip");
    }
    const auto idle = [&] { return start->isEnabled() && !stop->isEnabled(); };

    std::printf("%5s %6s %14s %14s %13s  %s\n", "round", "strip", "process % core", "GUI thread %",
                "datagrams/s", "strip state");
    std::vector<Round> results;
    for (int i = 0; i < rounds; ++i) {
        Round round;
        round.strip = i % 2 == 0;
        with_strip = round.strip;
        strip->setVisible(round.strip);
        start->click();
        const std::uint64_t before_start = host.datagrams();
        if (!run_until([&] { return host.datagrams() > before_start + 1000; }, Seconds(30))) {
            give_up("no telemetry reached the host");
        }
        run_for(Seconds(kSettleSeconds));

        const double process_before = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double host_before = host.cpu();
        const double gui_before = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
        const std::uint64_t datagrams_before = host.datagrams();
        const auto wall_before = Clock::now();
        run_for(measured);
        const double wall = Seconds(Clock::now() - wall_before).count();
        const double gui = clock_seconds(CLOCK_THREAD_CPUTIME_ID) - gui_before;
        const double host_cpu = host.cpu() - host_before;
        const double process = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before - host_cpu;
        round.process_percent = process / wall * 100;
        round.gui_percent = gui / wall * 100;
        round.datagrams_per_second =
            static_cast<double>(host.datagrams() - datagrams_before) / wall;
        round.state = state->text();

        stop->click();
        if (!run_until(idle, Seconds(30))) {
            give_up("the run did not stop");
        }
        std::printf("%5d %6s %14.2f %14.2f %13.0f  %s\n", i + 1, round.strip ? "on" : "off",
                    round.process_percent, round.gui_percent, round.datagrams_per_second,
                    qPrintable(round.state));
        std::fflush(stdout);
        results.push_back(round);
    }

    const auto figure = [&](bool strip_on, double Round::*field) {
        std::vector<double> values;
        for (const auto& round : results) {
            if (round.strip == strip_on) {
                values.push_back(round.*field);
            }
        }
        return median(values);
    };
    const double process_on = figure(true, &Round::process_percent);
    const double process_off = figure(false, &Round::process_percent);
    const double gui_on = figure(true, &Round::gui_percent);
    const double gui_off = figure(false, &Round::gui_percent);
    std::printf(
        "medians of %d rounds with the strip and %d without, %.0f s each, %% of one core:\n",
        (rounds + 1) / 2, rounds / 2, measured.count());
    std::printf("  with the strip:    process %6.2f  GUI thread %6.2f\n", process_on, gui_on);
    std::printf("  without the strip: process %6.2f  GUI thread %6.2f\n", process_off, gui_off);
    std::printf("  the strip costs:   process %+6.2f  GUI thread %+6.2f\n",
                process_on - process_off, gui_on - gui_off);

    window.close();
    if (!run_until([&] { return window.has_ended(); }, Seconds(30))) {
        give_up("the window did not end");
    }
    return 0;
}
