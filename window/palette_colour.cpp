/*
 * Converts the front's colours to Qt's and changes single roles in a widget's palette, leaving its
 * other roles alone.
 */
#include "window/palette_colour.h"

#include <QWidget>

namespace tarnwick::window {

QColor ColourOf(const Rgb& rgb) {
    return {rgb.R, rgb.G, rgb.B};
}

void SetColourRole(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    if (palette.color(role) != colour) {
        palette.setColor(role, colour);
        widget->setPalette(palette);
    }
}

} // namespace tarnwick::window
