/*
 * Puts a tray item on the bus and keeps it registered with the watcher. start() exports the item
 * and its menu, takes the bus name and registers once while waiting; later changes of the
 * watcher's owner or hosts arrive as bus signals and are followed up without blocking. Hosts read
 * through an adaptor that asks the item for its current values, and their calls leave as the
 * item's Qt signals. hosted_ holds whether a host is believed to show the icon, and hosted_changed
 * is emitted only when that changes.
 */
#include "window/status_notifier_item.h"

#include "base/app_id.h"
#include "window/dbus_menu.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QPoint>
#include <QTimer>

#include <unistd.h>

namespace tonewell::window {

// (iiay): one size of an icon, ARGB32 in network byte order.
struct SniPixmap {
    // The stream operators send these fields in this order, which makes the signature (iiay). The
    // bytes run row by row from the top, four to a pixel.
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using SniPixmaps = QList<SniPixmap>;
// (sa(iiay)ss): a tooltip's icon, its title and its text.
struct SniToolTip {
    QString icon_name;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

} // namespace tonewell::window

// The macro specialises a Qt template and has to stand outside the namespace, which is closed and
// reopened around it. SniPixmaps needs no line of its own, since Qt handles a QList of a declared
// type by itself.
Q_DECLARE_METATYPE(tonewell::window::SniPixmap)
Q_DECLARE_METATYPE(tonewell::window::SniToolTip)

namespace tonewell::window {

// Qt's templates find this operator through the type's namespace, so it has to stay there. Without
// the begin and end calls the fields would go out as three loose values, not one structure.
QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& p) {
    arg.beginStructure();
    arg << p.width << p.height << p.bytes;
    arg.endStructure();
    return arg;
}
// The adaptor only sends these types, but registering a type with QtDBus takes both operators.
// Reads follow the order of the writes.
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& p) {
    arg.beginStructure();
    arg >> p.width >> p.height >> p.bytes;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& t) {
    arg.beginStructure();
    arg << t.icon_name << t.pixmaps << t.title << t.text;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& t) {
    arg.beginStructure();
    arg >> t.icon_name >> t.pixmaps >> t.title >> t.text;
    arg.endStructure();
    return arg;
}

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");

// The icon's sizes as hosts ask for them.
SniPixmaps pixmaps_of(const QIcon& icon) {
    SniPixmaps out;
    for (int size : {16, 22, 24, 32, 48}) {
        const QImage image =
            icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        // A size for which the icon has no picture is skipped, so an empty QIcon gives an empty
        // list.
        if (image.isNull())
            continue;
        // Width and height are taken from the image made, which need not have the size asked for,
        // and the byte count has to agree with them: 22 by 22 takes 22 * 22 * 4 = 1936 bytes.
        SniPixmap p{image.width(), image.height(), {}};
        p.bytes.reserve(image.width() * image.height() * 4);
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // A QRgb is a number in the machine's byte order, so a copied row would start with
                // blue on a little-endian machine. Taken apart, 0x80FF0000 goes out as 80, FF, 00,
                // 00.
                const QRgb c = line[x];
                p.bytes.append(static_cast<char>(qAlpha(c)));
                p.bytes.append(static_cast<char>(qRed(c)));
                p.bytes.append(static_cast<char>(qGreen(c)));
                p.bytes.append(static_cast<char>(qBlue(c)));
            }
        }
        out.append(p);
    }
    return out;
}

// The item's face on the bus. Introspecting clients are told the XML written here, while reads are
// answered from the Q_PROPERTY lines, so a name or type changed in one has to change in the other.
// Q_OBJECT in a source file is why the .moc is included at the end.
class ItemAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.kde.StatusNotifierItem\">\n"
                "    <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
                "    <property name=\"IconThemePath\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
                "    <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
                "    <method name=\"ContextMenu\">\n"
                "      <arg type=\"i\" name=\"x\" direction=\"in\"/>\n"
                "      <arg type=\"i\" name=\"y\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Activate\">\n"
                "      <arg type=\"i\" name=\"x\" direction=\"in\"/>\n"
                "      <arg type=\"i\" name=\"y\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"SecondaryActivate\">\n"
                "      <arg type=\"i\" name=\"x\" direction=\"in\"/>\n"
                "      <arg type=\"i\" name=\"y\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Scroll\">\n"
                "      <arg type=\"i\" name=\"delta\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"orientation\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"NewTitle\"/>\n"
                "    <signal name=\"NewIcon\"/>\n"
                "    <signal name=\"NewAttentionIcon\"/>\n"
                "    <signal name=\"NewOverlayIcon\"/>\n"
                "    <signal name=\"NewToolTip\"/>\n"
                "    <signal name=\"NewStatus\">\n"
                "      <arg type=\"s\" name=\"status\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ window_id)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ icon_name)
    Q_PROPERTY(tonewell::window::SniPixmaps IconPixmap READ icon_pixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(tonewell::window::SniPixmaps OverlayIconPixmap READ no_pixmap)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(tonewell::window::SniPixmaps AttentionIconPixmap READ no_pixmap)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(tonewell::window::SniToolTip ToolTip READ tool_tip)
    Q_PROPERTY(bool ItemIsMenu READ item_is_menu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

  public:
    explicit ItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item_(item) {}

    QString category() const { return QStringLiteral("Hardware"); }
    QString id() const { return item_->id(); }
    QString title() const { return item_->title(); }
    QString status() const { return QStringLiteral("Active"); }
    int window_id() const { return 0; }
    QString empty() const { return {}; }
    QString icon_name() const { return item_->icon_name(); }
    // The pixmaps are drawn anew at each read of the property, as the item keeps only the QIcon.
    SniPixmaps icon_pixmap() const { return pixmaps_of(item_->icon()); }
    SniPixmaps no_pixmap() const { return {}; }
    SniToolTip tool_tip() const {
        return {item_->icon_name(), {}, item_->tool_tip_title(), item_->tool_tip_text()};
    }
    bool item_is_menu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }

  public slots:
    // Receivers connected directly run inside the host's call, so slow work there delays its
    // reply.
    void ContextMenu(int x, int y) { emit item_->context_menu(x, y); }
    void Activate(int, int) { emit item_->activated(); }
    void SecondaryActivate(int, int) { emit item_->secondary_activated(); }
    // "horizontal" in upper or lower case gives Horizontal; any other text, an empty one included,
    // counts as vertical.
    void Scroll(int delta, const QString& orientation) {
        emit item_->scrolled(delta, orientation.compare(QLatin1String("horizontal"),
                                                        Qt::CaseInsensitive) == 0
                                        ? Qt::Horizontal
                                        : Qt::Vertical);
    }

  signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

  private:
    StatusNotifierItem* item_;
};

} // namespace

// start() does the registering; this prepares what it needs. Process id 1234 gives the name
// org.kde.StatusNotifierItem-1234-1, and as the last 1 is fixed, a second item in the same process
// would ask for the same name.
StatusNotifierItem::StatusNotifierItem(QMenu& menu, std::function<void()> about_to_show,
                                       QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)),
      service_(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid())),
      menu_(std::make_unique<DBusMenu>(menu, std::move(about_to_show))) {
    // QtDBus cannot marshal a type it has not been told of, so all three are registered before
    // start() can export properties that use them.
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    // ExportAdaptors exports the adaptors found among the object's children, so this one is
    // attached before start() registers the item. The parent deletes it.
    new ItemAdaptor(this);
}

StatusNotifierItem::~StatusNotifierItem() {
    // An item that never started has nothing to take back, as start() undoes its own steps on
    // failure. menu_ is destroyed only after this body, so its path is gone from the bus first.
    if (started_) {
        bus_.unregisterObject(kItemPath);
        bus_.unregisterObject(kMenuPath);
        bus_.unregisterService(service_);
    }
}

bool StatusNotifierItem::watcher_present(QDBusConnection bus) {
    // interface() is null on a connection that is not open, hence the order of the tests. An error
    // reply yields the default value, false, and counts as no watcher.
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(kWatcher).value();
}

QString StatusNotifierItem::id() const {
    return QString::fromLatin1(base::kAppId);
}

bool StatusNotifierItem::start() {
    if (started_)
        return true;
    // The objects go on the bus before the name, so whoever sees the name appear finds the item
    // and its menu already there.
    if (!bus_.isConnected() || !bus_.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors))
        return false;
    if (!menu_->export_on(bus_, kMenuPath) || !bus_.registerService(service_)) {
        // Both paths are taken back whichever step failed, and started_ stays false, so start()
        // can be called again.
        bus_.unregisterObject(kItemPath);
        bus_.unregisterObject(kMenuPath);
        return false;
    }
    started_ = true;
    // An owner change covers a loss as well as a new owner; the empty name below tells them apart.
    // Watching begins before the first registration, so a watcher that arrives meanwhile is
    // noticed.
    watcher_ = new QDBusServiceWatcher(kWatcher, bus_, QDBusServiceWatcher::WatchForOwnerChange,
                                       this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (owner.isEmpty()) {
                    if (hosted_) {
                        hosted_ = false;
                        emit hosted_changed(false);
                    }
                } else {
                    register_with_watcher();
                }
            });
    // This connect() takes its slot as text, so look_at_hosts has to stay a declared slot; a
    // mismatch would show only at run time.
    for (const char* name : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus_.connect(kWatcher, kWatcherPath, kWatcher, QString::fromLatin1(name), this,
                     SLOT(look_at_hosts()));
    // The first registration is waited for (a bounded while), so that the start knows
    // whether a host shows the icon; the later ones are not.
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    constexpr int kStartWaitMs = 3000;
    // Two waits of up to 3000 ms can hold the thread for about 6 seconds. An error leaves hosted_
    // false, yet start() returns true, since the item itself is on the bus. No hosted_changed is
    // emitted here: the caller reads hosted().
    if (bus_.call(call, QDBus::Block, kStartWaitMs).type() == QDBusMessage::ReplyMessage) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusMessage reply = bus_.call(get, QDBus::Block, kStartWaitMs);
        // Once the item is taken, a watcher that fails to answer about hosts counts as having one.
        // The value is a D-Bus variant inside a QVariant, hence the two steps to unwrap it.
        hosted_ = reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
                  qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
    }
    return true;
}

void StatusNotifierItem::register_with_watcher(int tries) {
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    // The item is both parent and context, so neither the pending call nor its lambda outlives it.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, tries](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                if (!w->isError()) {
                    look_at_hosts();
                    return;
                }
                if (hosted_) {
                    hosted_ = false;
                    emit hosted_changed(false);
                }
                // A watcher takes its name before it answers on it: asked too soon, it
                // says it has no such method.  Asked again a little later, a few times.
                constexpr int kTries = 20;
                constexpr int kAgainMs = 250;
                // tries starts at 0 and each retry passes one more, so there are at most 21 calls:
                // the first and 20 repeats, spread over at least 20 * 250 ms = 5 seconds.
                if (tries < kTries)
                    QTimer::singleShot(kAgainMs, this, [this, tries] {
                        // A watcher gone by now ends this chain; the next owner starts another
                        // from 0.
                        if (watcher_present(bus_))
                            register_with_watcher(tries + 1);
                    });
            });
}

// Runs after an accepted registration and when the watcher signals that a host came or went. The
// signal itself is not taken as the answer; the property is asked for each time.
void StatusNotifierItem::look_at_hosts() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        // A watcher that cannot say is taken at its word that it took the item.
        const bool hosted = reply.isError() || reply.value().variant().toBool();
        if (hosted != hosted_) {
            hosted_ = hosted;
            emit hosted_changed(hosted);
        }
    });
}

void StatusNotifierItem::set_icon(const QString& theme_name, const QIcon& icon) {
    // Copies of one QIcon share a cacheKey(), but an icon built anew has another even with the
    // same picture, so it counts as a change.
    if (theme_name == icon_name_ && icon.cacheKey() == icon_.cacheKey())
        return;
    icon_name_ = theme_name;
    icon_ = icon;
    // NewIcon carries no value: a host reads the properties again, so the members are set first.
    // Before start() they are just kept.
    if (started_)
        bus_.send(QDBusMessage::createSignal(kItemPath, QStringLiteral("org.kde.StatusNotifierItem"),
                                             QStringLiteral("NewIcon")));
}

void StatusNotifierItem::set_tool_tip(const QString& title, const QString& text) {
    if (title == tip_title_ && text == tip_text_)
        return;
    tip_title_ = title;
    tip_text_ = text;
    // Sent with the path and interface the adaptor is exported under, so hosts take it as the
    // item's own signal.
    if (started_)
        bus_.send(QDBusMessage::createSignal(kItemPath, QStringLiteral("org.kde.StatusNotifierItem"),
                                             QStringLiteral("NewToolTip")));
}

void StatusNotifierItem::menu_changed() {
    menu_->layout_changed();
}

} // namespace tonewell::window

#include "status_notifier_item.moc"
