/*
 * Carries small numeric messages between windows over the D-Bus session bus. The constructor
 * exports this object under a name made from the window class; Post calls the same method on
 * another window's name. An incoming call is filtered and passed through a queued signal to the
 * receiver, and without a bus both directions do nothing.
 */
#include "window/companion_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

namespace tarnwick::window {

TCompanionBus::TCompanionBus(const std::string& windowClass, TReceiver receiver)
    : Name_(CompanionBusPrefix + windowClass), Receiver_(std::move(receiver)) {
    connect(
        this, &TCompanionBus::Received, this,
        [this](uint wParam, uint lParam) { Receiver_(wParam, lParam); }, Qt::QueuedConnection);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // The object comes before the name, so whoever sees the name finds the object behind it.
    if (!bus.registerObject(CompanionObjectPath, this, QDBusConnection::ExportScriptableSlots)) {
        return;
    }
    // Fails when another process owns the name already; the object is then withdrawn, and Post
    // still works.
    Joined_ = bus.registerService(QString::fromStdString(Name_));
    if (!Joined_) {
        bus.unregisterObject(CompanionObjectPath);
    }
}

TCompanionBus::~TCompanionBus() {
    if (Joined_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QString::fromStdString(Name_));
        bus.unregisterObject(CompanionObjectPath);
    }
}

void TCompanionBus::Post(const std::string& windowClass, std::uint32_t wParam,
                         std::uint32_t lParam) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(QString::fromStdString(CompanionBusPrefix + windowClass),
                                       CompanionObjectPath, CompanionInterface, "PostMessage");
    message << static_cast<uint>(CompanionMessage) << static_cast<uint>(wParam)
            << static_cast<uint>(lParam);
    // A companion that is not running is no reason to start anything.
    message.setAutoStartService(false);
    // Sends without waiting for a reply, so an absent companion cannot hold up the window.
    bus.send(message);
}

void TCompanionBus::PostMessage(uint message, uint wParam, uint lParam) {
    if (message != CompanionMessage || !Receiver_) {
        return;
    }
    // Handled between ticks, as a posted message is: the sender's call returns first.
    emit Received(wParam, lParam, QPrivateSignal());
}

} // namespace tarnwick::window
