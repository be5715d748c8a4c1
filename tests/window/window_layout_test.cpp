// Every mode of the window, measured as the platform draws it: each shown label, check
// box, button, edit and port list shows its whole text in its own font, inside the window,
// and no two of them overlap where they draw. Run once at the default settings and once
// with the style's indicators larger (a higher font DPI without high-DPI scaling).
#include "updater_fixture.h"

#include "front/present/byte_job_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::window_test {
namespace {

// Room a line edit keeps between its frame's contents and its text, on either side.
constexpr int LineEditTextMargin = 2;
// The column right of the last character that a line edit keeps for its cursor.
constexpr int LineEditCursorColumn = 1;

// Where a shown control draws: the room its text has, the text's own size, the rows its
// glyphs cover (its line of text aligned in the room as the control aligns it), and the
// rectangle the control paints on (its text, and a check box's indicator, or the whole
// frame of a button, edit or list), all in the window's coordinates.
struct TDrawnControl {
    std::string Name;
    std::string Text;
    QRect Room;
    QSize TextSize;
    int GlyphsTop = 0;
    int GlyphsBottom = 0;
    QRect Painted;
    // A read-only information field that keeps its whole text as its tool tip.
    bool MayHoldMore = false;
};

void PlaceGlyphs(TDrawnControl& drawn, const QFontMetrics& metrics, const QString& text,
                 Qt::Alignment alignment) {
    const QRect line = QStyle::alignedRect(Qt::LeftToRight, alignment & Qt::AlignVertical_Mask,
                                           drawn.TextSize, drawn.Room);
    const QRect glyphs = metrics.tightBoundingRect(text);
    drawn.GlyphsTop = line.top() + metrics.ascent() + glyphs.top();
    drawn.GlyphsBottom = line.top() + metrics.ascent() + glyphs.bottom();
}

std::optional<TDrawnControl> Measure(const QWidget& form, const QWidget& widget) {
    TDrawnControl drawn;
    drawn.Name = widget.objectName().toStdString();
    const QFontMetrics metrics = widget.fontMetrics();
    const QStyle& style = *widget.style();
    const Qt::LayoutDirection direction = widget.layoutDirection();
    Qt::Alignment alignment = Qt::AlignVCenter;
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->text().isEmpty()) {
            return std::nullopt;
        }
        drawn.Text = label->text().toStdString();
        drawn.Room = label->contentsRect();
        drawn.TextSize = metrics.size(0, label->text());
        alignment = label->alignment();
        drawn.Painted =
            QStyle::alignedRect(direction, QStyle::visualAlignment(direction, label->alignment()),
                                drawn.TextSize, drawn.Room);
    } else if (const auto* box = qobject_cast<const QCheckBox*>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        option.iconSize = box->iconSize();
        drawn.Text = box->text().toStdString();
        drawn.Room = style.subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        drawn.TextSize = metrics.size(Qt::TextShowMnemonic, box->text());
        const QRect indicator = style.subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        drawn.Painted = indicator.united(QStyle::alignedRect(
            direction, QStyle::visualAlignment(direction, Qt::AlignLeft | Qt::AlignVCenter),
            drawn.TextSize, drawn.Room));
    } else if (const auto* button = qobject_cast<const QPushButton*>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.features =
            button->isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
        drawn.Text = button->text().toStdString();
        drawn.Room = style.subElementRect(QStyle::SE_PushButtonContents, &option, button);
        drawn.TextSize = metrics.size(Qt::TextShowMnemonic, button->text());
        drawn.Painted = button->rect();
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(&widget)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->rect();
        option.lineWidth =
            edit->hasFrame() ? style.pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        if (edit->isReadOnly()) {
            option.state |= QStyle::State_ReadOnly;
        }
        drawn.Text = edit->text().toStdString();
        drawn.Room = style.subElementRect(QStyle::SE_LineEditContents, &option, edit)
                         .marginsRemoved(edit->textMargins())
                         .adjusted(LineEditTextMargin, 0, -LineEditTextMargin, 0);
        drawn.TextSize = {metrics.horizontalAdvance(edit->text()) + LineEditCursorColumn,
                          metrics.height()};
        drawn.Painted = edit->rect();
        drawn.MayHoldMore = edit->isReadOnly() && edit->toolTip() == edit->text();
    } else if (const auto* list = qobject_cast<const QComboBox*>(&widget)) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.currentText = list->currentText();
        option.editable = list->isEditable();
        option.frame = list->hasFrame();
        drawn.Text = list->currentText().toStdString();
        // The list draws its text one pixel inside the field on either side.
        drawn.Room =
            style.subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list)
                .adjusted(1, 0, -1, 0);
        drawn.TextSize = metrics.size(0, list->currentText());
        drawn.Painted = list->rect();
    } else {
        return std::nullopt;
    }
    PlaceGlyphs(drawn, metrics, QString::fromStdString(drawn.Text), alignment);
    const QPoint origin = widget.mapTo(&form, QPoint(0, 0));
    drawn.Room.translate(origin);
    drawn.Painted.translate(origin);
    drawn.GlyphsTop += origin.y();
    drawn.GlyphsBottom += origin.y();
    return drawn;
}

std::vector<TDrawnControl> ShownControls(const TForm1& form) {
    std::vector<TDrawnControl> controls;
    for (const QWidget* widget : form.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&form)) {
            continue;
        }
        // The compact window hides the information groups by ending above them.
        if (auto drawn = Measure(form, *widget); drawn && drawn->Painted.intersects(form.rect())) {
            controls.push_back(std::move(*drawn));
        }
    }
    return controls;
}

std::string Describe(const QRect& rect) {
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " +
           std::to_string(rect.width()) + "x" + std::to_string(rect.height());
}

// The checks of one state of the window, named for the failure messages.
void ExpectEveryTextWhole(const TForm1& form, const std::string& state) {
    const std::vector<TDrawnControl> controls = ShownControls(form);
    ASSERT_FALSE(controls.empty()) << state;
    const QRect window = form.rect();
    for (const TDrawnControl& control : controls) {
        const std::string what = state + ": " + control.Name + " \"" + control.Text + "\"";
        if (!control.MayHoldMore) {
            EXPECT_LE(control.TextSize.width(), control.Room.width())
                << what << " needs " << control.TextSize.width() << " px, has "
                << control.Room.width();
            EXPECT_TRUE(control.GlyphsTop >= control.Room.top() &&
                        control.GlyphsBottom <= control.Room.bottom())
                << what << " draws rows " << control.GlyphsTop << " to " << control.GlyphsBottom
                << ", has " << control.Room.top() << " to " << control.Room.bottom();
        }
        EXPECT_TRUE(window.contains(control.Painted)) << what << " at " << Describe(control.Painted)
                                                      << " outside the window " << Describe(window);
    }
    for (std::size_t a = 0; a < controls.size(); ++a) {
        for (std::size_t b = a + 1; b < controls.size(); ++b) {
            const QRect common = controls[a].Painted.intersected(controls[b].Painted);
            EXPECT_TRUE(common.isEmpty())
                << state << ": " << controls[a].Name << " at " << Describe(controls[a].Painted)
                << " and " << controls[b].Name << " at " << Describe(controls[b].Painted)
                << " overlap at " << Describe(common);
        }
    }
}

class WindowLayoutTest : public UpdaterWindowTest {
protected:
    void Identify() {
        form_->Connect(true);
        ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
        Tick();
    }

    void UseStation(const std::string& settings) {
        test::WriteFile(folder_ / "station" / "test_wendol.txt", "TEST_ENABLE\n");
        test::WriteFile(folder_ / "config" / "Tarnwick_v2.1.ini",
                        "[BOOTLOADER]\nComPort=7\n" + settings);
    }

    int UploadRecords() const {
        int uploads = 0;
        for (const auto& line : Records()) {
            uploads += nlohmann::json::parse(line).at("Command") == "upload" ? 1 : 0;
        }
        return uploads;
    }
};

TEST_F(WindowLayoutTest, TheToolBeforeConnectingAndWithAUnit) {
    StartUnit(LockedDci2());
    test::WriteFile(folder_ / "config" / "Tarnwick_v2.1.ini",
                    "[BOOTLOADER]\nComPort=7\nAutoDisconnect=1\nDir=" + SampleFirmware().string() +
                        "\n");
    OpenWindow();
    Tick();
    ExpectEveryTextWhole(*form_, "compact");
    Identify();
    ASSERT_EQ(form_->height(), Fields().FullClientHeight);
    ExpectEveryTextWhole(*form_, "full");
}

TEST_F(WindowLayoutTest, TheTestStationBeforeConnectingAndInAutomaticModeWithAUnit) {
    StartUnit(LockedDci2());
    UseStation("AutoDisconnect=1\nAutoUpload=1\n");
    OpenWindow();
    Tick();
    ASSERT_FALSE(Fields().ButtonLD->isHidden());
    ExpectEveryTextWhole(*form_, "test mode, compact");

    // Automatic mode finds a firmware for the unit in its directory and uploads it; the
    // unit stays connected and identified, the row's tools enabled, the count shown.
    form_.reset();
    const auto share = folder_ / "share";
    test::WriteFile(folder_ / "config" / "auto_directories.txt",
                    "0x1010 | * | " + share.string() + "/ | hex\n");
    std::filesystem::create_directories(share);
    std::filesystem::copy_file(SampleFirmware(), share / "261201A_dci2_5.hex");
    UseStation("Auto=1\nAutoUpload=1\n");
    OpenWindow();
    ASSERT_TRUE(TickUntil([&] {
        return UploadRecords() == 1 && UnitIdentified() && !Fields().Link->State().JobPending;
    }));
    Tick();
    ASSERT_EQ(Fields().AutoMode, 1U);
    ASSERT_TRUE(Fields().ButtonER->isEnabled());
    ASSERT_FALSE(Fields().LabelEEinfo->isHidden());
    ASSERT_FALSE(Fields().LabelUnitCount->text().isEmpty());
    ExpectEveryTextWhole(*form_, "test mode, automatic, unit identified");
    // What LD shows while another job runs, or without a worker.
    for (const char* shown : {kLoadBusyText, kLoadNotConnectedText}) {
        Fields().EditSTLDdat->setText(shown);
        ExpectEveryTextWhole(*form_, std::string("test mode, LD showing ") + shown);
    }
}

TEST_F(WindowLayoutTest, TheUpdaterAndTheFuseTesterBeforeAndWithAUnit) {
    StartUnit(LockedDci2());
    for (const bool fuseTester : {false, true}) {
        const std::string mode = fuseTester ? "fuse tester" : "updater";
        ASSERT_TRUE(StartAs(BuildUpdater(fuseTester)));
        Tick();
        ExpectEveryTextWhole(*form_, mode);
        const char* done = fuseTester ? "Ignition connected - OK" : "HEX succesfully uploaded";
        Fields().ButtonUpload->click();
        ASSERT_TRUE(TickUntil([&] { return StatusShown() == done; })) << mode;
        Tick();
        ExpectEveryTextWhole(*form_, mode + ", unit connected");
        form_.reset();
    }
}

} // namespace
} // namespace tarnwick::window_test
