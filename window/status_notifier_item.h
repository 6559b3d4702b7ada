#pragma once

// Tonewell's own StatusNotifierItem (org.kde.StatusNotifierItem) on the session bus,
// for the tray hosts of the D-Bus tray protocol (KDE, LXQt, waybar, xfce's sntray,
// GNOME's appindicator extension).
//
// The item is at /StatusNotifierItem under the name org.kde.StatusNotifierItem-PID-1,
// its menu (dbus_menu.h) at /MenuBar.  It registers with the watcher,
// org.kde.StatusNotifierWatcher, and again whenever that name gets a new owner (a
// watcher restarted, or one that comes later).  Its properties: Id (the program's id),
// Title, Category "Hardware", Status, IconName where the icon theme has the icon, with
// IconPixmap always (the theme's icon or Tonewell's own, drawn), ToolTip, ItemIsMenu
// false (a left click activates) and Menu.  A change of the icon, tooltip or status is
// signalled (NewIcon, NewToolTip, NewStatus).  The host's calls come out as this
// object's signals.  Everything runs on the window's thread.

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QDBusServiceWatcher;
class QMenu;

namespace tonewell::window {

class DBusMenu;

class StatusNotifierItem final : public QObject {
    Q_OBJECT

  public:
    // `menu` outlives this; `about_to_show` as DBusMenu takes it.
    StatusNotifierItem(QMenu& menu, std::function<void()> about_to_show,
                       QDBusConnection bus = QDBusConnection::sessionBus(),
                       QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a watcher is on the bus now.
    static bool watcher_present(QDBusConnection bus = QDBusConnection::sessionBus());

    // The item's name and object put on the bus, and the first registration asked for;
    // false when the bus took neither.
    bool start();
    // Whether the watcher took the last registration and says a host is there.
    bool hosted() const { return hosted_; }

    void set_icon(const QString& theme_name, const QIcon& icon);
    void set_tool_tip(const QString& title, const QString& text);
    void menu_changed();

    // For the adaptor.
    QString id() const;
    QString title() const { return QStringLiteral("Tonewell"); }
    QString icon_name() const { return icon_name_; }
    const QIcon& icon() const { return icon_; }
    const QString& tool_tip_title() const { return tip_title_; }
    const QString& tool_tip_text() const { return tip_text_; }

  signals:
    void activated();
    void secondary_activated();
    void scrolled(int delta, Qt::Orientation orientation);
    void context_menu(int x, int y);
    // The registration went through (or failed) and what the watcher says of hosts.
    void hosted_changed(bool hosted);

  private slots:
    void look_at_hosts();

  private:
    void register_with_watcher(int tries = 0);

    QDBusConnection bus_;
    QString service_;
    std::unique_ptr<DBusMenu> menu_;
    QDBusServiceWatcher* watcher_ = nullptr;
    QString icon_name_;
    QIcon icon_;
    QString tip_title_, tip_text_;
    bool hosted_ = false;
    bool started_ = false;
};

} // namespace tonewell::window
