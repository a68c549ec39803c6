#pragma once

#include <deque>
#include <optional>

#include <QColor>
#include <QSize>
#include <QWidget>

namespace talo {

// The seconds the chart looks back.
inline constexpr int TRAFFIC_CHART_SECONDS = 60;
// The line of the frames received from the bus, and of those sent to it.
inline constexpr QColor TRAFFIC_RECEIVED_COLOR{31, 119, 200};
inline constexpr QColor TRAFFIC_SENT_COLOR{155, 63, 191};

// CAN frames per second each way over the last minute: two lines, the newest second at the right
// edge, on a faint scale whose top is the largest rate shown rounded up to 1, 2 or 5 times a
// power of ten. A time without a relaying run is a gap, where both lines break. It does nothing
// between the seconds it is given: each one repaints it once.
class TrafficChart : public QWidget {
    Q_OBJECT

public:
    struct Second {
        long long received = 0;
        long long sent = 0;

        bool operator==(const Second&) const = default;
    };
    // A second, or nothing for a gap.
    using Entry = std::optional<Second>;

    explicit TrafficChart(QWidget* parent = nullptr);

    // Appends one second; beyond TRAFFIC_CHART_SECONDS entries the oldest drops off.
    void add_second(Second second);
    // Appends a gap, unless the chart is empty or already ends in one.
    void add_gap();

    // Oldest first, at most TRAFFIC_CHART_SECONDS.
    const std::deque<Entry>& entries() const { return entries_; }
    // The top of the scale: at least 10.
    long long scale_top() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void push(Entry entry);

    std::deque<Entry> entries_;
};

}  // namespace talo
