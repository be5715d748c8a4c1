#include "window/label_width.h"

#include <QLabel>

#include <algorithm>

namespace tarnwick::window {

void GrowLabelToText(QLabel* label, TLabelEdge keep) {
    const QSize wanted = label->sizeHint();
    const int width = std::max(label->width(), wanted.width());
    const int height = std::max(label->height(), wanted.height());
    const int left = keep == TLabelEdge::Right ? label->x() + label->width() - width : label->x();
    label->setGeometry(left, label->y(), width, height);
}

} // namespace tarnwick::window
