#pragma once

// Include it beside Xlib, after the test framework and Qt: their names clash with its macros.

#include <X11/Xlib.h>

#include <string>
#include <utility>
#include <vector>

namespace tarnwick::test {

// The title of a top-level X window (the UTF-8 name a Qt window sets), empty when none.
inline std::string WindowTitle(::Display* x, ::Window window) {
    const Atom netName = XInternAtom(x, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(x, window, netName, 0, 256, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return title;
}

// The mapped top-level windows of the display with their titles.
inline std::vector<std::pair<::Window, std::string>> TopWindows(::Display* x) {
    std::vector<std::pair<::Window, std::string>> windows;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) {
        return windows;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(x, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            windows.emplace_back(children[i], WindowTitle(x, children[i]));
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return windows;
}

} // namespace tarnwick::test
