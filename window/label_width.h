#pragma once

class QLabel;

namespace tarnwick::window {

// The edge a label keeps in place when it grows to its text.
enum class TLabelEdge { Left, Right };

// The designed sizes fit the designed font; where the system's font is wider or taller,
// a label grows to what its text needs in its own font, keeping the given edge and its
// top. A label that is large enough keeps its size.
void GrowLabelToText(QLabel* label, TLabelEdge keep);

} // namespace tarnwick::window
