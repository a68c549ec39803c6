#pragma once

// The figures of the bus status strip as it shows them.

#include <concepts>
#include <cstdint>

#include <QString>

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

// The figures while no run relays.
QString idle_load_text();
QString idle_rates_text();
QString idle_dropped_text();

}  // namespace talo
