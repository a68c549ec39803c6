/*
 * Decides for each start whether it is recorded and into which file. Turning the switch on runs
 * switched(), which asks for a path and keeps it in chosen_ and its folder in folder_.
 * next_recording_path() hands that path out once and afterwards makes new names in the folder,
 * while recording_ended() sets what the folder button opens.
 */
#include "gui/recording_controls.hpp"

#include <utility>

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>

#include "gui/saved_files.hpp"
#include "gui/saved_settings.hpp"

namespace talo {

RecordingControls::RecordingControls(ChoosePath choose, QWidget* parent)
    : QWidget(parent), choose_(std::move(choose)) {
    switch_ = new QCheckBox(QStringLiteral("录制通信"), this);
    switch_->setObjectName(QStringLiteral("record"));
    switch_->setToolTip(
        QStringLiteral("启动时把 CAN FD 帧和 UDP 数据报录制到 pcapng 文件（与命令行 --record "
                       "相同），每次启动一个新文件。运行中打开或关闭，从下一次启动起生效。"));
    open_folder_ = new QPushButton(QStringLiteral("打开所在文件夹"), this);
    open_folder_->setObjectName(QStringLiteral("open_recording_folder"));
    open_folder_->setEnabled(false);
    open_folder_->setToolTip(QStringLiteral("在文件管理器中打开上一次录制文件所在的文件夹"));

    // A small button, so that the row of switches it sits on keeps its height.
    open_folder_->setStyleSheet(QStringLiteral("padding: 1px 8px;"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(switch_);
    row->addWidget(open_folder_);

    folder_ = load_recording_folder();
    if (folder_.isEmpty()) {
        folder_ = documents_folder();
    }
    connect(switch_, &QCheckBox::toggled, this, &RecordingControls::switched);
    // last_folder_ is read at the click, not at the connection, so the button opens the latest
    // folder.
    connect(open_folder_, &QPushButton::clicked, this, [this] { emit open_folder(last_folder_); });
}

std::optional<QString> RecordingControls::next_recording_path(const QDateTime& now) {
    if (!switch_->isChecked()) {
        return std::nullopt;
    }
    // Taking the choice also clears it, so call this once per start: a second call already gets a
    // generated name.
    if (auto chosen = std::exchange(chosen_, std::nullopt)) {
        return chosen;
    }
    return unused_file_path(folder_, recording_file_name(now));
}

void RecordingControls::recording_ended(const QString& path) {
    last_folder_ = QFileInfo(path).absolutePath();
    open_folder_->setEnabled(true);
}

void RecordingControls::switched(bool on) {
    // A flip in either direction drops an unused choice; switching off and on again asks anew.
    chosen_.reset();
    if (!on) {
        return;
    }
    const QString path =
        choose_(unused_file_path(folder_, recording_file_name(QDateTime::currentDateTime())));
    if (path.isEmpty()) {
        // Without the blocker, setChecked(false) would emit toggled and enter switched() a second
        // time.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(false);
        return;
    }
    chosen_ = path;
    folder_ = QFileInfo(path).absolutePath();
    save_recording_folder(folder_);
}

}  // namespace talo
