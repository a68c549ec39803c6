#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QString>
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace talo {

// "录制通信" and "打开所在文件夹", beside the switch "断开后自动重连": whether the next start
// records its CAN FD frames and UDP datagrams to a pcapng file, as the console program's --record
// does, and the way to the folder of the last recording.
//
// Turning the switch on asks for a file (its folder is remembered with the settings; the
// documents folder at first): the next start records into it, each later start into a new file
// "talo-canfd-YYYYMMDD-HHMMSS.pcapng" in the same folder. A cancelled choice leaves the switch
// off. The switch starts off with every window, and a change while a run is up counts from the
// next start.
class RecordingControls : public QWidget {
    Q_OBJECT

public:
    // Asks the user for the file to record into, suggesting `suggested`; empty: cancelled.
    using ChoosePath = std::function<QString(const QString& suggested)>;

    explicit RecordingControls(ChoosePath choose, QWidget* parent = nullptr);

    // The file a start at `now` records into; nothing while the switch is off.
    std::optional<QString> next_recording_path(const QDateTime& now);
    // A run recorded into `path`, which is there: "打开所在文件夹" opens its folder from now on.
    void recording_ended(const QString& path);

    QCheckBox* record_switch() const { return switch_; }
    QPushButton* open_folder_button() const { return open_folder_; }
    // Where the recordings go.
    const QString& folder() const { return folder_; }

signals:
    // "打开所在文件夹": the folder of the last recording.
    void open_folder(const QString& folder);

private:
    void switched(bool on);

    ChoosePath choose_;
    QCheckBox* switch_ = nullptr;
    QPushButton* open_folder_ = nullptr;
    QString folder_;                 // where the recordings go
    std::optional<QString> chosen_;  // the file chosen for the next start
    QString last_folder_;            // the folder of the last recording
};

}  // namespace talo
