/*
 * Widens controls whose text outgrows its designed place. GrowToText sizes one control from its
 * size hint, or from the measured text plus what WidthBesideText finds around it, and it never
 * shrinks anything. SpreadRow applies it along a row and pushes later controls right where the
 * earlier ones now reach.
 */
#include "window/label_width.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace tarnwick::window {

namespace {

// A line edit keeps two pixels between its frame's contents and its text on either side,
// and one column right of the last character for its cursor.
constexpr int LineEditTextMargin = 2;
constexpr int LineEditCursorColumn = 1;

// Pixels of a control's width that are not its text's: frame, margins, indicator.
int WidthBesideText(const QWidget* control) {
    const QStyle* style = control->style();
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->rect();
        option.lineWidth =
            edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        // The style lays out the contents for the current width, so the difference is the frame's
        // share. An edit 100 wide with contents of 96 and no text margins needs 100 - 96 + 2 * 2 +
        // 1 = 9 pixels beside its text.
        const QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        const QMargins margins = edit->textMargins();
        return edit->width() - contents.width() + margins.left() + margins.right() +
               2 * LineEditTextMargin + LineEditCursorColumn;
    }
    if (const auto* button = qobject_cast<const QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The style may draw a default button with a wider border, so the option has to say so
        // before the contents are measured.
        if (button->isDefault()) {
            option.features |= QStyleOptionButton::DefaultButton;
        }
        return button->width() -
               style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    }
    return 0;
}

QString ShownText(const QWidget* control) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
        return edit->text();
    }
    if (const auto* button = qobject_cast<const QPushButton*>(control)) {
        return button->text();
    }
    return {};
}

} // namespace

void GrowLabelToText(QLabel* label, TLabelEdge keep) {
    GrowToText(label, keep);
}

void GrowToText(QWidget* control, TLabelEdge keep, const QStringList& alsoShows) {
    QSize wanted = control->size();
    if (qobject_cast<QLabel*>(control) != nullptr) {
        wanted = wanted.expandedTo(control->sizeHint());
    } else if (qobject_cast<QCheckBox*>(control) != nullptr) {
        // A check box keeps its height: the rows above and below it are the window's.
        wanted.setWidth(std::max(wanted.width(), control->sizeHint().width()));
    } else {
        const QFontMetrics metrics = control->fontMetrics();
        // A button's "&" marks its shortcut and is not drawn.
        const int flags = qobject_cast<QPushButton*>(control) != nullptr ? Qt::TextShowMnemonic : 0;
        int text = metrics.size(flags, ShownText(control)).width();
        for (const QString& other : alsoShows) {
            text = std::max(text, metrics.size(flags, other).width());
        }
        wanted.setWidth(std::max(wanted.width(), text + WidthBesideText(control)));
    }
    // Keeping the right edge moves the left one by the growth: a control at 50, 40 wide, that
    // needs 60 goes to 50 + 40 - 60 = 30 and still ends at 90.
    const int left =
        keep == TLabelEdge::Right ? control->x() + control->width() - wanted.width() : control->x();
    control->setGeometry(left, control->y(), wanted.width(), wanted.height());
}

// Takes the current geometry as the designed one, so a second call would start from the places the
// first one left. The gap must not be negative, as std::clamp needs ordered bounds.
void SpreadRow(const std::vector<TRowControl>& row, int gap) {
    const QWidget* before = nullptr;
    int designedEnd = 0;
    for (const TRowControl& item : row) {
        QWidget* control = item.Control;
        // Both designed edges are read before GrowToText changes the width.
        const int designedLeft = control->x();
        const int designedRight = designedLeft + control->width();
        GrowToText(control, TLabelEdge::Left, item.AlsoShows);
        if (before != nullptr) {
            // With a gap of 4, take controls designed at 0 to 50 and 60 to 100. If the first grows
            // to 58, the designed gap of 10 gives way to 4 and the second moves to 62. Controls
            // designed to overlap count as having a gap of 0.
            const int keptGap = std::clamp(designedLeft - designedEnd, 0, gap);
            const int reached = before->x() + before->width() + keptGap;
            control->move(std::max(designedLeft, reached), control->y());
        }
        before = control;
        // The designed end, not the grown one, so that the next gap is measured as it was drawn.
        designedEnd = designedRight;
    }
}

} // namespace tarnwick::window
