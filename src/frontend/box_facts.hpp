#pragma once

// The report's facts of the driver and the box: where the library was looked for, what was
// loaded, and what the box says about itself.

#include <optional>
#include <vector>

#include "frontend/report_section.hpp"
#include "models/bus_config.hpp"
#include "transport/adapter.hpp"

namespace talo {

// "驱动" and "CAN 盒" for the adapter of `bus`. The driver: every path tried in order, the
// library loaded (its path, size, machine type and file version) or why it did not load. The
// box: with `running` (a run holds the box) that adapter's capabilities, without opening
// anything; otherwise, for ZLG and Chuangxin, the device information of a short open of the
// configured box (closed again at once; with a serial, the box of that serial), or the open's
// error text; for PCAN the library's API version and the configured channel. Then "PCAN 通道":
// the channels PCAN-Basic reports attached, whichever adapter `bus` names. Never throws for a
// driver or box that fails.
std::vector<ReportSection> box_sections(const BusConfig& bus,
                                        const std::optional<AdapterCapabilities>& running);

// The capabilities of a running adapter, as the box's section lists them.
ReportSection capabilities_section(const AdapterCapabilities& capabilities);

}  // namespace talo
