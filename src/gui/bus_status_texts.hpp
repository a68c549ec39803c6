#pragma once

// The figures of the bus status strip as it shows them.

#include <concepts>
#include <cstdint>
#include <optional>

#include <QString>

#include "bridge/bridge_config.hpp"
#include "transport/bus_state.hpp"

namespace talo {

// Decimal digits in groups of three from the right, apart by a space: "9 998", "1 000 000".
QString group_digits(const QString& number);

template <std::integral Number>
QString grouped_number(Number value) {
    return group_digits(QString::number(value));
}

// The counters the box reports: "发送错误 128  接收错误 0", either one, or empty.
QString bus_counters_text(const BusState& state);
// "负载 ≈ 12 %", rounded to a whole percent; "负载 < 1 %" for a load above 0 and below 1 %.
QString bus_load_text(double percent);
// "收 9 998 帧/s  发 100 帧/s": CAN frames received and sent per second.
QString frame_rates_text(long long received, long long sent);
// "丢弃 12": datagrams dropped.
QString dropped_text(std::uint64_t datagrams);

// Whether a program receives the telemetry: "Vantorel：接收中", "Vantorel：无人接收" or
// "Vantorel：未知".
QString vantorel_state_text(VantorelReceiver receiver);
// "收 12 包/s  发 100 包/s": datagrams per second from Vantorel and to it.
QString datagram_rates_text(long long received, long long sent);
// "上次收到 3 秒前", in whole seconds rounded down; "未收到" while none came.
QString vantorel_last_text(std::optional<double> seconds);

// The figures while no run relays.
QString idle_load_text();
QString idle_rates_text();
QString idle_dropped_text();
QString idle_datagram_rates_text();
QString idle_vantorel_last_text();

}  // namespace talo
