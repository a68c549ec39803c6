#pragma once

#include <QString>

#include "frontend/settings.hpp"

namespace talo {

// The form's settings of the last run the window started, kept in the user's settings with
// QSettings: under HKEY_CURRENT_USER\Software\TALO\talo-canfd-bridge on Windows, in
// ~/.config/TALO/talo-canfd-bridge.conf elsewhere.

// Stores settings that have passed validation.
void save_form_settings(const BridgeSettings& settings);

// The stored settings. A value that is missing, or no longer valid (an unknown box or model, a
// device index other than 0-7, a channel the stored box does not have, an unknown rate, a module
// ID or port out of range or not a number, a reconnect switch that is neither true nor false),
// gives that field's default.
BridgeSettings load_form_settings();

// The folder the user last chose for the window's recordings, kept beside the form's settings;
// empty when none was chosen yet.
void save_recording_folder(const QString& folder);
QString load_recording_folder();

}  // namespace talo
