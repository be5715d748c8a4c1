#include "window/hot_key.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>

namespace tarnwick::window {

namespace {

// A grab that another program holds is refused with BadAccess; the refusal is silent, and
// Xlib's default handler would end the program.
int IgnoreGrabError(Display* /*display*/, XErrorEvent* /*error*/) {
    return 0;
}

// The grab is made for every state of the two lock keys, which X11 counts as modifiers.
constexpr std::array<unsigned int, 4> LockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

} // namespace

struct TGlobalHotKey::TDisplay {
    Display* Connection = nullptr;
    KeyCode F11 = 0;
    ~TDisplay() {
        if (Connection != nullptr) {
            XCloseDisplay(Connection);
        }
    }
};

TGlobalHotKey::TGlobalHotKey(std::function<void()> pressed)
    : Display_(std::make_unique<TDisplay>()), Pressed_(std::move(pressed)) {
    if (QGuiApplication::platformName() != "xcb") {
        return;
    }
    Display_->Connection = XOpenDisplay(nullptr);
    if (Display_->Connection == nullptr) {
        return;
    }
    Display* display = Display_->Connection;
    Display_->F11 = XKeysymToKeycode(display, XK_F11);
    if (Display_->F11 == 0) {
        return;
    }
    const Window root = DefaultRootWindow(display);
    XSync(display, False);
    auto* previous = XSetErrorHandler(IgnoreGrabError);
    for (unsigned int modifiers : LockVariants) {
        XGrabKey(display, Display_->F11, modifiers, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    Notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(Notifier_.get(), &QSocketNotifier::activated, [this] { ReadEvents(); });
    ReadEvents();
}

TGlobalHotKey::~TGlobalHotKey() {
    Notifier_.reset();
}

void TGlobalHotKey::ReadEvents() {
    Display* display = Display_->Connection;
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == KeyPress && event.xkey.keycode == Display_->F11 && Pressed_) {
            Pressed_();
        }
    }
}

} // namespace tarnwick::window
