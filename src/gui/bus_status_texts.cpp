#include "gui/bus_status_texts.hpp"

#include <algorithm>
#include <cmath>

#include <QStringList>

namespace talo {

namespace {

const QString kNoFigure = QStringLiteral("—");

QString rates(const QString& received, const QString& sent) {
    return QStringLiteral("收 %1 帧/s  发 %2 帧/s").arg(received, sent);
}

QString datagram_rates(const QString& received, const QString& sent) {
    return QStringLiteral("收 %1 包/s  发 %2 包/s").arg(received, sent);
}

QString last_received(const QString& seconds) {
    return QStringLiteral("上次收到 %1 秒前").arg(seconds);
}

}  // namespace

QString group_digits(const QString& number) {
    const qsizetype sign = number.startsWith(QLatin1Char('-')) ? 1 : 0;
    QString grouped = number;
    // Working from the right keeps the remaining positions valid: "-1234567" gets spaces at 5 and
    // 2, giving "-1 234 567", while "-123" stops at 1, right behind its sign.
    for (qsizetype at = number.size() - 3; at > sign; at -= 3) {
        grouped.insert(at, QLatin1Char(' '));
    }
    return grouped;
}

QString bus_counters_text(const BusState& state) {
    QStringList counters;
    // Tests whether the counter was reported, not its value: a reported 0 is shown.
    if (state.tx_errors) {
        counters << QStringLiteral("发送错误 %1").arg(*state.tx_errors);
    }
    if (state.rx_errors) {
        counters << QStringLiteral("接收错误 %1").arg(*state.rx_errors);
    }
    return counters.join(QStringLiteral("  "));
}

QString bus_load_text(double percent) {
    // Rounding would show a load of 0.4 as 0, like a silent bus.
    if (percent > 0 && percent < 1) {
        return QStringLiteral("负载 < 1 %");
    }
    // NaN shows as 0; a load far past the bus's capacity is no reading either way
    const long long whole = percent > 0 ? std::llround(std::min(percent, 1e6)) : 0;
    return QStringLiteral("负载 ≈ %1 %").arg(whole);
}

QString frame_rates_text(long long received, long long sent) {
    return rates(grouped_number(received), grouped_number(sent));
}

QString dropped_text(std::uint64_t datagrams) {
    return QStringLiteral("丢弃 %1").arg(grouped_number(datagrams));
}

QString vantorel_state_text(VantorelReceiver receiver) {
    switch (receiver) {
        case VantorelReceiver::receiving:
            return QStringLiteral("Vantorel：接收中");
        case VantorelReceiver::nobody:
            return QStringLiteral("Vantorel：无人接收");
        case VantorelReceiver::unknown:
            break;
    }
    return QStringLiteral("Vantorel：未知");
}

QString datagram_rates_text(long long received, long long sent) {
    return datagram_rates(grouped_number(received), grouped_number(sent));
}

QString vantorel_last_text(std::optional<double> seconds) {
    if (!seconds) {
        return QStringLiteral("未收到");
    }
    // NaN and a clock that went back show as 0; a span longer than any run is no reading either way
    const double since = *seconds > 0 ? std::min(*seconds, 1e10) : 0;
    return last_received(grouped_number(static_cast<long long>(std::floor(since))));
}

QString idle_load_text() {
    return QStringLiteral("负载 %1").arg(kNoFigure);
}

QString idle_rates_text() {
    return rates(kNoFigure, kNoFigure);
}

QString idle_dropped_text() {
    return QStringLiteral("丢弃 %1").arg(kNoFigure);
}

QString idle_datagram_rates_text() {
    return datagram_rates(kNoFigure, kNoFigure);
}

QString idle_vantorel_last_text() {
    return last_received(kNoFigure);
}

}  // namespace talo
