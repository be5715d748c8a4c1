#pragma once

#include <QObject>

#include <cstdint>
#include <vector>

namespace tarnwick::window_test {

// A companion program's window of class "TFormHlav" on the session bus: it records
// what the window posts to it.
class TCompanionWindow : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tarnwick.Companion")

public:
    struct Posted {
        std::uint32_t Message = 0;
        std::uint32_t WParam = 0;
        std::uint32_t LParam = 0;
    };
    std::vector<Posted> Received;

public slots: // NOLINT(readability-redundant-access-specifiers): moc reads the section
    Q_SCRIPTABLE void PostMessage(uint message, uint wParam, uint lParam);
};

} // namespace tarnwick::window_test
