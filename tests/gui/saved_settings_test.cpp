// The settings the window remembers between starts: what it stores, and what the next window
// opens on when a stored value is missing or no longer valid.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <string>

#include "gui/elided_label.hpp"
#include "gui/main_window.hpp"
#include "gui/module_id_control.hpp"
#include "settings_home.hpp"
#include "window_fixture.hpp"

namespace talo {
namespace {

using namespace gui_tests;

// What a window's form shows; the serial as its label shows it, empty while hidden.
struct Form {
    QString adapter, channel, bitrate, module_id, bind_port, peer_port;
    // Defaults for the box, so that a case which names only the first six fields expects the first
    // model, index 0 and no serial. The initializers go by position: keep the order of the
    // members.
    QString model = "USBCANFD-200U", device_index = "0", serial = "";
    bool operator==(const Form&) const = default;
};

// GoogleTest finds this by the namespace of Form and prints the fields with it when a comparison
// fails.
void PrintTo(const Form& f, std::ostream* out) {
    *out << QStringList{f.adapter,   f.channel, f.bitrate,      f.module_id, f.bind_port,
                        f.peer_port, f.model,   f.device_index, f.serial}
                .join(" | ")
                .toStdString();
}

const Form kDefaultForm{"周立功 ZLG", "通道 0", "1M + 5M", "1", "9000", "9001"};

class SettingsTest : public WindowTest {
protected:
    // A window opened after this test's, as the next start of the program opens one.
    Form next_window_form() {
        // The constructor reads the stored settings, so they must be written before this call. The
        // window is gone again on return and never starts a run, so looking at it stores nothing.
        CanfdBridgeGui next(hooks());
        auto text = [&next](const char* name) {
            // findChild() gives null when no child has this name and type, so a renamed field
            // crashes here rather than failing a comparison.
            return next.findChild<QLineEdit*>(QString::fromLatin1(name))->text();
        };
        auto chosen = [&next](const char* name) {
            return next.findChild<QComboBox*>(QString::fromLatin1(name))->currentText();
        };
        const auto* serial = next.findChild<ElidedLabel*>(QStringLiteral("serial"));
        return {chosen("adapter"),
                chosen("channel"),
                chosen("bitrate"),
                next.findChild<ModuleIdControl*>(QStringLiteral("module_id"))->text(),
                text("bind_port"),
                text("peer_port"),
                chosen("model"),
                chosen("device_index"),
                serial->isHidden() ? QString() : serial->full_text()};
    }
};

TEST_F(SettingsTest, StartedRunsSettingsOpenTheNextWindow) {
    choose("adapter", "PCAN");
    choose("channel", "PCAN_USBBUS2");
    choose("bitrate", "1M + 2M");
    type(module_id()->spin_box(), " 12 ");
    type(find<QLineEdit>("bind_port"), "9100");
    type(find<QLineEdit>("peer_port"), "９１０１");
    EXPECT_EQ(next_window_form(), kDefaultForm) << "a form is stored only when a run starts";

    click("start");
    // The numbers are stored as read, not as typed: " 12 " comes back as 12 and the full-width
    // port as 9101. The run is still up, so the form was stored at the start and not at the end.
    EXPECT_EQ(next_window_form(), (Form{"PCAN", "PCAN_USBBUS2", "1M + 2M", "12", "9100", "9101"}));
    EXPECT_TRUE(StoredSettings().fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")))
        << "tests keep away from the user's own settings";
}

TEST_F(SettingsTest, RefusedFormIsNeverStored) {
    // A valid run first, so that the store holds an ID of 5 that a refused form could overwrite.
    type(module_id()->spin_box(), "5");
    click("start");
    click("stop");
    ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));

    type(module_id()->spin_box(), "6");
    // Only the port is wrong. The ID of 6 is valid by itself, yet it is not stored either: a form
    // is stored whole or not at all.
    type(find<QLineEdit>("bind_port"), "0");
    click("start");
    click("repair");
    EXPECT_EQ(dialogs.size(), 2U);
    EXPECT_EQ(next_window_form(), (Form{"周立功 ZLG", "通道 0", "1M + 5M", "5", "9000", "9001"}));
}

TEST_F(SettingsTest, ReconnectSwitchOfTheStartedRunOpensTheNextWindow) {
    auto next_window_reconnect = [this] {
        CanfdBridgeGui next(hooks());
        return next.findChild<QCheckBox*>(QStringLiteral("reconnect"))->isChecked();
    };
    // The switch is on by default, so this click turns it off.
    QTest::mouseClick(find<QCheckBox>("reconnect"), Qt::LeftButton);
    EXPECT_TRUE(next_window_reconnect()) << "a form is stored only when a run starts";
    click("start");
    EXPECT_FALSE(next_window_reconnect());

    struct Stored {
        QVariant value;  // invalid: the key is missing
        bool checked;
    };
    // Only false, as a bool or as the word in either case, turns the switch off. An empty text and
    // "0" leave it on, although QVariant::toBool() would read both as false.
    const Stored cases[] = {
        {true, true},       {false, false},  {"false", false}, {"FALSE", false},
        {QVariant(), true}, {"maybe", true}, {"", true},       {"0", true},
    };
    for (const auto& [value, checked] : cases) {
        SCOPED_TRACE(value.toString().toStdString());
        {
            // The inner block ends this object before the next window opens; QSettings writes out
            // what is pending when it is destroyed.
            StoredSettings settings;
            settings.setValue("bridge/reconnect", false);
            if (value.isValid()) {
                settings.setValue("bridge/reconnect", value);
            } else {
                settings.remove("bridge/reconnect");
            }
        }
        EXPECT_EQ(next_window_reconnect(), checked);
    }
    EXPECT_TRUE(dialogs.empty());
}

struct CorruptCase {
    const char* key;
    QVariant value;  // invalid: the key is missing
    // The one field expected to fall back; the others must keep their stored values.
    QString Form::*field;
    QString shown;
};

TEST_F(SettingsTest, StoredValueNoLongerValidGivesThatFieldsDefault) {
    // Differs from kDefaultForm in each of its six fields, so a field that fell back can be told
    // from one that was kept.
    const Form stored{"创芯 ControlCANFD", "通道 1", "1M + 4M", "7", "9200", "9201"};
    // The channel is bounded by the box: this one has two, so index 2 is already one too many. An
    // unknown adapter falls back to ZLG while channel 1 stays, since ZLG's default model has it
    // too.
    const CorruptCase cases[] = {
        {"bridge/adapter", "zlgcan", &Form::adapter, "周立功 ZLG"},
        {"bridge/adapter", "", &Form::adapter, "周立功 ZLG"},
        {"bridge/channel_index", "2", &Form::channel, "通道 0"},
        {"bridge/channel_index", "one", &Form::channel, "通道 0"},
        {"bridge/bitrate", "1M + 3M", &Form::bitrate, "1M + 5M"},
        {"bridge/module_id", "0", &Form::module_id, "1"},
        {"bridge/module_id", "128", &Form::module_id, "1"},
        {"bridge/module_id", "abc", &Form::module_id, "1"},
        {"bridge/bind_port", "70000", &Form::bind_port, "9000"},
        {"bridge/bind_port", "90x0", &Form::bind_port, "9000"},
        {"bridge/peer_port", "", &Form::peer_port, "9001"},
        {"bridge/peer_port", QVariant(), &Form::peer_port, "9001"},
    };
    for (const auto& [key, value, field, shown] : cases) {
        SCOPED_TRACE(std::string(key) + " = " + value.toString().toStdString());
        {
            StoredSettings settings;
            // All six keys are written again for each case, because the store still holds the
            // value that the case before spoiled or removed.
            settings.setValue("bridge/adapter", "cx");
            settings.setValue("bridge/channel_index", 1);
            settings.setValue("bridge/bitrate", "1M + 4M");
            settings.setValue("bridge/module_id", 7);
            settings.setValue("bridge/bind_port", 9200);
            settings.setValue("bridge/peer_port", 9201);
            if (value.isValid()) {
                settings.setValue(key, value);
            } else {
                settings.remove(key);
            }
        }
        Form expected = stored;
        expected.*field = shown;
        EXPECT_EQ(next_window_form(), expected);
    }
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(SettingsTest, StartedRunsBoxOpensTheNextWindowByItsSerial) {
    FoundBox box;
    box.adapter = "zlg";
    box.model = "USBCANFD-400U";
    box.device_index = 1;
    box.serial = "ZLG0123";
    box.channel_count = 4;
    pick(box);
    // After the pick, which brings the model with four channels; the default model has no channel
    // 3.
    choose("channel", "通道 3");
    click("start");
    ASSERT_EQ(fake.starts(), 1U);
    EXPECT_EQ(fake.config(0).bus.channel, "USBCANFD_400U:1:3");
    EXPECT_EQ(fake.config(0).bus.device_serial, "ZLG0123");

    // Bitrate, module ID and ports were left alone, so they keep their defaults.
    Form expected = kDefaultForm;
    expected.channel = "通道 3";
    expected.model = "USBCANFD-400U";
    expected.device_index = "1";
    expected.serial = "序列号 ZLG0123";
    EXPECT_EQ(next_window_form(), expected);
    const StoredSettings stored;
    // Stored as the form shows it, with the hyphen, while the bus channel above has the
    // underscore. The serial is stored without the label's prefix.
    EXPECT_EQ(stored.value("bridge/model").toString(), "USBCANFD-400U");
    EXPECT_EQ(stored.value("bridge/device_index").toInt(), 1);
    EXPECT_EQ(stored.value("bridge/serial").toString(), "ZLG0123");
}

// A stored box whose model, index or channel no longer fits gives those fields' defaults: the
// channel is checked against the stored box's own channels.
TEST_F(SettingsTest, StoredBoxThatNoLongerFitsGivesItsDefaults) {
    struct Case {
        const char* key;
        QVariant value;  // invalid: the key is missing
        QString model, device_index, channel, serial;
    };
    // A model is recognised in lower case and with an underscore. An unknown or missing one gives
    // the 200U, and then the channel falls back as well: index 3 is beyond its two channels. The
    // index runs from 0 to 7, so 8 and -1 both give 0. The serial stays when another field falls
    // back, and one of blanks counts as none.
    const Case cases[] = {
        {"bridge/model", "usbcanfd_400u", "USBCANFD-400U", "5", "通道 3", "序列号 ZLG0123"},
        {"bridge/model", "USBCANFD-300U", "USBCANFD-200U", "5", "通道 0", "序列号 ZLG0123"},
        {"bridge/model", QVariant(), "USBCANFD-200U", "5", "通道 0", "序列号 ZLG0123"},
        {"bridge/device_index", "8", "USBCANFD-400U", "0", "通道 3", "序列号 ZLG0123"},
        {"bridge/device_index", "-1", "USBCANFD-400U", "0", "通道 3", "序列号 ZLG0123"},
        {"bridge/channel_index", "4", "USBCANFD-400U", "5", "通道 0", "序列号 ZLG0123"},
        {"bridge/serial", "  ", "USBCANFD-400U", "5", "通道 3", ""},
        {"bridge/serial", QVariant(), "USBCANFD-400U", "5", "通道 3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.toString().toStdString());
        {
            StoredSettings settings;
            settings.setValue("bridge/adapter", "zlg");
            settings.setValue("bridge/model", "USBCANFD-400U");
            settings.setValue("bridge/device_index", 5);
            settings.setValue("bridge/channel_index", 3);
            settings.setValue("bridge/serial", "ZLG0123");
            if (c.value.isValid()) {
                settings.setValue(c.key, c.value);
            } else {
                settings.remove(c.key);
            }
        }
        Form expected = kDefaultForm;
        expected.model = c.model;
        expected.device_index = c.device_index;
        expected.channel = c.channel;
        expected.serial = c.serial;
        EXPECT_EQ(next_window_form(), expected);
    }

    // PCAN's sixteen channels, and no serial
    struct PcanCase {
        int stored;
        QString channel;
    };
    // Index 15 is the last of the sixteen channels, PCAN_USBBUS16; 16 is past the end and gives
    // the first.
    for (const auto& [stored, channel] :
         {PcanCase{15, "PCAN_USBBUS16"}, PcanCase{16, "PCAN_USBBUS1"}}) {
        {
            StoredSettings settings;
            settings.setValue("bridge/adapter", "pcan");
            settings.setValue("bridge/channel_index", stored);
        }
        const Form shown = next_window_form();
        EXPECT_EQ(shown.channel, channel);
        EXPECT_EQ(shown.serial, "");
    }
    // A stored value that is not valid is replaced without a dialog.
    EXPECT_TRUE(dialogs.empty());
}

}  // namespace
}  // namespace talo

// Qt widgets need a QApplication before the first one is built, so the tests start from a main of
// their own.
int main(int argc, char** argv) {
    return talo::gui_tests::run_window_tests(argc, argv);
}
