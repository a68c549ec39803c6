/*
 * Keeps up to a minute of per-second frame counts and paints them as two lines under a band with
 * the scale and the legend. Seconds and gaps both go through push, which trims the queue and asks
 * for a repaint; painting then works out the scale and the points afresh from the entries held.
 * One scale serves both lines, so their heights compare directly. The size hints measure the same
 * band that painting lays out, so the two have to change together.
 */
#include "gui/traffic_chart.hpp"

#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "gui/bus_status_texts.hpp"

namespace talo {

namespace {

constexpr int kPlotMinimumHeight = 30;
constexpr int kLegendSwatch = 10;
constexpr double kLineWidth = 2;

// 1, 2 or 5 times a power of ten, at least `value` and at least 10.
long long nice_ceiling(long long value) {
    // Tries 1, 2, 5, 10, 20, 50 and so on until one fits: 230 passes 200 and stops at 500, while 0
    // is raised to 10 first. The result is never 0, which draw_rate relies on when it divides by
    // it.
    long long decade = 1;
    while (true) {
        for (const long long step : {1LL, 2LL, 5LL}) {
            if (step * decade >= std::max(value, 10LL)) {
                return step * decade;
            }
        }
        decade *= 10;
    }
}

QFont scale_font(const QFont& base) {
    QFont font = base;
    // A font sized in pixels reports -1 points, so it too ends up at 7.
    font.setPointSizeF(std::max(7.0, base.pointSizeF() - 1));
    return font;
}

// One rate's line through the entries, broken at each gap; a second between two gaps is a dot.
void draw_rate(QPainter& painter, const std::deque<TrafficChart::Entry>& entries,
               long long TrafficChart::Second::*rate, const QRectF& plot, long long top,
               const QColor& color) {
    // 60 points have 59 spaces between them, so a full queue spans the plot exactly. On a plot 590
    // wide a step is 10, and three entries sit 20, 10 and 0 left of the right edge.
    const double step = plot.width() / (TRAFFIC_CHART_SECONDS - 1);
    const auto count = static_cast<double>(entries.size());
    QPainterPath path;
    bool drawing = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i]) {
            // The gap keeps its slot on the time axis; the next second starts a new stretch.
            drawing = false;
            continue;
        }
        const double value = static_cast<double>(std::max(0LL, (*entries[i]).*rate));
        const QPointF point(plot.right() - (count - 1 - static_cast<double>(i)) * step,
                            plot.bottom() - value / static_cast<double>(top) * plot.height());
        if (drawing) {
            path.lineTo(point);
        } else {
            path.moveTo(point);
            path.lineTo(point);  // a lone second still shows, as a dot with a round cap
            drawing = true;
        }
    }
    painter.setPen(QPen(color, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

}  // namespace

TrafficChart::TrafficChart(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void TrafficChart::add_second(Second second) {
    push(second);
}

void TrafficChart::add_gap() {
    // A long pause thus takes one slot, however often this is called, and does not push the older
    // seconds out.
    if (!entries_.empty() && entries_.back()) {
        push(std::nullopt);
    }
}

void TrafficChart::push(Entry entry) {
    entries_.push_back(entry);
    while (entries_.size() > static_cast<std::size_t>(TRAFFIC_CHART_SECONDS)) {
        entries_.pop_front();
    }
    update();
}

long long TrafficChart::scale_top() const {
    // Taken from the entries still held, so the scale falls again once a peak has dropped off the
    // left.
    long long largest = 0;
    for (const Entry& entry : entries_) {
        if (entry) {
            largest = std::max({largest, entry->received, entry->sent});
        }
    }
    return nice_ceiling(largest);
}

QSize TrafficChart::sizeHint() const {
    return {240, minimumSizeHint().height()};
}

QSize TrafficChart::minimumSizeHint() const {
    const QFontMetrics band(scale_font(font()));
    const int legend = band.horizontalAdvance(QStringLiteral("收")) +
                       band.horizontalAdvance(QStringLiteral("发")) + 2 * kLegendSwatch + 24;
    // Leaves room for an eight-digit scale value beside the legend. After the margins paintEvent
    // takes, the plot gets 24 pixels of this height.
    return {std::max(120, band.horizontalAdvance(QStringLiteral("99 999 999")) + legend),
            band.height() + 2 + kPlotMinimumHeight};
}

void TrafficChart::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QPalette& colors = palette();
    const QColor faint = colors.color(QPalette::Mid);
    painter.fillRect(rect(), colors.color(QPalette::Base));
    painter.setPen(faint);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    // the band on top: the scale's top value at the left, the two lines' names at the right
    const QFont band_font = scale_font(font());
    const QFontMetrics band(band_font);
    const long long top = scale_top();
    const QRect band_rect(4, 1, width() - 8, band.height());
    painter.setFont(band_font);
    painter.setPen(colors.color(QPalette::PlaceholderText));
    painter.drawText(band_rect, Qt::AlignLeft | Qt::AlignVCenter, grouped_number(top));
    int right = band_rect.right();
    // Laid out from the right edge leftwards: `right` moves past each name and its swatch, so 发
    // stands outermost and 收 to its left.
    for (const auto& [name, color] : {std::pair{QStringLiteral("发"), TRAFFIC_SENT_COLOR},
                                      std::pair{QStringLiteral("收"), TRAFFIC_RECEIVED_COLOR}}) {
        const int text_width = band.horizontalAdvance(name);
        painter.setPen(color);
        painter.drawText(QRect(right - text_width, band_rect.top(), text_width, band.height()),
                         Qt::AlignRight | Qt::AlignVCenter, name);
        right -= text_width + 3;
        painter.setPen(QPen(color, 2));
        const int y = band_rect.center().y();
        painter.drawLine(right - kLegendSwatch, y, right, y);
        right -= kLegendSwatch + 10;
    }

    // the plot below it, with faint lines at the top, the middle and zero
    const QRectF plot(QPointF(4, band_rect.bottom() + 4), QPointF(width() - 5, height() - 4));
    painter.setPen(QPen(faint, 1, Qt::DotLine));
    painter.drawLine(QPointF(plot.left(), plot.top()), QPointF(plot.right(), plot.top()));
    painter.drawLine(QPointF(plot.left(), plot.center().y()),
                     QPointF(plot.right(), plot.center().y()));
    painter.setPen(QPen(faint, 1));
    painter.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));

    // Switched on only now, so the frame and grid lines are drawn without smoothing. Received
    // comes last and covers sent where they meet.
    painter.setRenderHint(QPainter::Antialiasing);
    draw_rate(painter, entries_, &Second::sent, plot, top, TRAFFIC_SENT_COLOR);
    draw_rate(painter, entries_, &Second::received, plot, top, TRAFFIC_RECEIVED_COLOR);
}

}  // namespace talo
