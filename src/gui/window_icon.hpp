#pragma once

#include <QIcon>

namespace talo {

// The program's icon (the CAN FD box linked with the UDP host) at 16, 24, 32, 48, 64 and 256
// pixels, from the PNGs the build renders (resources/).
QIcon program_icon();

// Gives every window of the program that icon, in its title bar and the task bar.
void set_program_icon();

}  // namespace talo
