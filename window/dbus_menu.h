#pragma once

// A QMenu on the session bus as com.canonical.dbusmenu, the menu of a
// StatusNotifierItem: hosts that cannot pop a menu at a point of the screen (those on
// Wayland) read its layout and show it themselves, then send the item's events back.
//
// Items are numbered as they are first seen, 0 being the menu itself; a submenu's
// items are its children.  What a host reads of an item is its type (separators),
// label (Qt's mnemonic '&' as the protocol's '_'), enabled, visible, its check mark
// (toggle-type and toggle-state) and, for a submenu, children-display.  A "clicked"
// event triggers the action on the next turn of the event loop, so that the reply goes
// out first, whatever the action opens or ends.  layout_changed() tells the hosts to
// read the layout again.  Everything runs on the window's thread.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QAction;
class QMenu;

namespace tonewell::window {

// (ia{sv}): an item's properties.
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
// (ia{sv}av): an item and its children, each a variant holding one of these.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};
// (ias): the properties an item no longer has.
struct DBusMenuRemoved {
    int id = 0;
    QStringList names;
};
// (isvu): one event of EventGroup.
struct DBusMenuEvent {
    int id = 0;
    QString event;
    QDBusVariant data;
    uint timestamp = 0;
};

class DBusMenu final : public QObject {
    Q_OBJECT

  public:
    // `menu` stays the caller's and outlives this.  `about_to_show` runs when a host
    // is about to show the menu (the caller may change its actions then).
    DBusMenu(QMenu& menu, std::function<void()> about_to_show, QObject* parent = nullptr);

    // Puts the menu at `path` on `bus`; false when the bus refused it.
    bool export_on(QDBusConnection bus, const QString& path);

    // The actions changed (added, removed, renamed, checked): hosts read it again.
    void layout_changed();

    // For the adaptor.
    uint revision() const { return revision_; }
    DBusMenuLayout layout(int parent, int depth, const QStringList& names);
    QList<DBusMenuItem> group_properties(const QList<int>& ids, const QStringList& names);
    QDBusVariant property_of(int id, const QString& name);
    bool event(int id, const QString& event_id); // false: no such item
    bool about_to_show(int id);                  // true: the layout changed meanwhile

  signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const QList<tonewell::window::DBusMenuItem>& updated,
                                const QList<tonewell::window::DBusMenuRemoved>& removed);

  private:
    int id_of(QAction* action);
    QAction* action_of(int id) const;
    QMenu* menu_of(int id) const; // the menu whose items are id's children
    QVariantMap properties_of(QAction* action, const QStringList& names) const;
    DBusMenuLayout layout_of(int id, QMenu* children, int depth, const QStringList& names);

    QMenu& menu_;
    std::function<void()> about_to_show_;
    uint revision_ = 1;
    int next_id_ = 1;
    QHash<QAction*, int> ids_;
    QHash<int, QPointer<QAction>> actions_;
};

// The Qt D-Bus types above, known to QtDBus; once, before any is sent.
void register_dbus_menu_types();

} // namespace tonewell::window

Q_DECLARE_METATYPE(tonewell::window::DBusMenuItem)
Q_DECLARE_METATYPE(tonewell::window::DBusMenuLayout)
Q_DECLARE_METATYPE(tonewell::window::DBusMenuRemoved)
Q_DECLARE_METATYPE(tonewell::window::DBusMenuEvent)
