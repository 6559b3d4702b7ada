/*
 * Serves a QMenu over D-Bus in three layers: stream operators that turn the structs into wire form
 * and back, an adaptor that takes the bus calls, and DBusMenu, which answers them from the live
 * QActions. Queries read the actions afresh, so no copy of the menu is kept; what is kept is the
 * numbering, two hashes filled as layouts are built, and a revision counter. A host therefore has
 * to read a layout before an item's number means anything in the other calls. Signals go the other
 * way: DBusMenu emits them and the adaptor relays them to the bus.
 */
#include "window/dbus_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

namespace tonewell::window {

// The order of the fields is the wire format: it has to give (ia{sv}), and the reader below has to
// take them in the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayout& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    // The element type is named up front because an item without children still has to write an
    // empty array of variants, with no element to take the type from.
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayout& child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayout& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.beginArray();
    // Children are appended below, so whatever the target held before has to go first.
    item.children.clear();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // Each variant holds a whole structure still to be read; the cast comes back into this
        // operator for it, one level of the menu deeper.
        item.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuRemoved& item) {
    arg.beginStructure();
    arg << item.id << item.names;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuRemoved& item) {
    arg.beginStructure();
    arg >> item.id >> item.names;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& e) {
    arg.beginStructure();
    // This order gives (isvu), the element type that EventGroup's introspection declares.
    arg << e.id << e.event << e.data << e.timestamp;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& e) {
    arg.beginStructure();
    arg >> e.id >> e.event >> e.data >> e.timestamp;
    arg.endStructure();
    return arg;
}

// QtDBus finds the operators above through these registrations. The lists are types of their own
// and need their own entries; a list of layouts needs none, since children travel as variants.
void register_dbus_menu_types() {
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<QList<DBusMenuItem>>();
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuRemoved>();
    qDBusRegisterMetaType<QList<DBusMenuRemoved>>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<QList<DBusMenuEvent>>();
    qDBusRegisterMetaType<QList<int>>();
}

namespace {

// The protocol's face of the menu; the work is DBusMenu's.
class DBusMenuAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"com.canonical.dbusmenu\">\n"
                "    <property name=\"Version\" type=\"u\" access=\"read\"/>\n"
                "    <property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconThemePath\" type=\"as\" access=\"read\"/>\n"
                "    <method name=\"GetLayout\">\n"
                "      <arg type=\"i\" name=\"parentId\" direction=\"in\"/>\n"
                "      <arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>\n"
                "      <arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>\n"
                "      <arg type=\"u\" name=\"revision\" direction=\"out\"/>\n"
                "      <arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetGroupProperties\">\n"
                "      <arg type=\"ai\" name=\"ids\" direction=\"in\"/>\n"
                "      <arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>\n"
                "      <arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetProperty\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"name\" direction=\"in\"/>\n"
                "      <arg type=\"v\" name=\"value\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"Event\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"eventId\" direction=\"in\"/>\n"
                "      <arg type=\"v\" name=\"data\" direction=\"in\"/>\n"
                "      <arg type=\"u\" name=\"timestamp\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"EventGroup\">\n"
                "      <arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>\n"
                "      <arg type=\"ai\" name=\"idErrors\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShow\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"b\" name=\"needUpdate\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShowGroup\">\n"
                "      <arg type=\"ai\" name=\"ids\" direction=\"in\"/>\n"
                "      <arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>\n"
                "      <arg type=\"ai\" name=\"idErrors\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <signal name=\"ItemsPropertiesUpdated\">\n"
                "      <arg type=\"a(ia{sv})\" name=\"updatedProps\" direction=\"out\"/>\n"
                "      <arg type=\"a(ias)\" name=\"removedProps\" direction=\"out\"/>\n"
                "    </signal>\n"
                "    <signal name=\"LayoutUpdated\">\n"
                "      <arg type=\"u\" name=\"revision\" direction=\"out\"/>\n"
                "      <arg type=\"i\" name=\"parent\" direction=\"out\"/>\n"
                "    </signal>\n"
                "    <signal name=\"ItemActivationRequested\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"out\"/>\n"
                "      <arg type=\"u\" name=\"timestamp\" direction=\"out\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ text_direction)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ icon_theme_path)

  public:
    explicit DBusMenuAdaptor(DBusMenu* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {
        // Connects the parent's signals to the adaptor's signals of the same signature, so an emit
        // in DBusMenu reaches the bus. LayoutUpdated and ItemsPropertiesUpdated have to stay
        // declared alike in both classes, or the relay finds no match.
        setAutoRelaySignals(true);
    }
    uint version() const { return 3; }
    QString text_direction() const {
        return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList icon_theme_path() const { return {}; }

  public slots:
    // QtDBus sends the return value as the first out argument and the non-const reference as the
    // next, which gives the declared order: revision, then layout. The argument types are spelled
    // with their namespace because moc records them as written.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   tonewell::window::DBusMenuLayout& layout) {
        layout = menu_->layout(parentId, recursionDepth, propertyNames);
        return menu_->revision();
    }
    QList<tonewell::window::DBusMenuItem> GetGroupProperties(const QList<int>& ids,
                                                             const QStringList& propertyNames) {
        return menu_->group_properties(ids, propertyNames);
    }
    QDBusVariant GetProperty(int id, const QString& name) { return menu_->property_of(id, name); }
    // The data and timestamp are not used, and an unknown id goes unreported here, unlike in
    // EventGroup.
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        menu_->event(id, eventId);
    }
    // An unknown id does not stop the rest: with events for 3, 99 and 5, where only 99 is unknown,
    // 3 and 5 are handled and the answer is {99}.
    QList<int> EventGroup(const QList<tonewell::window::DBusMenuEvent>& events) {
        QList<int> errors;
        for (const DBusMenuEvent& e : events)
            if (!menu_->event(e.id, e.event))
                errors.append(e.id);
        return errors;
    }
    bool AboutToShow(int id) { return menu_->about_to_show(id); }
    // Submenu ids answer false in about_to_show(), so only 0 can appear among the updates.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        QList<int> updates;
        for (int id : ids)
            if (menu_->about_to_show(id))
                updates.append(id);
        idErrors.clear();
        return updates;
    }

  signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const QList<tonewell::window::DBusMenuItem>& updatedProps,
                                const QList<tonewell::window::DBusMenuRemoved>& removedProps);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    // Also the adaptor's QObject parent, which deletes it, so the pointer holds for the adaptor's
    // whole life.
    DBusMenu* menu_;
};

// Qt's mnemonic ("&Load", "&&") as the protocol's ("_Load", "&"); an underscore of the
// text doubled.
QString label_of(const QString& text) {
    QString label;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A '&' at the very end has nothing to mark and falls through to the last branch, which
        // keeps it as it is.
        if (c == '&' && i + 1 < text.size()) {
            label += text[i + 1] == '&' ? QChar('&') : QChar('_');
            if (text[i + 1] == '&')
                ++i;
        } else if (c == '_') {
            // A single underscore would be read as a mnemonic mark: "a_b" goes out as "a__b".
            label += "__";
        } else {
            label += c;
        }
    }
    return label;
}

} // namespace

DBusMenu::DBusMenu(QMenu& menu, std::function<void()> about_to_show, QObject* parent)
    : QObject(parent), menu_(menu), about_to_show_(std::move(about_to_show)) {
    // The types are registered before the adaptor that uses them exists, and so before export_on()
    // can let a call in.
    register_dbus_menu_types();
    // Owned by this object as its parent; QtDBus finds it among the children when the object is
    // exported.
    new DBusMenuAdaptor(this);
}

bool DBusMenu::export_on(QDBusConnection bus, const QString& path) {
    // Only adaptors are exported, so DBusMenu's own methods and signals stay off the bus.
    return bus.registerObject(path, this, QDBusConnection::ExportAdaptors);
}

void DBusMenu::layout_changed() {
    // Raised before the signal, so that a host reading the layout in answer sees the new number.
    // Parent 0 means the whole menu is to be read again.
    ++revision_;
    emit LayoutUpdated(revision_, 0);
}

// Gives an action its number on first sight and the same one afterwards. Numbers count up and are
// not handed out again when an action goes, so a host's late event for a deleted item cannot hit a
// newer one.
int DBusMenu::id_of(QAction* action) {
    if (const auto found = ids_.constFind(action); found != ids_.constEnd())
        return *found;
    const int id = next_id_++;
    ids_.insert(action, id);
    actions_.insert(id, action);
    // Both entries go with the action: a new QAction may be allocated at the same address and
    // would otherwise inherit the old number. The pointer serves only as a key here, since the
    // action is already being destroyed.
    connect(action, &QObject::destroyed, this, [this, action, id] {
        ids_.remove(action);
        actions_.remove(id);
    });
    return id;
}

// Null for 0, for a number not given out and for an action since deleted; callers have to test it.
QAction* DBusMenu::action_of(int id) const {
    return actions_.value(id).data();
}

QMenu* DBusMenu::menu_of(int id) const {
    if (id == 0)
        return &menu_;
    QAction* action = action_of(id);
    return action ? action->menu() : nullptr;
}

// An empty `names` asks for every property; otherwise the full map is built and then cut down to
// the names given.
QVariantMap DBusMenu::properties_of(QAction* action, const QStringList& names) const {
    QVariantMap p;
    if (action->isSeparator()) {
        p["type"] = QStringLiteral("separator");
    } else {
        p["label"] = label_of(action->text());
        if (action->isCheckable()) {
            // Actions of an exclusive group show as radio buttons; other checkable ones, grouped
            // or not, as check marks.
            const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
            p["toggle-type"] = radio ? QStringLiteral("radio") : QStringLiteral("checkmark");
            p["toggle-state"] = action->isChecked() ? 1 : 0;
        }
        if (action->menu())
            p["children-display"] = QStringLiteral("submenu");
    }
    p["enabled"] = action->isEnabled();
    p["visible"] = action->isVisible();
    if (!names.isEmpty())
        for (auto it = p.begin(); it != p.end();)
            it = names.contains(it.key()) ? std::next(it) : p.erase(it);
    return p;
}

// Numbers the children as it walks them, and is the one place that does. Depth 0 gives the item
// alone, 1 adds its children; -1 goes on to -2, -3 and so on, never meets 0, and so gives the
// whole tree.
DBusMenuLayout DBusMenu::layout_of(int id, QMenu* children, int depth, const QStringList& names) {
    DBusMenuLayout item;
    item.id = id;
    // The root is a QMenu without a QAction in the tables, so its property is set by hand.
    if (id == 0)
        item.properties["children-display"] = QStringLiteral("submenu");
    else if (QAction* action = action_of(id))
        item.properties = properties_of(action, names);
    if (children && depth != 0)
        for (QAction* child : children->actions())
            item.children.append(layout_of(id_of(child), child->menu(), depth - 1, names));
    return item;
}

// An unknown parent yields an item with that id, no properties and no children.
DBusMenuLayout DBusMenu::layout(int parent, int depth, const QStringList& names) {
    return layout_of(parent, menu_of(parent), depth, names);
}

// Unknown ids are left out, so the answer can be shorter than the question and is to be matched by
// id, not by position.
QList<DBusMenuItem> DBusMenu::group_properties(const QList<int>& ids, const QStringList& names) {
    QList<DBusMenuItem> out;
    for (int id : ids) {
        if (id == 0) {
            out.append({0, {{"children-display", QStringLiteral("submenu")}}});
        } else if (QAction* action = action_of(id)) {
            out.append({id, properties_of(action, names)});
        }
    }
    return out;
}

QDBusVariant DBusMenu::property_of(int id, const QString& name) {
    QAction* action = action_of(id);
    const QVariant value = action ? properties_of(action, {name}).value(name) : QVariant();
    // D-Bus has no empty variant, so an unknown item or a property it lacks is answered with an
    // empty string.
    return QDBusVariant(value.isValid() ? value : QVariant(QString()));
}

bool DBusMenu::event(int id, const QString& event_id) {
    QAction* action = action_of(id);
    if (!action)
        return id == 0;
    // Other events, and clicks on a disabled item or a submenu, are accepted without effect. With
    // the action as the timer's context, the call is dropped if the action is deleted before the
    // timer fires.
    if (event_id == QLatin1String("clicked") && action->isEnabled() && !action->menu())
        QTimer::singleShot(0, action, [action] { action->trigger(); });
    return true;
}

bool DBusMenu::about_to_show(int id) {
    if (id != 0)
        return false;
    // The callback reports a change by calling layout_changed(): if the revision goes from 4 to 5
    // meanwhile, the host is told to read the layout again.
    const uint before = revision_;
    if (about_to_show_)
        about_to_show_();
    return revision_ != before;
}

} // namespace tonewell::window

#include "dbus_menu.moc"
