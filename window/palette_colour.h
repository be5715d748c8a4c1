#pragma once

#include "front/present/colour.h"

#include <QColor>
#include <QPalette>

class QWidget;

namespace tarnwick::window {

// The front's colours as Qt's.
QColor ColourOf(const Rgb& rgb);

// Gives widget colour in role; a widget that has it already is left alone (no repaint).
void SetColourRole(QWidget* widget, QPalette::ColorRole role, const QColor& colour);

} // namespace tarnwick::window
