#include "gui/box_scan_dialog.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "gui/window_size.hpp"

namespace talo {

namespace {

// ---- the dialog's texts ----------------------------------------------------------------------

const QString kTitle = QStringLiteral("查找 CAN 盒");
const QString kScanning = QStringLiteral("正在查找…");
const QString kStopped = QStringLiteral("已停止查找");

QString found_text(std::size_t count) {
    return QStringLiteral("找到 %1 个 CAN 盒").arg(count);
}

QString error_text(const QString& message) {
    return QStringLiteral("错误：") + message;
}

QString line_of(const FoundBox& box) {
    return QString::fromStdString(found_box_line(box));
}

// ---- the list --------------------------------------------------------------------------------

// The lines the list makes room for: the longest a PCAN channel and a ZCAN box are likely to
// have.
std::vector<FoundBox> widest_boxes() {
    std::vector<FoundBox> boxes;
    for (const auto use : {FoundBox::Use::occupied, FoundBox::Use::pcan_view}) {
        FoundBox& channel = boxes.emplace_back();
        channel.adapter = "pcan";
        channel.serial = "4294967295";
        channel.channel = "PCAN_USBBUS16";
        channel.device_name = "PCAN-USB Pro FD";
        channel.use = use;
    }
    FoundBox& box = boxes.emplace_back();
    box.adapter = "zlg";
    box.model = "USBCANFD-800H";
    box.device_index = 7;
    box.serial = "0123456789ABCDEF0123";
    box.channel_count = 8;
    return boxes;
}

// The lines the list always shows, and the ones more it shows where the screen has room.
constexpr int kLinesAlwaysShown = 6;
constexpr int kLinesMoreWithRoom = 4;
// What the list adds to a line's text on either side, with some to spare.
constexpr int kLineMargins = 24;

// The same box seen again: the same adapter and serial (a ZCAN box that reports no serial: the
// same model number and index), or for PCAN the same channel.
bool same_box(const FoundBox& a, const FoundBox& b) {
    if (a.adapter != b.adapter) {
        return false;
    }
    if (a.adapter == "pcan") {
        return a.channel == b.channel;
    }
    if (a.serial.empty() || b.serial.empty()) {
        return a.serial == b.serial && a.device_type == b.device_type &&
               a.device_index == b.device_index;
    }
    return a.serial == b.serial;
}

QPushButton* button(const char* name, const QString& text, QWidget* parent) {
    auto* result = new QPushButton(text, parent);
    result->setObjectName(QString::fromLatin1(name));
    return result;
}

// How a scan ended: with the boxes it returns, or with the message of what it threw.
struct ScanFailure {
    std::string message;
};
using ScanEnd = std::variant<std::vector<FoundBox>, ScanFailure>;

}  // namespace

// What the scan's thread has told and the GUI thread has not yet taken. It passes under a mutex
// of its own, which a thread checker sees (Qt's own locking is out of its sight): the queued
// call that wakes the GUI thread carries nothing and is queued under that mutex, so that the
// GUI thread takes it after the news it wakes for, and the checker sees it so.
struct BoxScanDialog::Inbox {
    struct News {
        std::vector<FoundBox> found;  // in the order they were found
        std::optional<ScanEnd> end;

        bool empty() const { return found.empty() && !end; }
    };

    // Changes the news; `wake` when it was empty before (the GUI thread has taken all else).
    template <typename Change, typename Wake>
    void put(Change change, Wake wake) {
        const std::scoped_lock lock(mutex);
        const bool was_empty = news.empty();
        change(news);
        if (was_empty) {
            wake();
        }
    }

    News take() {
        const std::scoped_lock lock(mutex);
        return std::exchange(news, News{});
    }

    std::mutex mutex;
    News news;
};

BoxScanDialog::BoxScanDialog(std::string adapter, ScanBoxes scan, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(kTitle);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("found_boxes"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    status_ = new QLabel(kScanning, this);
    status_->setObjectName(QStringLiteral("scan_status"));
    status_->setWordWrap(true);
    stop_ = button("stop_scan", QStringLiteral("停止查找"), this);
    use_ = button("use_box", QStringLiteral("使用所选"), this);
    use_->setEnabled(false);
    use_->setDefault(true);
    close_ = button("close_scan", QStringLiteral("关闭"), this);

    // The list takes all extra room; the status under it, the buttons at the bottom, the stop
    // apart from the two that end the dialog.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(stop_);
    buttons->addStretch(1);
    buttons->addWidget(use_);
    buttons->addWidget(close_);
    auto* rows = new QVBoxLayout(this);
    rows->addWidget(list_, 1);
    rows->addWidget(status_);
    rows->addLayout(buttons);
    fit_to_screen();

    connect(stop_, &QPushButton::clicked, this, &BoxScanDialog::stop_scan);
    connect(use_, &QPushButton::clicked, this, [this] {
        const auto selected = list_->selectedItems();
        if (!selected.isEmpty()) {
            pick(list_->row(selected.front()));
        }
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { pick(list_->row(item)); });
    connect(list_, &QListWidget::itemSelectionChanged, this, &BoxScanDialog::update_use_button);
    // However the dialog ends (a pick, 关闭, Esc, the window's close), the scan stops.
    connect(this, &QDialog::finished, this, &BoxScanDialog::stop_scan);

    // The scan's news reaches the GUI thread through the inbox and a call queued on the dialog;
    // the destructor joins the thread, and a call still queued goes with the dialog.
    inbox_ = std::make_unique<Inbox>();
    scan_ = std::jthread(
        [this, adapter = std::move(adapter), scan = std::move(scan)](std::stop_token stop) {
            const auto tell = [this](auto change) {
                inbox_->put(change, [this] {
                    QMetaObject::invokeMethod(this, "take_news", Qt::QueuedConnection);
                });
            };
            const FoundBoxHandler on_found = [&tell](const FoundBox& box) {
                tell([&box](Inbox::News& news) { news.found.push_back(box); });
            };
            ScanEnd end;
            try {
                end = scan(adapter, on_found, std::move(stop));
            } catch (const std::exception& error) {
                end = ScanFailure{error.what()};
            }
            tell([&end](Inbox::News& news) { news.end = std::move(end); });
        });
}

BoxScanDialog::~BoxScanDialog() {
    scan_.request_stop();
    if (scan_.joinable()) {
        scan_.join();
    }
}

bool BoxScanDialog::scanning() const {
    return scanning_;
}

void BoxScanDialog::take_news() {
    Inbox::News news = inbox_->take();
    for (const FoundBox& box : news.found) {
        show_box(box);
    }
    if (!news.end) {
        return;
    }
    if (const auto* boxes = std::get_if<std::vector<FoundBox>>(&*news.end)) {
        show_end(*boxes);
    } else {
        show_error(QString::fromStdString(std::get<ScanFailure>(*news.end).message));
    }
}

void BoxScanDialog::show_box(const FoundBox& box) {
    const auto seen = std::find_if(boxes_.begin(), boxes_.end(),
                                   [&box](const FoundBox& each) { return same_box(each, box); });
    if (seen != boxes_.end()) {
        *seen = box;
        list_->item(static_cast<int>(seen - boxes_.begin()))->setText(line_of(box));
        return;
    }
    boxes_.push_back(box);
    list_->addItem(line_of(box));
}

void BoxScanDialog::show_end(const std::vector<FoundBox>& boxes) {
    // A scan lists what it returns as it finds it; one that did not is listed now.
    for (const FoundBox& box : boxes) {
        show_box(box);
    }
    scanning_ = false;
    stop_->setEnabled(false);
    if (stop_requested_) {
        status_->setText(kStopped);
    } else if (boxes_.empty()) {
        status_->setText(
            QString::fromUtf8(NO_BOX_FOUND.data(), static_cast<qsizetype>(NO_BOX_FOUND.size())));
    } else {
        status_->setText(found_text(boxes_.size()));
    }
}

void BoxScanDialog::show_error(const QString& message) {
    scanning_ = false;
    stop_->setEnabled(false);
    status_->setText(error_text(message));
}

void BoxScanDialog::stop_scan() {
    if (!scanning_ || stop_requested_) {
        return;
    }
    stop_requested_ = true;
    stop_->setEnabled(false);
    scan_.request_stop();
}

void BoxScanDialog::pick(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= boxes_.size()) {
        return;
    }
    emit picked(boxes_[static_cast<std::size_t>(row)]);
    accept();
}

void BoxScanDialog::update_use_button() {
    use_->setEnabled(!list_->selectedItems().isEmpty());
}

void BoxScanDialog::fit_to_screen() {
    // A line's height as the list draws it, Chinese text included (its face may stand taller
    // than the Latin one).
    const std::vector<FoundBox> widest_lines = widest_boxes();
    list_->addItem(line_of(widest_lines.front()));
    const int line_height = list_->sizeHintForRow(0);
    list_->clear();
    int widest = 0;
    for (const FoundBox& box : widest_lines) {
        widest = std::max(widest, list_->fontMetrics().horizontalAdvance(line_of(box)));
    }
    // Room for a horizontal scroll bar, which a line wider than the list brings.
    const int scroll_bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
    const int frame = 2 * list_->frameWidth();
    list_->setMinimumHeight(kLinesAlwaysShown * line_height + frame + scroll_bar);

    const QMargins margins = layout()->contentsMargins();
    const QSize least = layout()->minimumSize();
    const QSize wanted(std::max(least.width(), widest + kLineMargins + frame + scroll_bar +
                                                   margins.left() + margins.right()),
                       least.height() + kLinesMoreWithRoom * line_height);
    const QScreen* shown_on = parentWidget() != nullptr ? parentWidget()->screen() : screen();
    if (shown_on == nullptr) {
        shown_on = QGuiApplication::primaryScreen();
    }
    if (shown_on == nullptr) {
        resize(wanted);
        return;
    }
    const QSize room = shown_on->availableGeometry().size() - WINDOW_FRAME_ALLOWANCE;
    resize(wanted.boundedTo(room).expandedTo(QSize(1, 1)));
}

}  // namespace talo
