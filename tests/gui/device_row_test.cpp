// The form's device row: the channels of each box, the box kept by its serial, PCAN's attached
// channels, a box picked from the scan, and the scan's button and pointer around a run.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

#include "adapters/box_scan.hpp"
#include "gui/elided_label.hpp"
#include "gui/main_window.hpp"
#include "settings_home.hpp"
#include "window_fixture.hpp"

namespace talo {
namespace {

using namespace gui_tests;

// Drives the device row through the fixture's helpers and compares what the widgets show with the
// bus settings that reach the fake bridge. One window serves a whole table of cases, so each case
// first goes back to the ZLG adapter before it sets what it needs. The scan is a fake too: a test
// sets its boxes or its failure, then reads how often it was asked. started_bus() runs the form
// once and waits for the stop, which leaves the window ready for the next case.
QStringList numbered_channels(int count) {
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        texts << QStringLiteral("通道 %1").arg(i);
    }
    return texts;
}

// Takes the numbers themselves, not a count, so that a list can have gaps: {1, 2, 4} leaves out
// PCAN_USBBUS3 when that channel is listed elsewhere.
QStringList pcan_names(std::initializer_list<int> numbers) {
    QStringList names;
    for (const int number : numbers) {
        names << QStringLiteral("PCAN_USBBUS%1").arg(number);
    }
    return names;
}

// A box of a ZCAN scan.
FoundBox zcan_box(const char* adapter, const char* model, std::int64_t index, const char* serial,
                  int channels) {
    FoundBox box;
    box.adapter = adapter;
    box.model = model;
    box.device_index = index;
    box.serial = serial;
    box.channel_count = channels;
    return box;
}

// Index 3 and four channels: a run on its channel 2 is expected to open "USBCANFD_400U:3:2".
const FoundBox kZlg400 = zcan_box("zlg", "USBCANFD-400U", 3, "ZLG0123", 4);

// An attached channel of PCAN's.
FoundBox attached(const char* channel, const char* name, const char* id, FoundBox::Use use) {
    FoundBox box;
    box.adapter = "pcan";
    // The device ID travels in the serial field. The form still shows no serial for such a box;
    // the ID appears only in the channel's text and in the log line, as "设备 ID 9".
    box.serial = id;
    box.channel = channel;
    box.device_name = name;
    box.use = use;
    return box;
}

class DeviceRowTest : public WindowTest {
protected:
    QString serial_shown() {
        auto* label = find<ElidedLabel>("serial");
        // isHidden() is the label's own state, so the answer does not depend on whether the window
        // around it is on screen.
        return label->isHidden() ? QString() : label->full_text();
    }
    // The bus of a run started from the form as it is.
    BusConfig started_bus() {
        click("start");
        // The latest run's settings, so the helper can be called again and again in a loop. The
        // form must be one that starts: after a refused one the last index would still be that of
        // an earlier run.
        const BusConfig bus = fake.config(fake.starts() - 1).bus;
        click("stop");
        // The next start needs the window out of its stopping state. EXPECT and not ASSERT,
        // because ASSERT returns without a value and this method has one to return.
        EXPECT_TRUE(wait_for([&] { return status() == "已停止"; }));
        return bus;
    }
};

TEST_F(DeviceRowTest, ChannelsFollowTheBoxesModel) {
    struct Case {
        QString adapter, model;
        QString model_shown;
        QStringList channels;
        bool model_enabled, index_enabled;
    };
    const QStringList pcan = pcan_names({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const Case cases[] = {
        {"周立功 ZLG", "USBCANFD-200U", "USBCANFD-200U", numbered_channels(2), true, true},
        {"周立功 ZLG", "USBCANFD-100U", "USBCANFD-100U", numbered_channels(1), true, true},
        {"周立功 ZLG", "USBCANFD-400U", "USBCANFD-400U", numbered_channels(4), true, true},
        {"周立功 ZLG", "USBCANFD-800U", "USBCANFD-800U", numbered_channels(8), true, true},
        {"周立功 ZLG", "USBCANFD-800H", "USBCANFD-800H", numbered_channels(8), true, true},
        {"周立功 ZLG", "USBCANFD-MINI", "USBCANFD-MINI", numbered_channels(1), true, true},
        // Chuangxin's library knows only the first model, whatever was chosen before
        {"创芯 ControlCANFD", "USBCANFD-800U", "USBCANFD-200U", numbered_channels(2), false, true},
        {"PCAN", "USBCANFD-800U", "USBCANFD-800U", pcan, false, false},
    };
    EXPECT_EQ(items("model"), (QStringList{"USBCANFD-200U", "USBCANFD-100U", "USBCANFD-400U",
                                           "USBCANFD-800U", "USBCANFD-800H", "USBCANFD-MINI"}));
    EXPECT_EQ(items("device_index"), (QStringList{"0", "1", "2", "3", "4", "5", "6", "7"}));
    for (const auto& c : cases) {
        SCOPED_TRACE((c.adapter + " " + c.model).toStdString());
        // The order matters: the model can be chosen only under ZLG, since the other two adapters
        // switch that box off. The case's own adapter comes last and shows what it makes of the
        // model chosen before.
        choose("adapter", "周立功 ZLG");
        choose("model", c.model);
        choose("adapter", c.adapter);
        EXPECT_EQ(find<QComboBox>("model")->currentText(), c.model_shown);
        EXPECT_EQ(items("channel"), c.channels);
        EXPECT_EQ(find<QComboBox>("model")->isEnabled(), c.model_enabled);
        EXPECT_EQ(find<QComboBox>("device_index")->isEnabled(), c.index_enabled);
        EXPECT_TRUE(button("scan_boxes")->isEnabled());
    }
}

TEST_F(DeviceRowTest, ChosenChannelStaysWhereTheNewModelHasIt) {
    choose("model", "USBCANFD-800U");
    choose("channel", "通道 3");
    choose("model", "USBCANFD-400U");
    // Four channels are numbered 0 to 3, so channel 3 still exists after the change from eight.
    EXPECT_EQ(find<QComboBox>("channel")->currentText(), "通道 3");
    choose("model", "USBCANFD-200U");
    // Two channels end at 1; channel 3 is gone and the choice falls back to the first.
    EXPECT_EQ(find<QComboBox>("channel")->currentText(), "通道 0");
    choose("channel", "通道 1");
    choose("adapter", "PCAN");
    // What carries over is the index, not the text: index 1 is "通道 1" for ZLG and PCAN_USBBUS2 for
    // PCAN, whose names count from 1.
    EXPECT_EQ(find<QComboBox>("channel")->currentText(), "PCAN_USBBUS2");
}

// The channel index is the item's, never read from its text.
TEST_F(DeviceRowTest, RunTakesTheModelIndexAndChannelChosen) {
    struct Case {
        QString adapter, model, index, channel;
        // For the ZCAN boxes the model with an underscore, the device index and the channel, as in
        // "USBCANFD_400U:1:3". For PCAN the channel's name alone, whatever model and index the
        // form still holds.
        std::string bus_channel;
    };
    const Case cases[] = {
        {"周立功 ZLG", "USBCANFD-400U", "1", "通道 3", "USBCANFD_400U:1:3"},
        {"周立功 ZLG", "USBCANFD-800H", "7", "通道 7", "USBCANFD_800H:7:7"},
        {"创芯 ControlCANFD", "USBCANFD-200U", "5", "通道 1", "USBCANFD_200U:5:1"},
        {"PCAN", "USBCANFD-200U", "0", "PCAN_USBBUS12", "PCAN_USBBUS12"},
        {"PCAN", "USBCANFD-200U", "0", "PCAN_USBBUS1", "PCAN_USBBUS1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bus_channel);
        choose("adapter", "周立功 ZLG");
        choose("model", c.model);
        // Chosen before the case's adapter, because PCAN switches the index box off.
        choose("device_index", c.index);
        choose("adapter", c.adapter);
        choose("channel", c.channel);
        const BusConfig bus = started_bus();
        EXPECT_EQ(bus.channel, c.bus_channel);
        // Nothing was picked from a scan, so the run is not tied to a serial.
        EXPECT_FALSE(bus.device_serial.has_value());
    }
    // Each case starts one run, so a run's number is its case's: 0 is the first ZLG case, 2 the
    // Chuangxin one, whose index goes to a field of its own.
    EXPECT_EQ(fake.config(0).bus.zlg_device_type, DeviceTypeValue{"USBCANFD_400U"});
    EXPECT_EQ(fake.config(0).bus.zlg_device_index, 1);
    EXPECT_EQ(fake.config(0).bus.zlg_channel_index, 3);
    EXPECT_EQ(fake.config(2).bus.cx_device_index, 5);
}

TEST_F(DeviceRowTest, PcanListsTheAttachedChannelsFirstEachTimePcanIsChosen) {
    // PCAN_USBBUS3 is reported twice on purpose; the list below has it once.
    scan.boxes = {attached("PCAN_USBBUS3", "PCAN-USB FD", "5", FoundBox::Use::available),
                  attached("PCAN_USBBUS12", "PCAN-USB", "7", FoundBox::Use::occupied),
                  attached("PCAN_USBBUS3", "PCAN-USB FD", "5", FoundBox::Use::available)};
    EXPECT_EQ(scan.scans(), 0) << "a ZLG form reads nothing";
    choose("adapter", "PCAN");
    EXPECT_EQ(scan.scans(), 1);
    EXPECT_EQ(scan.last_adapter(), "pcan");
    // Two attached channels with their details, then the other fourteen by name: all sixteen, none
    // repeated.
    const QStringList listed = QStringList{"PCAN_USBBUS3 PCAN-USB FD 设备 ID 5 可用",
                                           "PCAN_USBBUS12 PCAN-USB 设备 ID 7 已被其它程序占用"} +
                               pcan_names({1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16});
    EXPECT_EQ(items("channel"), listed);
    // Index 0 is kept from the ZLG form. It now means the third item of the list, so the choice
    // goes by channel and not by position.
    EXPECT_EQ(find<QComboBox>("channel")->currentText(), "PCAN_USBBUS1");

    choose("channel", listed[1]);
    choose("bitrate", "1M + 2M");
    // An occupied channel can be chosen too, and the run gets its bare name without the details
    // shown after it.
    EXPECT_EQ(started_bus().channel, "PCAN_USBBUS12");
    EXPECT_EQ(scan.scans(), 1) << "read when PCAN is chosen, not on every change";

    // a library that does not load leaves the channels by name
    scan.fails = true;
    // Leaving PCAN and coming back is what triggers the second read; the step to ZLG adds none to
    // the count.
    choose("adapter", "周立功 ZLG");
    choose("adapter", "PCAN");
    EXPECT_EQ(scan.scans(), 2);
    EXPECT_EQ(items("channel"),
              pcan_names({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_TRUE(dialogs.empty());

    // a window that opens on PCAN reads them at once
    scan.fails = false;
    StoredSettings().setValue("bridge/adapter", "pcan");
    // 11 is the channel counted from 0, PCAN_USBBUS12, which the attached list shows as its second
    // item.
    StoredSettings().setValue("bridge/channel_index", 11);
    CanfdBridgeGui next(hooks());
    EXPECT_EQ(scan.scans(), 3);
    EXPECT_EQ(next.findChild<QComboBox*>(QStringLiteral("channel"))->currentText(), listed[1]);
}

TEST_F(DeviceRowTest, PickedBoxFillsTheFormAndIsLogged) {
    struct Case {
        FoundBox box;
        QString adapter, channel_before;
        QString model, index, channel, serial;
        QString line;
    };
    // The index and serial of such a box are still taken, and the log names the model as it was
    // found.
    FoundBox unlisted_model = kZlg400;
    unlisted_model.model = "USBCANFD-400U-X";
    const Case cases[] = {
        // the chosen channel stays when the box has it
        {kZlg400, "周立功 ZLG", "通道 1", "USBCANFD-400U", "3", "通道 1", "序列号 ZLG0123",
         "周立功 USBCANFD-400U 索引 3 序列号 ZLG0123 通道数 4"},
        {zcan_box("zlg", "USBCANFD-100U", 6, "Z100", 1), "周立功 ZLG", "通道 1", "USBCANFD-100U",
         "6", "通道 0", "序列号 Z100", "周立功 USBCANFD-100U 索引 6 序列号 Z100 通道数 1"},
        // a model that is none of the six leaves the model
        {unlisted_model, "周立功 ZLG", "通道 1", "USBCANFD-200U", "3", "通道 1", "序列号 ZLG0123",
         "周立功 USBCANFD-400U-X 索引 3 序列号 ZLG0123 通道数 4"},
        {zcan_box("cx", "USBCANFD-200U", 2, "CX77", 2), "创芯 ControlCANFD", "通道 1",
         "USBCANFD-200U", "2", "通道 1", "序列号 CX77",
         "创芯 USBCANFD-200U 索引 2 序列号 CX77 通道数 2"},
        {attached("PCAN_USBBUS12", "PCAN-USB FD", "9", FoundBox::Use::available), "PCAN",
         "PCAN_USBBUS1", "USBCANFD-200U", "0", "PCAN_USBBUS12", "",
         "PCAN PCAN_USBBUS12 PCAN-USB FD 设备 ID 9 可用"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Every case starts from the same model and index, so the values expected below come from
        // the pick and not from the case before. The channel is chosen after the adapter, whose
        // list it has to be in.
        choose("adapter", "周立功 ZLG");
        choose("model", "USBCANFD-200U");
        choose("device_index", "0");
        choose("adapter", c.adapter);
        choose("channel", c.channel_before);
        pick(c.box);
        EXPECT_EQ(last_log(), "已选择 CAN 盒：" + c.line);
        EXPECT_EQ(find<QComboBox>("adapter")->currentText(), c.adapter);
        EXPECT_EQ(find<QComboBox>("model")->currentText(), c.model);
        EXPECT_EQ(find<QComboBox>("device_index")->currentText(), c.index);
        EXPECT_EQ(find<QComboBox>("channel")->currentText(), c.channel);
        EXPECT_EQ(serial_shown(), c.serial);
    }
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(DeviceRowTest, SerialKeepsTheBoxUntilTheAdapterModelOrIndexIsChanged) {
    struct Change {
        const char* field;
        QString item;
        // True for the fields that say which box is meant; channel and bitrate only say how it is
        // used.
        bool forgets;
    };
    const Change changes[] = {
        {"channel", "通道 2", false},
        {"bitrate", "1M + 2M", false},
        {"device_index", "4", true},
        {"model", "USBCANFD-800U", true},
        {"adapter", "创芯 ControlCANFD", true},
    };
    for (const auto& [field, item, forgets] : changes) {
        SCOPED_TRACE(field);
        // Undoes the last case: choosing ZLG and picking the box again restores adapter, model,
        // index and serial. The channel stays at 2 from the first case on.
        choose("adapter", "周立功 ZLG");
        pick(kZlg400);
        ASSERT_EQ(serial_shown(), "序列号 ZLG0123");
        choose(field, item);
        EXPECT_EQ(serial_shown(), forgets ? QString() : QString("序列号 ZLG0123"));
        // The run must agree with the label: a serial that is no longer shown must not reach the
        // bridge either.
        EXPECT_EQ(started_bus().device_serial,
                  forgets ? std::nullopt : std::optional<std::string>("ZLG0123"));
    }
    EXPECT_EQ(fake.config(0).bus.channel, "USBCANFD_400U:3:2");
}

TEST_F(DeviceRowTest, ScanButtonIsOffWhileARunHoldsABox) {
    EXPECT_TRUE(button("scan_boxes")->isEnabled());
    click("start");
    EXPECT_FALSE(button("scan_boxes")->isEnabled());
    click("stop");
    // A stop that is asked for but not finished still counts as holding the box.
    EXPECT_EQ(buttons(), stopping);
    EXPECT_FALSE(button("scan_boxes")->isEnabled());
    ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));
    EXPECT_TRUE(button("scan_boxes")->isEnabled());

    // an apply's restart holds the box again within 200 ms
    click("start");
    // The second click, while the run is up, applies the form: it ends this run and starts
    // another.
    click("start");
    fake.wait_until_ended();
    window.poll_messages();
    EXPECT_EQ(buttons(), idle);
    // The buttons already look idle between the two runs, but the scan has to stay off until the
    // third start: the first run, the second one and its restart.
    EXPECT_FALSE(button("scan_boxes")->isEnabled());
    ASSERT_TRUE(wait_for([&] { return fake.starts() == 3U; }));
    EXPECT_FALSE(button("scan_boxes")->isEnabled());
}

TEST_F(DeviceRowTest, RunWithoutTheBoxOfItsSerialPointsToTheScan) {
    // Keeps the run up, so the error the window sees is the one put into the queue below.
    fake.ending = FakeBridge::Ending::ignore_stop;
    click("start");
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    const std::string error =
        "AdapterOpenError: 找不到序列号为 ZLG0123 的 USBCANFD-200U；找到：周立功 USBCANFD-200U "
        "索引 0 序列号 ZLG9999 通道数 2";
    fake.queue()->put(ErrorEntry{error});
    window.poll_messages();
    // The last two lines: the error itself, then the hint that sends the user to the scan button.
    EXPECT_EQ(log().mid(log().size() - 2),
              (QStringList{"错误：" + QString::fromStdString(error),
                           "请点击“查找 CAN 盒”查看已连接的 CAN 盒并重新选择。"}));
    EXPECT_EQ(status(), "运行失败");
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) {
    return talo::gui_tests::run_window_tests(argc, argv);
}
