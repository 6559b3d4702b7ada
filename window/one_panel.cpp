/*
 * Claims a session bus name built from the display, so that a second start on the same display
 * finds the first and raises its window. start() exports the object, then asks for the name; if
 * another connection holds it, Show is called there. Where the bus cannot settle the matter, the
 * answer is Alone.
 */
#include "window/one_panel.h"

#include "base/app_id.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QWidget>

namespace tonewell::window {
namespace {

const QString kPath = QStringLiteral("/io/github/tonewell/Tonewell/Panel");
const QString kInterface = QStringLiteral("io.github.tonewell.Tonewell.Panel");
// A bus name is at most 255 bytes; the display's part is cut well before.
constexpr std::size_t kDisplayMost = 120;

} // namespace

// On xcb ":0.0" ends in Display_0 and "host:10.0" in Display_host_10. An empty name, as for other
// platforms, makes start() answer Alone.
std::string panel_bus_name(const std::string& platform, const std::string& display) {
    if (platform != "xcb" && platform != "wayland")
        return {};
    std::string shown = display;
    if (platform == "xcb") {
        // ":0.0" and ":0" are one display: the screen's number goes.
        if (const std::size_t colon = shown.rfind(':'); colon != std::string::npos)
            if (const std::size_t dot = shown.find('.', colon); dot != std::string::npos)
                shown.resize(dot);
        if (!shown.empty() && shown.front() == ':')
            shown.erase(0, 1);
    }
    if (shown.empty())
        return {};
    std::string part;
    for (const char c : shown.substr(0, kDisplayMost)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        part += plain ? c : '_';
    }
    // A part of a bus name may not begin with a digit; the letters put before it see to that for
    // display 0.
    return std::string(base::kAppId) + ".Display_" + part;
}

OnePanel::OnePanel(QString name) : name_(std::move(name)) {}

OnePanel::~OnePanel() {
    if (registered_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(kPath);
        bus.unregisterService(name_);
    }
}

OnePanel::Start OnePanel::start() {
    if (name_.isEmpty())
        return Start::Alone;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return Start::Alone;
    // The object first: a second start that finds the name finds it answering.
    if (!bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots))
        return Start::Alone;
    // Without queueing, a taken name is reported at once and does not fall to this process later,
    // when its holder ends.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(name_, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        registered_ = true;
        return Start::Own;
    }
    // The name was not gained: registered_ stays false, so the destructor has nothing to undo.
    bus.unregisterObject(kPath);
    if (!reply.isValid())
        return Start::Alone;
    const QDBusMessage call = QDBusMessage::createMethodCall(name_, kPath, kInterface, "Show");
    // Blocks for at most kRaiseMs; an error or a timeout counts as Alone.
    const QDBusMessage answer = bus.call(call, QDBus::Block, kRaiseMs);
    return answer.type() == QDBusMessage::ReplyMessage ? Start::Raised : Start::Alone;
}

void OnePanel::Show() {
    if (!panel_)
        return;
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    panel_->setWindowState(panel_->windowState() & ~Qt::WindowMinimized);
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

} // namespace tonewell::window
