#include "gui/settings_form.hpp"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVariant>

#include "frontend/bitrate_options.hpp"
#include "gui/channel_items.hpp"
#include "gui/elided_label.hpp"
#include "gui/form_input.hpp"
#include "gui/module_id_control.hpp"

namespace talo {

namespace {

QString q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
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
    // The loop has collected every label by the time it gets here, so the message can list all the
    // choices.
    throw std::invalid_argument(QStringLiteral("请选择 CANFD 设备类型：%1")
                                    .arg(labels.join(QStringLiteral(", ")))
                                    .toStdString());
}

// The model the form shows for `adapter_key`: Chuangxin's library knows only the first.
const UsbCanfdModel& shown_model(std::string_view adapter_key, const QComboBox& model_choice) {
    const int at = model_choice.currentIndex();
    return adapter_key == "cx" || at < 0 ? USB_CANFD_MODELS.front()
                                         : USB_CANFD_MODELS.at(static_cast<std::size_t>(at));
}

// The channel index an item of the channel list holds, never read from its text.
QVariant channel_data(std::int64_t index) {
    return QVariant(static_cast<qlonglong>(index));
}

// Raised while the form fills its own fields.
class Filling {
public:
    explicit Filling(bool& flag) : flag_(flag), was_(std::exchange(flag, true)) {}
    ~Filling() { flag_ = was_; }
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;

private:
    bool& flag_;
    bool was_;
};

// ---- the grid --------------------------------------------------------------------------------

QLabel* setting_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setContentsMargins(0, 0, 8, 0);
    return label;
}

// A field of the settings grid: stretching, with `space_right` pixels after it.
void add_field(QGridLayout* grid, int row, int column, QWidget* field, int space_right) {
    // The gap after a field is this inner layout's right margin, because the grid's own horizontal
    // spacing is 0. The grid takes ownership of the layout.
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

SettingsForm::SettingsForm(ScanBoxes scan_boxes, QWidget* parent)
    : QGroupBox(QStringLiteral("桥接配置"), parent), scan_boxes_(std::move(scan_boxes)) {
    auto* grid = new QGridLayout(this);
    grid_ = grid;
    set_compact(false);
    grid->setHorizontalSpacing(0);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    QStringList adapter_labels;
    for (const auto& option : ADAPTER_OPTIONS) {
        adapter_labels << q(option.label);
    }
    QStringList model_labels;
    for (const auto& model : USB_CANFD_MODELS) {
        model_labels << q(model.label);
    }
    QStringList index_labels;
    for (int index = 0; index < USB_CANFD_DEVICE_INDICES; ++index) {
        index_labels << QString::number(index);
    }
    QStringList bitrate_labels;
    for (const auto& option : BITRATE_OPTIONS) {
        bitrate_labels << q(option.label);
    }
    adapter_choice_ = choice(adapter_labels, this);
    adapter_choice_->setObjectName(QStringLiteral("adapter"));
    channel_choice_ = choice({}, this);
    channel_choice_->setObjectName(QStringLiteral("channel"));
    channel_choice_->setMinimumContentsLength(10);
    channel_choice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    bitrate_choice_ = choice(bitrate_labels, this);
    bitrate_choice_->setObjectName(QStringLiteral("bitrate"));
    module_id_ = new ModuleIdControl(this);
    module_id_->setObjectName(QStringLiteral("module_id"));
    module_id_->set_text(QStringLiteral("1"));
    bind_port_ = new QLineEdit(QString::number(DEFAULT_UDP_BIND_PORT), this);
    bind_port_->setObjectName(QStringLiteral("bind_port"));
    peer_port_ = new QLineEdit(QString::number(DEFAULT_UDP_PEER_PORT), this);
    peer_port_->setObjectName(QStringLiteral("peer_port"));
    reconnect_ = new QCheckBox(QStringLiteral("断开后自动重连"), this);
    reconnect_->setObjectName(QStringLiteral("reconnect"));
    reconnect_->setChecked(BridgeSettings{}.reconnect);
    model_choice_ = choice(model_labels, this);
    model_choice_->setObjectName(QStringLiteral("model"));
    index_choice_ = choice(index_labels, this);
    index_choice_->setObjectName(QStringLiteral("device_index"));
    index_choice_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    scan_button_ = new QPushButton(QStringLiteral("查找 CAN 盒"), this);
    scan_button_->setObjectName(QStringLiteral("scan_boxes"));
    scan_button_->setStyleSheet(QStringLiteral("padding: 1px 8px;"));  // as "打开所在文件夹"
    serial_label_ = new ElidedLabel(this);
    serial_label_->setObjectName(QStringLiteral("serial"));
    serial_label_->setHidden(true);

    grid->addWidget(setting_label(QStringLiteral("CANFD 设备"), this), 0, 0);
    add_field(grid, 0, 1, adapter_choice_, 16);
    grid->addWidget(setting_label(QStringLiteral("CANFD 通道"), this), 0, 2);
    add_field(grid, 0, 3, channel_choice_, 0);
    // the box: its model and index, the scan that finds it, and the serial it is kept by
    grid->addWidget(setting_label(QStringLiteral("型号"), this), 1, 0);
    add_field(grid, 1, 1, model_choice_, 16);
    grid->addWidget(setting_label(QStringLiteral("设备索引"), this), 1, 2);
    auto* device_cell = new QHBoxLayout;
    device_cell->setSpacing(8);
    device_cell->addWidget(index_choice_);
    device_cell->addWidget(scan_button_);
    // The serial, left-aligned, takes the rest of the row; without one the room stays empty.
    device_cell->addWidget(serial_label_, 1);
    device_cell->addStretch(0);
    grid->addLayout(device_cell, 1, 3);
    grid->addWidget(setting_label(QStringLiteral("CANFD 速率"), this), 2, 0);
    add_field(grid, 2, 1, bitrate_choice_, 16);
    grid->addWidget(setting_label(QStringLiteral("模组 ID"), this), 2, 2);
    add_field(grid, 2, 3, module_id_, 0);
    grid->addWidget(setting_label(QStringLiteral("桥接转发端口"), this), 3, 0);
    add_field(grid, 3, 1, bind_port_, 16);
    grid->addWidget(setting_label(QStringLiteral("Vantorel 接收端口"), this), 3, 2);
    add_field(grid, 3, 3, peer_port_, 0);
    // the switches of a start, left-aligned; the window may put more after them
    options_ = new QHBoxLayout;
    options_->setSpacing(24);
    options_->addWidget(reconnect_);
    options_->addStretch(1);
    grid->addLayout(options_, 4, 0, 1, 4);

    show_channels(BridgeSettings{}.channel_index);

    connect(adapter_choice_, &QComboBox::currentIndexChanged, this, &SettingsForm::adapter_changed);
    connect(model_choice_, &QComboBox::currentIndexChanged, this, &SettingsForm::model_changed);
    connect(index_choice_, &QComboBox::currentIndexChanged, this, &SettingsForm::index_changed);
    connect(scan_button_, &QPushButton::clicked, this, &SettingsForm::open_scan);
    connect(module_id_->minus_button(), &QPushButton::clicked, this,
            [this] { step_module_id(-1); });
    connect(module_id_->plus_button(), &QPushButton::clicked, this, [this] { step_module_id(+1); });
    connect(bind_port_, &QLineEdit::textChanged, this, &SettingsForm::ports_edited);
    connect(peer_port_, &QLineEdit::textChanged, this, &SettingsForm::ports_edited);
}

void SettingsForm::add_option(QWidget* option) {
    // The last index is the stretch. With the reconnect switch and the stretch there are two
    // items, so the first option goes to index 1 and the next to index 2: options appear in the
    // order they were added.
    options_->insertWidget(options_->count() - 1, option);
}

void SettingsForm::set_compact(bool compact) {
    compact_ = compact;
    // the box's padding and the rows' 5 px, and 5 px above and below each row; closed up, 4 px
    // between the rows and none around them
    const int around = compact ? 10 : 10 + 5;
    grid_->setContentsMargins(12, around, 12, around);
    grid_->setVerticalSpacing(compact ? 4 : 5 + 5);
    updateGeometry();  // the window's layout sees the new height at once
}

void SettingsForm::show_settings(const BridgeSettings& settings) {
    const Filling filling(filling_);
    for (const auto& option : ADAPTER_OPTIONS) {
        if (option.key == settings.adapter) {
            adapter_choice_->setCurrentText(q(option.label));
        }
    }
    if (const UsbCanfdModel* model = find_usb_canfd_model(settings.device_model);
        model != nullptr && adapter_key() != "cx") {
        model_choice_->setCurrentText(q(model->label));
    }
    if (settings.device_index >= 0 && settings.device_index < USB_CANFD_DEVICE_INDICES) {
        index_choice_->setCurrentIndex(static_cast<int>(settings.device_index));
    }
    if (const int at = channel_choice_->findData(channel_data(settings.channel_index)); at >= 0) {
        channel_choice_->setCurrentIndex(at);
    }
    for (const auto& option : BITRATE_OPTIONS) {
        if (option.nominal_bitrate == settings.nominal_bitrate &&
            option.data_bitrate == settings.data_bitrate) {
            bitrate_choice_->setCurrentText(q(option.label));
        }
    }
    module_id_->set_text(QString::number(settings.module_id));
    bind_port_->setText(QString::number(settings.udp_bind_port));
    peer_port_->setText(QString::number(settings.udp_peer_port));
    reconnect_->setChecked(settings.reconnect);
    show_serial(adapter_key() != "pcan" ? settings.serial : std::string());
}

BridgeSettings SettingsForm::read() const {
    BridgeSettings settings;
    settings.adapter = selected_adapter_key(adapter_choice_->currentText());
    settings.channel_index = shown_channel();
    settings.device_model = std::string(shown_model(settings.adapter, *model_choice_).label);
    settings.device_index = index_choice_->currentIndex();
    settings.serial = serial_;
    const BitrateOption& bitrate = bitrate_option(bitrate_choice_->currentText().toStdString());
    settings.nominal_bitrate = bitrate.nominal_bitrate;
    settings.data_bitrate = bitrate.data_bitrate;
    settings.module_id = read_int("模组 ID", module_id_->text(), 1, 127);
    settings.udp_bind_port = read_int("桥接转发端口", bind_port_->text(), 1, 65535);
    settings.udp_peer_port = read_int("Vantorel 接收端口", peer_port_->text(), 1, 65535);
    settings.reconnect = reconnect_->isChecked();
    return settings;
}

// Gives the text as it stands, unchecked: it may be empty or no number while the user is typing.
QString SettingsForm::bind_port_text() const {
    return bind_port_->text();
}

QString SettingsForm::peer_port_text() const {
    return peer_port_->text();
}

void SettingsForm::use_found_box(const FoundBox& box) {
    {
        const Filling filling(filling_);
        for (const auto& option : ADAPTER_OPTIONS) {
            if (option.key == box.adapter) {
                adapter_choice_->setCurrentText(q(option.label));
            }
        }
        std::int64_t channel = shown_channel();
        if (adapter_key() == "pcan") {
            read_attached_pcan();
            channel = pcan_channel_index(box.channel).value_or(channel);
            show_channels(channel);
            show_serial({});
        } else {
            if (const UsbCanfdModel* model = find_usb_canfd_model(box.model);
                model != nullptr && adapter_key() == "zlg") {
                model_choice_->setCurrentText(q(model->label));
            }
            if (box.device_index >= 0 && box.device_index < USB_CANFD_DEVICE_INDICES) {
                index_choice_->setCurrentIndex(static_cast<int>(box.device_index));
            }
            show_channels(box.channel_count > 0 && channel >= box.channel_count ? 0 : channel);
            show_serial(box.serial);
        }
    }
    emit box_picked(box);
}

std::string SettingsForm::adapter_key() const {
    return selected_adapter_key(adapter_choice_->currentText());
}

std::int64_t SettingsForm::shown_channel() const {
    const QVariant index = channel_choice_->currentData();
    return index.isValid() ? index.toLongLong() : 0;
}

void SettingsForm::adapter_changed() {
    if (!filling_) {
        show_serial({});
    }
    const std::string key = adapter_key();
    {
        // the model follows the adapter: no change of the user's
        const Filling filling(filling_);
        if (key == "cx") {
            model_choice_->setCurrentIndex(0);
        }
    }
    model_choice_->setEnabled(key == "zlg");
    index_choice_->setEnabled(key != "pcan");
    if (key == "pcan") {
        read_attached_pcan();
    }
    show_channels(shown_channel());
}

void SettingsForm::model_changed() {
    if (!filling_) {
        show_serial({});
    }
    show_channels(shown_channel());
}

void SettingsForm::index_changed() {
    if (!filling_) {
        show_serial({});
    }
}

void SettingsForm::read_attached_pcan() {
    try {
        pcan_attached_ = scan_boxes_ ? scan_boxes_("pcan", {}, {}) : std::vector<FoundBox>{};
    } catch (const std::exception&) {
        pcan_attached_.clear();  // no PCAN-Basic: the channels by name alone
    }
}

void SettingsForm::show_channels(std::int64_t channel) {
    const std::string key = adapter_key();
    const std::vector<ChannelItem> items =
        key == "pcan" ? pcan_channel_items(pcan_attached_)
                      : zcan_channel_items(shown_model(key, *model_choice_).channels);
    channel_choice_->clear();
    for (const ChannelItem& item : items) {
        channel_choice_->addItem(item.text, channel_data(item.index));
    }
    int at = channel_choice_->findData(channel_data(channel));
    if (at < 0) {
        at = channel_choice_->findData(channel_data(0));
    }
    channel_choice_->setCurrentIndex(at);
}

void SettingsForm::show_serial(const std::string& serial) {
    serial_ = serial;
    serial_label_->set_full_text(QStringLiteral("序列号 ") + QString::fromStdString(serial));
    serial_label_->setHidden(serial.empty());
}

void SettingsForm::open_scan() {
    // window-modal, and gone once closed
    auto* dialog = new BoxScanDialog(adapter_key(), scan_boxes_, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &BoxScanDialog::picked, this, &SettingsForm::use_found_box);
    dialog->open();
}

void SettingsForm::step_module_id(int delta) {
    // Starts from the text in the box, even when it was typed by hand. The buttons are not
    // disabled at the ends of the range, so the limit has to come from stepped_module_id().
    module_id_->set_text(QString::number(stepped_module_id(module_id_->text(), delta)));
}

}  // namespace talo
