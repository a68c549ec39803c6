// What the window writes to files: a run's recording with "录制通信" on, as the console
// program's --record writes it, into a folder with a Chinese name and spaces; the log saved with
// "保存日志…"; and the error, with nothing lost, when the file cannot be written. The save
// dialogs are answered through the window's hook.
#include <gtest/gtest.h>

// Before Qt's headers, whose "signals" keyword the module's header uses as a name.
#include "support/memory_module.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/bridge_run.hpp"
#include "gui/main_window.hpp"
#include "gui/saved_files.hpp"
#include "gui/saved_settings.hpp"
#include "platform/process_info.hpp"
#include "platform/udp_socket.hpp"
#include "settings_home.hpp"
#include "support/anopt_frames.hpp"
#include "support/pcapng_reader.hpp"

// Drives the real window and the real bridge run, with an in-memory module on the CAN side and a
// loopback socket as the host. The fixture's hooks hand out a prepared save path and note every
// dialog, error, opened folder and run configuration, so the tests can compare what the window
// asked with what it wrote. The files are then read back from disk, recordings by a pcapng reader
// and, where installed, by tshark. Each run goes through pairing, one exchange each way and a
// stop, in that order.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace talo {
namespace {

using Dialog = WindowHooks::SaveDialog;

// An upper limit only: the waits return as soon as their condition holds, so a passing test does
// not spend this time.
constexpr int kWaitMs = 10'000;

QByteArray read_bytes(const QString& path) {
    // Opened without the text flag, so line endings and the byte order mark arrive as they are on
    // disk. A file that cannot be opened gives an empty array, which then fails the check on its
    // first bytes.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SavedFiles, NamesCarryTheLocalTimeAndNeverTakeAFileThatIsThere) {
    // A one-digit hour and second show that the fields are padded: 9:30:05 becomes 093005, which
    // keeps names in order of time.
    const QDateTime at(QDate(2026, 12, 16), QTime(9, 30, 5));
    EXPECT_EQ(recording_file_name(at), "talo-canfd-20261216-093005.pcapng");
    EXPECT_EQ(log_file_name(at), "talo-canfd-log-20261216-093005.txt");

    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = recording_file_name(at);
    EXPECT_EQ(unused_file_path(dir.path(), name), dir.filePath(name));
    // With the plain name and "-2" both taken, the search has to go on to "-3". The number goes
    // before the extension, so the file keeps its type.
    for (const QString& taken : {name, QStringLiteral("talo-canfd-20261216-093005-2.pcapng")}) {
        QFile file(dir.filePath(taken));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(unused_file_path(dir.path(), name),
              dir.filePath("talo-canfd-20261216-093005-3.pcapng"));
}

// The window on the in-memory module through a real bridge run, with a host socket on loopback,
// its save dialogs answered by `answer`.
class WindowFiles : public ::testing::Test {
protected:
    WindowFiles() {
        // The settings folder belongs to the whole test program, so a folder remembered by an
        // earlier test would otherwise show up here.
        save_recording_folder({});  // as on a first start
        folder = QDir(home.path()).filePath(QStringLiteral("录制 文件夹"));
        QDir().mkpath(folder);
        // Port 0 lets the system pick a free one; local_address() tells which, and the window gets
        // it as its peer port below.
        host.bind("127.0.0.1", 0);
        // The test reads this socket on the thread that also runs the window's event loop, so a
        // blocking read would freeze both.
        host.set_non_blocking();
        WindowHooks hooks{
            .make_worker =
                [this](const UdpBridgeConfig& config, std::shared_ptr<MessageQueue> queue) {
                    // A copy of each start's configuration, in order, so a test can see which
                    // recording path a run was given.
                    configs.push_back(config);
                    return std::make_unique<BridgeWorker>(
                        config, std::move(queue), [this](const UdpBridgeConfig& c) {
                            // Everything but the adapter is the production run; the factory
                            // ignores the name it is handed and gives out the in-memory one.
                            return run_udp_bridge(
                                c, [this](const std::string&) { return module.make_adapter(); });
                        });
                },
            .show_error = [this](const QString& title,
                                 const QString& text) { errors.push_back(title + ": " + text); },
            .choose_save_path =
                [this](Dialog dialog, const QString& suggested) {
                    // The path the window suggested is kept beside the kind of dialog; an empty
                    // answer acts as a cancelled dialog.
                    asked.emplace_back(dialog, suggested);
                    return answer;
                },
            .open_folder = [this](const QString& opened) { folders_opened.push_back(opened); },
        };
        window = std::make_unique<CanfdBridgeGui>(std::move(hooks));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        find<QLineEdit>("bind_port")->setText(QString::number(free_port()));
        find<QLineEdit>("peer_port")->setText(QString::number(host.local_address().port));
    }

    ~WindowFiles() override {
        // Closing only begins the end of a running bridge, so events are handled until the window
        // reports it is over. The run uses the module and the lists of this fixture, which must
        // outlive it.
        if (window && !window->has_ended()) {
            window->close();
            static_cast<void>(QTest::qWaitFor([this] { return window->has_ended(); }, kWaitMs));
        }
    }

    static int free_port() {
        // Binds to a port chosen by the system and releases it on return, so that the bridge can
        // then bind the same number.
        platform::UdpSocket probe;
        probe.bind("127.0.0.1", 0);
        return probe.local_address().port;
    }

    template <typename T>
    T* find(const char* name) {
        auto* widget = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void click(const char* name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
    QString log_text() { return find<QPlainTextEdit>("log")->toPlainText(); }
    // Searches the whole log, and handles events meanwhile, since the window adds the worker's
    // lines from its event loop.
    bool wait_for_log(const QString& text) {
        return QTest::qWaitFor([&] { return log_text().contains(text); }, kWaitMs);
    }

    // One run: paired, a datagram from the host to the module and a telemetry frame back, stopped.
    void relay_one_exchange(const Bytes& command, const Bytes& telemetry) {
        click("start");
        // The order matters: a datagram sent before the bridge has its socket open would be lost,
        // and nothing here sends it again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return module.on_canfd(); }, kWaitMs));
        ASSERT_TRUE(wait_for_log("UDP 桥接已启动"));
        const int bridge_port = find<QLineEdit>("bind_port")->text().toInt();
        host.send_to(command, platform::UdpEndpoint{"127.0.0.1", bridge_port});
        // The module having received data proves the way from host to CAN before the way back is
        // tried.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !module.sent_data().empty(); }, kWaitMs));
        module.push_rx(CanFdFrame(0x790, telemetry));
        Bytes received;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                Bytes buffer(4096);
                platform::UdpEndpoint sender;
                // Checked first so that an empty socket just means another round of waiting.
                if (!host.readable()) {
                    return false;
                }
                // receive_from fills the buffer and returns the length; cutting the buffer to it
                // makes the comparison exact.
                buffer.resize(host.receive_from(buffer, sender));
                received = buffer;
                return true;
            },
            kWaitMs));
        EXPECT_EQ(received, telemetry);
        click("stop");
        ASSERT_TRUE(wait_for_log("桥接已停止"));
    }

    QTemporaryDir home;
    QString folder;
    // What the next save dialog returns. The tests set it before the click or switch that opens
    // the dialog.
    QString answer;
    std::vector<std::pair<Dialog, QString>> asked;
    std::vector<QString> errors;
    std::vector<QString> folders_opened;
    std::vector<UdpBridgeConfig> configs;
    testing::MemoryModule module;
    platform::UdpSocket host;
    // Declared last and so destroyed first, while the module, the socket and the lists its hooks
    // write to still exist.
    std::unique_ptr<CanfdBridgeGui> window;
};

TEST_F(WindowFiles, RecordsARunAsTheConsoleProgramDoesIntoTheChosenFile) {
    auto* record = find<QCheckBox>("record");
    EXPECT_FALSE(record->isChecked());
    // Without a recording there is no folder to open yet.
    EXPECT_FALSE(find<QPushButton>("open_recording_folder")->isEnabled());
    answer = QDir(folder).filePath(QStringLiteral("第一次 录制.pcapng"));
    // Switching on asks for the file at once, before any run, so the question is already noted on
    // the next line.
    record->setChecked(true);
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].first, Dialog::recording);
    EXPECT_TRUE(QFileInfo(asked[0].second).fileName().startsWith("talo-canfd-"));
    EXPECT_TRUE(asked[0].second.endsWith(".pcapng"));

    const Bytes command = testing::anopt_frame(0x10, Bytes(70, 0x5A));  // two CAN FD frames
    const Bytes telemetry = testing::anopt_frame(0xF1, Bytes(20, 0x42));
    relay_one_exchange(command, telemetry);
    ASSERT_EQ(configs.size(), 1U);
    ASSERT_TRUE(configs[0].record_path.has_value());
    // Compared as UTF-8, because the folder and file names hold Chinese characters that a narrow
    // native encoding might not carry.
    EXPECT_EQ(QString::fromStdString(platform::path_to_utf8(*configs[0].record_path)), answer);
    EXPECT_TRUE(log_text().contains("录制通信：写入 " + QDir::toNativeSeparators(answer)));
    ASSERT_TRUE(wait_for_log("录制文件：" + QDir::toNativeSeparators(answer)));

    // The recording holds the run's frames and datagrams, as --record writes them.
    const auto recording = testing::read_pcapng(platform::path_from_utf8(answer.toStdString()));
    std::vector<Bytes> can_payloads;
    std::vector<Bytes> datagrams;
    for (const auto& packet : recording.packets) {
        // Link type 227 is SocketCAN; the packets of the other interface are read as IPv4 with
        // UDP.
        if (recording.interfaces.at(packet.interface).link_type == 227) {
            can_payloads.push_back(testing::decode_socketcan(packet.data).data);
        } else {
            datagrams.push_back(testing::decode_ipv4_udp(packet.data).payload);
        }
    }
    // Datagrams must match exactly and in order, while CAN payloads are only searched for, so that
    // other frames of the run may stand among them.
    EXPECT_EQ(datagrams, (std::vector<Bytes>{command, telemetry}));
    EXPECT_NE(std::find(can_payloads.begin(), can_payloads.end(), telemetry), can_payloads.end());
    // A CAN FD frame carries at most 64 bytes, so the first of the command's two frames holds
    // exactly its first 64.
    EXPECT_NE(std::find(can_payloads.begin(), can_payloads.end(),
                        Bytes(command.begin(), command.begin() + 64)),
              can_payloads.end());
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    // tshark is a second, independent reader; where it is not installed, the checks above stand
    // alone.
    if (!tshark.isEmpty()) {
        for (const auto& [filter, count] :
             {std::pair{QStringLiteral("can or canfd"), can_payloads.size()},
              std::pair{QStringLiteral("udp"), datagrams.size()}}) {
            QProcess reader;
            // The arguments go as a list without a shell, so the spaces in the path need no
            // quoting.
            reader.start(tshark, {"-r", answer, "-Y", filter});
            ASSERT_TRUE(reader.waitForFinished(60'000));
            EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
            // tshark prints one line per matching packet. The last newline would add an empty
            // piece and make the count one too high.
            const auto lines =
                QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            EXPECT_EQ(static_cast<std::size_t>(lines.size()), count) << filter.toStdString();
        }
    }

    // "打开所在文件夹" opens the recording's folder.
    ASSERT_TRUE(find<QPushButton>("open_recording_folder")->isEnabled());
    click("open_recording_folder");
    EXPECT_EQ(folders_opened, std::vector<QString>{QFileInfo(answer).absolutePath()});

    // The next start records into a new file of its own in the same folder, asking nothing.
    relay_one_exchange(command, telemetry);
    // Still one question after two runs: the second file's name was made without a dialog.
    EXPECT_EQ(asked.size(), 1U);
    ASSERT_EQ(configs.size(), 2U);
    ASSERT_TRUE(configs[1].record_path.has_value());
    const QFileInfo second(QString::fromStdString(platform::path_to_utf8(*configs[1].record_path)));
    EXPECT_EQ(second.absolutePath(), QFileInfo(answer).absolutePath());
    EXPECT_TRUE(second.fileName().startsWith("talo-canfd-")) << second.fileName().toStdString();
    EXPECT_TRUE(second.exists());
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowFiles, CancelledChoiceLeavesRecordingOffAndTheFolderIsRemembered) {
    auto* record = find<QCheckBox>("record");
    answer.clear();
    record->setChecked(true);
    // A cancelled dialog takes the switch back, so it never shows on without a file to write.
    EXPECT_FALSE(record->isChecked());
    EXPECT_EQ(load_recording_folder(), QString());

    answer = QDir(folder).filePath(QStringLiteral("a.pcapng"));
    record->setChecked(true);
    EXPECT_TRUE(record->isChecked());
    // The folder is remembered with the choice itself, though no run has been started.
    EXPECT_EQ(load_recording_folder(), QFileInfo(answer).absolutePath());

    // A new window starts with the switch off, and suggests the remembered folder.
    window->close();
    // The first window must have ended before the assignment below destroys it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->has_ended(); }, kWaitMs));
    // Only the save dialog is answered here, as this window starts no run and opens no folder.
    WindowHooks hooks;
    hooks.choose_save_path = [this](Dialog dialog, const QString& suggested) {
        asked.emplace_back(dialog, suggested);
        return QString();
    };
    window = std::make_unique<CanfdBridgeGui>(std::move(hooks));
    EXPECT_FALSE(find<QCheckBox>("record")->isChecked());
    find<QCheckBox>("record")->setChecked(true);
    EXPECT_EQ(QFileInfo(asked.back().second).absolutePath(), QFileInfo(answer).absolutePath());
}

TEST_F(WindowFiles, SavedLogHoldsTheWindowsLinesAsUtf8WithAByteOrderMark) {
    answer = QDir(folder).filePath(QStringLiteral("日志 一.txt"));
    // Taken before the click, because a successful save adds a line of its own to the log, which
    // the file does not hold.
    const QString before = log_text();
    click("save_log");
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].first, Dialog::log);
    EXPECT_TRUE(QFileInfo(asked[0].second).fileName().startsWith("talo-canfd-log-"));
    EXPECT_TRUE(errors.empty());

    const QByteArray bytes = read_bytes(answer);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const bool windows = QSysInfo::productType() == QStringLiteral("windows");
    QString saved = QString::fromUtf8(bytes.mid(3));
    // With three lines, Windows must show three pairs of carriage return and newline, other
    // systems none. Comparing with the count of newlines also catches a doubled or a missing
    // conversion.
    EXPECT_EQ(saved.count(QStringLiteral("\r\n")), windows ? saved.count('\n') : 0);
    saved.remove('\r');
    EXPECT_EQ(saved, before);
    EXPECT_TRUE(before.contains("界面已打开。"));
    EXPECT_TRUE(log_text().endsWith("日志已保存到 " + QDir::toNativeSeparators(answer) + "\n"));
}

TEST_F(WindowFiles, UnwritableLogFileGivesOneErrorAndLosesNothing) {
    // A file where its folder would have to be.
    const QString blocker = QDir(folder).filePath(QStringLiteral("不是文件夹"));
    // The temporary QFile creates the file and closes it at the end of the statement, leaving it
    // empty on disk.
    QFile(blocker).open(QIODevice::WriteOnly);
    answer = QDir(blocker).filePath(QStringLiteral("日志.txt"));
    const QString before = log_text();
    click("save_log");
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_TRUE(errors[0].startsWith("保存日志失败: 无法保存日志到 " +
                                     QDir::toNativeSeparators(answer) + "："))
        << errors[0].toStdString();
    // The text must be longer than the prefix, the path and the one colon together, so a reason
    // follows; its wording depends on the system and is left open.
    EXPECT_GT(errors[0].size(), QStringLiteral("保存日志失败: 无法保存日志到 ").size() +
                                    QDir::toNativeSeparators(answer).size() + 1);
    // A failed save leaves no line in the log, neither a success nor the error.
    EXPECT_EQ(log_text(), before);
    EXPECT_FALSE(QFileInfo::exists(answer));
}

}  // namespace
}  // namespace talo

// Gives this program its own temporary settings folder, which the remembered recording folder is
// written to and read from.
int main(int argc, char** argv) {
    return talo::gui_tests::run_window_tests(argc, argv);
}
