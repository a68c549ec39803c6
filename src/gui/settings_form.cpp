/*
 * Shows the bridge settings as a grid of fields and turns them back into a BridgeSettings.
 * show_settings() fills the fields and read() checks and converts them; in between, the widgets
 * hold the only copy, so text that is not valid can stand there until read() throws. Edits of
 * either port are announced through ports_edited, and the window can add further switches to the
 * last row with add_option().
 */
#include "gui/settings_form.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

#include "frontend/bitrate_options.hpp"
#include "gui/form_input.hpp"
#include "gui/module_id_control.hpp"

namespace talo {

namespace {

QString q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString channel_label(std::int64_t index) {
    return QStringLiteral("通道 %1").arg(index);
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

std::int64_t selected_channel_index(const QString& choice) {
    // Relies on channel_label() ending in the index: "通道 1" gives 1 and anything else gives 0. A
    // further channel would need a real lookup here.
    return choice.endsWith(QLatin1Char('1')) ? 1 : 0;
}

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

SettingsForm::SettingsForm(QWidget* parent) : QGroupBox(QStringLiteral("桥接配置"), parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 10 + 5, 12, 10 + 5);  // the box's padding and the rows' 5 px
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(5 + 5);
    // Columns 1 and 3 hold the fields and share the spare width equally; columns 0 and 2 hold the
    // labels and keep their size.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    QStringList adapter_labels;
    for (const auto& option : ADAPTER_OPTIONS) {
        adapter_labels << q(option.label);
    }
    QStringList bitrate_labels;
    for (const auto& option : BITRATE_OPTIONS) {
        bitrate_labels << q(option.label);
    }
    adapter_choice_ = choice(adapter_labels, this);
    adapter_choice_->setObjectName(QStringLiteral("adapter"));
    channel_choice_ = choice({channel_label(0), channel_label(1)}, this);
    channel_choice_->setObjectName(QStringLiteral("channel"));
    // Together with the size policy below, this bases the width on ten characters instead of on
    // the longest item.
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
    // The default comes from BridgeSettings itself, so the form and the loading of saved settings
    // start from the same value.
    reconnect_->setChecked(BridgeSettings{}.reconnect);

    grid->addWidget(setting_label(QStringLiteral("CANFD 设备"), this), 0, 0);
    add_field(grid, 0, 1, adapter_choice_, 16);
    grid->addWidget(setting_label(QStringLiteral("CANFD 通道"), this), 0, 2);
    add_field(grid, 0, 3, channel_choice_, 0);
    grid->addWidget(setting_label(QStringLiteral("CANFD 速率"), this), 1, 0);
    add_field(grid, 1, 1, bitrate_choice_, 16);
    grid->addWidget(setting_label(QStringLiteral("模组 ID"), this), 1, 2);
    add_field(grid, 1, 3, module_id_, 0);
    grid->addWidget(setting_label(QStringLiteral("桥接转发端口"), this), 2, 0);
    add_field(grid, 2, 1, bind_port_, 16);
    grid->addWidget(setting_label(QStringLiteral("Vantorel 接收端口"), this), 2, 2);
    add_field(grid, 2, 3, peer_port_, 0);
    // the switches of a start, left-aligned; the window may put more after them
    options_ = new QHBoxLayout;
    options_->setSpacing(24);
    options_->addWidget(reconnect_);
    // This stretch must stay the last item: it keeps the switches to the left, and add_option()
    // inserts just before it.
    options_->addStretch(1);
    grid->addLayout(options_, 3, 0, 1, 4);

    connect(module_id_->minus_button(), &QPushButton::clicked, this,
            [this] { step_module_id(-1); });
    connect(module_id_->plus_button(), &QPushButton::clicked, this, [this] { step_module_id(+1); });
    // Connected after the first texts are set, so building the form emits no ports_edited. Later
    // changes do, whether typed or made by show_settings().
    connect(bind_port_, &QLineEdit::textChanged, this, &SettingsForm::ports_edited);
    connect(peer_port_, &QLineEdit::textChanged, this, &SettingsForm::ports_edited);
}

void SettingsForm::add_option(QWidget* option) {
    // The last index is the stretch. With the reconnect switch and the stretch there are two
    // items, so the first option goes to index 1 and the next to index 2: options appear in the
    // order they were added.
    options_->insertWidget(options_->count() - 1, option);
}

void SettingsForm::show_settings(const BridgeSettings& settings) {
    // An adapter key that is not in the table matches nothing and leaves the current choice as it
    // is.
    for (const auto& option : ADAPTER_OPTIONS) {
        if (option.key == settings.adapter) {
            adapter_choice_->setCurrentText(q(option.label));
        }
    }
    channel_choice_->setCurrentText(channel_label(settings.channel_index));
    // The pair of rates is turned back into its label; a pair without an entry leaves the choice
    // unchanged.
    for (const auto& option : BITRATE_OPTIONS) {
        if (option.nominal_bitrate == settings.nominal_bitrate &&
            option.data_bitrate == settings.data_bitrate) {
            bitrate_choice_->setCurrentText(q(option.label));
        }
    }
    module_id_->set_text(QString::number(settings.module_id));
    // Each setText() that changes the text emits ports_edited at once. When both ports change, a
    // listener is first called with the new bind port beside the old peer port, then again with
    // both new.
    bind_port_->setText(QString::number(settings.udp_bind_port));
    peer_port_->setText(QString::number(settings.udp_peer_port));
    reconnect_->setChecked(settings.reconnect);
}

// Fields are read one after another and the first bad one throws std::invalid_argument, so the
// caller gets either complete settings or one error. With both a bad module ID and a bad port, the
// module ID is reported.
BridgeSettings SettingsForm::read() const {
    BridgeSettings settings;
    settings.adapter = selected_adapter_key(adapter_choice_->currentText());
    settings.channel_index = selected_channel_index(channel_choice_->currentText());
    // The combo box was filled from the labels of BITRATE_OPTIONS, so its text can serve as the
    // lookup key for the pair of rates.
    const BitrateOption& bitrate = bitrate_option(bitrate_choice_->currentText().toStdString());
    settings.nominal_bitrate = bitrate.nominal_bitrate;
    settings.data_bitrate = bitrate.data_bitrate;
    // The first argument is the field's name for the error message and should match the label in
    // the grid. The last two are the limits: 0 and 128 are refused as module IDs.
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

void SettingsForm::step_module_id(int delta) {
    // Starts from the text in the box, even when it was typed by hand. The buttons are not
    // disabled at the ends of the range, so the limit has to come from stepped_module_id().
    module_id_->set_text(QString::number(stepped_module_id(module_id_->text(), delta)));
}

}  // namespace talo
