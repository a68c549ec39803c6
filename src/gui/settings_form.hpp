#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QGroupBox>
#include <QString>

#include "adapters/box_scan.hpp"
#include "frontend/settings.hpp"
#include "gui/box_scan_dialog.hpp"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

namespace talo {

class ElidedLabel;
class ModuleIdControl;

// The group "桥接配置": box, channel, the box's model and device index with the button
// "查找 CAN 盒", rate, module ID, the two UDP ports and the switch "断开后自动重连" (the window
// adds its recording controls beside it), laid out in a grid of two fields a row. The fields hold
// what the user typed until the form is read.
//
// The channel list follows the box: a ZCAN model's channels, or PCAN's sixteen with the ones
// PCAN-Basic reports attached first (read through `scan_boxes` each time PCAN is chosen). A box
// picked from a scan is kept by its serial, shown beside the button, until the user changes the
// adapter, the model or the index.
class SettingsForm : public QGroupBox {
    Q_OBJECT

public:
    explicit SettingsForm(ScanBoxes scan_boxes, QWidget* parent = nullptr);

    // Shows the settings in the fields; a box, model, index, channel or rate with no choice for
    // it leaves that field.
    void show_settings(const BridgeSettings& settings);
    // The settings as the fields hold them. Throws std::invalid_argument with the message for
    // the user when a field holds no valid value.
    BridgeSettings read() const;

    // The port texts as typed.
    QString bind_port_text() const;
    QString peer_port_text() const;
    // The switch, which comes after the run buttons in the window's tab order.
    QCheckBox* reconnect_switch() const { return reconnect_; }
    // The device row's controls, which come after all others in the window's tab order.
    QComboBox* model_choice() const { return model_choice_; }
    QComboBox* index_choice() const { return index_choice_; }
    // "查找 CAN 盒": the window turns it off while a run holds a box.
    QPushButton* scan_button() const { return scan_button_; }
    // Puts `option` on the row of "断开后自动重连", after what is there.
    void add_option(QWidget* option);

    // Closes the rows up, for a window too short to give them their room: less space between
    // and around them, which makes the form COMPACT_HEIGHT_SAVED pixels shorter.
    void set_compact(bool compact);
    bool compact() const { return compact_; }
    static constexpr int COMPACT_HEIGHT_SAVED = 4 * (10 - 4) + 2 * 5;

    // Fills the form with a box a scan found: ZLG its model (one of USB_CANFD_MODELS) and index,
    // Chuangxin its index, each with its serial; the channel stays when the box has it, else 0.
    // PCAN: its channel.
    void use_found_box(const FoundBox& box);

signals:
    // Either port's text changed.
    void ports_edited();
    // The user picked a box from the scan, which the form shows now.
    void box_picked(const talo::FoundBox& box);

private:
    std::string adapter_key() const;
    std::int64_t shown_channel() const;
    void adapter_changed();
    void model_changed();
    void index_changed();
    // Reads the attached PCAN channels; none where PCAN-Basic cannot tell.
    void read_attached_pcan();
    // Fills the channel list for the box shown, choosing `channel` where it has it, else 0.
    void show_channels(std::int64_t channel);
    void show_serial(const std::string& serial);
    void open_scan();
    void step_module_id(int delta);

    ScanBoxes scan_boxes_;
    std::vector<FoundBox> pcan_attached_;
    std::string serial_;
    // Set while the form itself changes its fields: only a change by the user forgets the serial.
    bool filling_ = false;
    bool compact_ = false;

    QGridLayout* grid_ = nullptr;

    QComboBox* adapter_choice_ = nullptr;
    QComboBox* channel_choice_ = nullptr;
    QComboBox* model_choice_ = nullptr;
    QComboBox* index_choice_ = nullptr;
    QPushButton* scan_button_ = nullptr;
    ElidedLabel* serial_label_ = nullptr;
    QComboBox* bitrate_choice_ = nullptr;
    ModuleIdControl* module_id_ = nullptr;
    QLineEdit* bind_port_ = nullptr;
    QLineEdit* peer_port_ = nullptr;
    QCheckBox* reconnect_ = nullptr;
    QHBoxLayout* options_ = nullptr;
};

}  // namespace talo
