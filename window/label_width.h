#pragma once

#include <QStringList>

#include <vector>

class QLabel;
class QWidget;

namespace tarnwick::window {

// The edge a control keeps in place when it grows to its text.
enum class TLabelEdge { Left, Right };

// The designed sizes fit the designed font; where the system's font is wider or taller,
// a label grows to what its text needs in its own font, keeping the given edge and its
// top. A label that is large enough keeps its size.
void GrowLabelToText(QLabel* label, TLabelEdge keep);

// The same for any control with a text: a label or check box grows to its size hint, a
// button or line edit to its text (and to each of the texts in alsoShows, which the
// window puts into it later) inside the frame and margins its style draws.
void GrowToText(QWidget* control, TLabelEdge keep, const QStringList& alsoShows = {});

// A control of a row, with the texts the window puts into it later.
struct TRowControl {
    QWidget* Control = nullptr;
    QStringList AlsoShows;
};

// Lays out one row of controls, given left to right at their designed places, for texts
// wider than designed: each control grows to its texts, keeping its left edge, and a
// control that the one before it now reaches into moves right, and the controls after it
// with it. A designed gap wider than `gap` gives way down to `gap`; narrower ones are
// kept, so controls that stand close together move as one group.
void SpreadRow(const std::vector<TRowControl>& row, int gap);

} // namespace tarnwick::window
