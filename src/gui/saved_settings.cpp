/*
 * Keeps the form's settings and the recording folder in the user's QSettings store between runs of
 * the program. Saving writes the values under fixed keys, with the model and the bitrate pair
 * stored as labels. Loading trusts none of it: it starts from a default BridgeSettings and takes
 * over a stored value only where it passes its check, so a missing or edited entry costs that one
 * setting and not the rest. The recording folder has its own pair of functions and is not part of
 * BridgeSettings.
 */
#include "gui/saved_settings.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QSettings>
#include <QString>
#include <QVariant>

#include "gui/form_input.hpp"

namespace talo {

namespace {

// These keys tie one run of the program to the next. After a key is renamed, the value under the
// old name is no longer found and the default applies.
const QString kAdapterKey = QStringLiteral("bridge/adapter");
const QString kChannelKey = QStringLiteral("bridge/channel_index");
const QString kModelKey = QStringLiteral("bridge/model");
const QString kDeviceIndexKey = QStringLiteral("bridge/device_index");
const QString kSerialKey = QStringLiteral("bridge/serial");
const QString kBitrateKey = QStringLiteral("bridge/bitrate");
const QString kModuleIdKey = QStringLiteral("bridge/module_id");
const QString kBindPortKey = QStringLiteral("bridge/bind_port");
const QString kPeerPortKey = QStringLiteral("bridge/peer_port");
const QString kReconnectKey = QStringLiteral("bridge/reconnect");
const QString kRecordingFolderKey = QStringLiteral("window/recording_folder");

// The program's default format: the registry on Windows, a file elsewhere. Tests switch the
// default to files in a folder of their own, on every system.
QSettings user_settings() {
    return {QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("TALO"),
            QStringLiteral("talo-canfd-bridge")};
}

QString q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The result points into BITRATE_OPTIONS, so the caller must not free it; an unknown or empty
// label gives nullptr.
const BitrateOption* bitrate_with_label(const QString& label) {
    const auto* found =
        std::find_if(BITRATE_OPTIONS.begin(), BITRATE_OPTIONS.end(),
                     [&](const BitrateOption& option) { return q(option.label) == label; });
    return found != BITRATE_OPTIONS.end() ? found : nullptr;
}

// Both rates have to match the same option, since only a pair from the table has a label to store.
const BitrateOption* bitrate_with_rates(std::int64_t nominal, std::int64_t data) {
    const auto* found = std::find_if(
        BITRATE_OPTIONS.begin(), BITRATE_OPTIONS.end(), [&](const BitrateOption& option) {
            return option.nominal_bitrate == nominal && option.data_bitrate == data;
        });
    return found != BITRATE_OPTIONS.end() ? found : nullptr;
}

// The stored whole number, when there is one within the bounds.
std::optional<std::int64_t> stored_int(const QSettings& settings, const QString& key,
                                       std::int64_t minimum, std::int64_t maximum) {
    const QVariant value = settings.value(key);
    // An absent key gives an invalid QVariant and is no error: the caller's value_or() then keeps
    // the default.
    if (!value.isValid()) {
        return std::nullopt;
    }
    try {
        // Going through text treats a native number and a number held as text alike. The name is
        // left empty because the exception's message is dropped below.
        return read_int("", value.toString(), minimum, maximum);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// The stored switch, when it reads as one: a boolean, or the text "true" or "false" that files
// and the registry hold it as.
std::optional<bool> stored_bool(const QSettings& settings, const QString& key) {
    // A native boolean is taken directly. Otherwise " True " reads as true, while "1" or an absent
    // key gives nothing.
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    const QString text = value.toString().trimmed();
    if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (text.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    return std::nullopt;
}

}  // namespace

void save_form_settings(const BridgeSettings& settings) {
    QSettings stored = user_settings();
    stored.setValue(kAdapterKey, q(settings.adapter));
    stored.setValue(kChannelKey, static_cast<qlonglong>(settings.channel_index));
    // A model that is not in the table is not written, so the label stored earlier stays in place.
    if (const UsbCanfdModel* model = find_usb_canfd_model(settings.device_model)) {
        stored.setValue(kModelKey, q(model->label));
    }
    stored.setValue(kDeviceIndexKey, static_cast<qlonglong>(settings.device_index));
    stored.setValue(kSerialKey, q(settings.serial));
    // As with the model, a pair of rates outside the table leaves the previous label stored.
    if (const auto* bitrate = bitrate_with_rates(settings.nominal_bitrate, settings.data_bitrate)) {
        stored.setValue(kBitrateKey, q(bitrate->label));
    }
    stored.setValue(kModuleIdKey, static_cast<qlonglong>(settings.module_id));
    stored.setValue(kBindPortKey, static_cast<qlonglong>(settings.udp_bind_port));
    stored.setValue(kPeerPortKey, static_cast<qlonglong>(settings.udp_peer_port));
    stored.setValue(kReconnectKey, settings.reconnect);
}

BridgeSettings load_form_settings() {
    const QSettings stored = user_settings();
    // The defaults in this object are what each failed check below falls back on.
    BridgeSettings settings;
    const QString adapter = stored.value(kAdapterKey).toString();
    // Only a key that is still among the adapter options is accepted; anything else keeps the
    // default adapter.
    if (std::any_of(ADAPTER_OPTIONS.begin(), ADAPTER_OPTIONS.end(),
                    [&](const AdapterOption& option) { return q(option.key) == adapter; })) {
        settings.adapter = adapter.toStdString();
    }
    // Adapter and model have to be set before the channel is read, because
    // settings_channel_count() is given both to find the highest channel allowed. Read earlier,
    // the channel would be checked against the default box.
    if (const UsbCanfdModel* model =
            find_usb_canfd_model(stored.value(kModelKey).toString().toStdString())) {
        settings.device_model = std::string(model->label);
    }
    // Indices count from 0, so the upper bound is one less than the number of devices.
    settings.device_index = stored_int(stored, kDeviceIndexKey, 0, USB_CANFD_DEVICE_INDICES - 1)
                                .value_or(settings.device_index);
    // The serial has no list to be checked against; it is only trimmed, and an absent one becomes
    // empty.
    settings.serial = stored.value(kSerialKey).toString().trimmed().toStdString();
    // the channels of the stored box
    settings.channel_index =
        stored_int(stored, kChannelKey, 0, settings_channel_count(settings.adapter, settings) - 1)
            .value_or(settings.channel_index);
    // Both rates come from one option, so loading cannot mix the nominal rate of one with the data
    // rate of another.
    if (const auto* bitrate = bitrate_with_label(stored.value(kBitrateKey).toString())) {
        settings.nominal_bitrate = bitrate->nominal_bitrate;
        settings.data_bitrate = bitrate->data_bitrate;
    }
    settings.module_id =
        stored_int(stored, kModuleIdKey, MODULE_ID_MIN, MODULE_ID_MAX).value_or(settings.module_id);
    // Port 0 is outside the range: a stored 0 or 65536 leaves the default port.
    settings.udp_bind_port =
        stored_int(stored, kBindPortKey, 1, 65535).value_or(settings.udp_bind_port);
    settings.udp_peer_port =
        stored_int(stored, kPeerPortKey, 1, 65535).value_or(settings.udp_peer_port);
    // The optional tells a stored false from an absent value, so a switch the user turned off is
    // not replaced by the default.
    settings.reconnect = stored_bool(stored, kReconnectKey).value_or(settings.reconnect);
    return settings;
}

void save_recording_folder(const QString& folder) {
    QSettings stored = user_settings();
    stored.setValue(kRecordingFolderKey, folder);
}

// Empty when no folder has been stored yet; whether the folder still exists is not checked here.
QString load_recording_folder() {
    return user_settings().value(kRecordingFolderKey).toString();
}

}  // namespace talo
