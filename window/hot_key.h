#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tarnwick::window {

// F11 as a key of the whole desktop: a grab of F11 on the X11 root window (with the
// Lock and NumLock variants), on an Xlib connection of its own watched from the event
// loop, so the key works while another program has the focus. Where there is no X11
// display nothing is grabbed (the window's own F11 shortcut still works). A grab that
// another program holds fails silently.
class TGlobalHotKey {
public:
    explicit TGlobalHotKey(std::function<void()> pressed);
    ~TGlobalHotKey();
    TGlobalHotKey(const TGlobalHotKey&) = delete;
    TGlobalHotKey& operator=(const TGlobalHotKey&) = delete;

private:
    void ReadEvents();

    struct TDisplay;
    std::unique_ptr<TDisplay> Display_;
    std::unique_ptr<QSocketNotifier> Notifier_;
    std::function<void()> Pressed_;
};

} // namespace tarnwick::window
