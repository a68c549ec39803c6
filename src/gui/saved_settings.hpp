#pragma once

#include "frontend/settings.hpp"

namespace talo {

// The form's settings of the last run the window started, kept in the user's settings with
// QSettings: under HKEY_CURRENT_USER\Software\TALO\talo-canfd-bridge on Windows, in
// ~/.config/TALO/talo-canfd-bridge.conf elsewhere.

// Stores settings that have passed validation.
void save_form_settings(const BridgeSettings& settings);

// The stored settings. A value that is missing, or no longer valid (an unknown box, a channel
// other than 0 and 1, an unknown rate, a module ID or port out of range or not a number, a
// reconnect switch that is neither true nor false), gives that field's default.
BridgeSettings load_form_settings();

}  // namespace talo
