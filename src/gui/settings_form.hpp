#pragma once

#include <QGroupBox>
#include <QString>

#include "frontend/settings.hpp"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLineEdit;

namespace talo {

class ModuleIdControl;

// The group "桥接配置": box, channel, rate, module ID, the two UDP ports and the switch
// "断开后自动重连" (the window adds its recording controls beside it), laid out in a grid of two
// fields a row. The fields hold what the user typed
// until the form is read.
class SettingsForm : public QGroupBox {
    Q_OBJECT

public:
    explicit SettingsForm(QWidget* parent = nullptr);

    // Shows the settings in the fields; a box or rate with no choice for it leaves that field.
    void show_settings(const BridgeSettings& settings);
    // The settings as the fields hold them. Throws std::invalid_argument with the message for
    // the user when a field holds no valid value.
    BridgeSettings read() const;

    // The port texts as typed.
    QString bind_port_text() const;
    QString peer_port_text() const;
    // The switch, which comes after the run buttons in the window's tab order.
    QCheckBox* reconnect_switch() const { return reconnect_; }
    // Puts `option` on the row of "断开后自动重连", after what is there.
    void add_option(QWidget* option);

signals:
    // Either port's text changed.
    void ports_edited();

private:
    void step_module_id(int delta);

    QComboBox* adapter_choice_ = nullptr;
    QComboBox* channel_choice_ = nullptr;
    QComboBox* bitrate_choice_ = nullptr;
    ModuleIdControl* module_id_ = nullptr;
    QLineEdit* bind_port_ = nullptr;
    QLineEdit* peer_port_ = nullptr;
    QCheckBox* reconnect_ = nullptr;
    QHBoxLayout* options_ = nullptr;
};

}  // namespace talo
