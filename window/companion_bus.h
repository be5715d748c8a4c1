#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

namespace tarnwick::window {

// The companion messages on the session bus. A window of class C owns the bus name
// "org.tarnwick.Companion.C" and serves the object "/org/tarnwick/Companion" with the
// interface "org.tarnwick.Companion", whose one method PostMessage(message, wParam,
// lParam) (signature "uuu") carries a window message as posted on the platform the
// protocol comes from. Nothing waits for a receiver.
inline constexpr const char* CompanionBusPrefix = "org.tarnwick.Companion.";
inline constexpr const char* CompanionObjectPath = "/org/tarnwick/Companion";
inline constexpr const char* CompanionInterface = "org.tarnwick.Companion";
inline constexpr std::uint32_t CompanionMessage = 0x8309;

class TCompanionBus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tarnwick.Companion")

public:
    // Called with wParam and lParam of every CompanionMessage received, after the
    // sender has had its reply.
    using TReceiver = std::function<void(std::uint32_t, std::uint32_t)>;

    // Joins the session bus under the window class's name. Without a session bus the
    // window goes on without companions.
    TCompanionBus(const std::string& windowClass, TReceiver receiver);
    ~TCompanionBus() override;
    TCompanionBus(const TCompanionBus&) = delete;
    TCompanionBus& operator=(const TCompanionBus&) = delete;

    bool Joined() const { return Joined_; }

    // Posts CompanionMessage to the window of class windowClass, if one is on the bus.
    void Post(const std::string& windowClass, std::uint32_t wParam, std::uint32_t lParam);

public slots: // NOLINT(readability-redundant-access-specifiers): moc reads the section
    Q_SCRIPTABLE void PostMessage(uint message, uint wParam, uint lParam);

signals:
    // Queued to this object, so the receiver runs between ticks; only this class emits it.
    void Received(uint wParam, uint lParam, QPrivateSignal);

private:
    std::string Name_;
    TReceiver Receiver_;
    bool Joined_ = false;
};

} // namespace tarnwick::window
