/*
 * Shows the Master level as a tray icon and lets the user change it, and open or hide the panel,
 * from there. The icon has two possible fronts, a StatusNotifierItem on the session bus or an
 * XEmbedIcon; start picks one by whether a watcher is present, and later changes of the watcher's
 * owner switch between them. Both fronts share one menu and lead to the same handlers. A wheel
 * turn or a mute changes Master, posts a notification and redraws from the state the change
 * returned; a timer calls follow to pick up changes made elsewhere. While the panel is hidden its
 * poller is paused, and this timer alone keeps the icon current.
 */
#include "window/tray_icon.h"

#include "base/app_id.h"
#include "base/text.h"
#include "driver/uniaud.h"
#include "profile/tray_files.h"
#include "window/card_entries.h"
#include "window/card_menu.h"
#include "window/lines.h"
#include "window/profile_commands.h"
#include "window/status_notifier_item.h"
#include "window/thread_update.h"
#include "window/unit_mix.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWheelEvent>

namespace tonewell::window {

// The icon on the X11 tray protocol; Qt hands it the wheel over its icon as a wheel
// event of its own.
class XEmbedIcon final : public QSystemTrayIcon {
    Q_OBJECT

  public:
    using QSystemTrayIcon::QSystemTrayIcon;

  signals:
    void wheeled(QPoint angle);

  protected:
    // Wheel events are consumed here and passed on as a signal with both axes; all others keep
    // Qt's handling.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            emit wheeled(static_cast<QWheelEvent*>(event)->angleDelta());
            return true;
        }
        return QSystemTrayIcon::event(event);
    }
};

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int kLookMs = 1000; // how often a hidden panel's icon looks at Master

// The theme's name for Master as it stands.
QString level_icon(const std::optional<mixer::MasterState>& master) {
    return QString::fromLatin1(mixer::master_icon_name(master));
}

} // namespace

// Builds the menu and the connections but shows no icon; that waits for start. The form is held by
// reference and filtered until the destructor, so it must outlive this object.
TrayIcon::TrayIcon(TForm1& form, Lines& lines, QIcon own_icon)
    : form_(form), lines_(lines), own_icon_(std::move(own_icon)), menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName("TrayMenu");
    show_ = menu_->addAction(QString());
    show_->setObjectName("TrayShowPanel");
    connect(show_, &QAction::triggered, this, &TrayIcon::toggle_panel);
    menu_->addSeparator();
    profiles_ = menu_->addMenu(tr("Profiles"));
    profiles_->setObjectName("TrayProfiles");
    menu_->addSeparator();
    autostart_ = menu_->addAction(tr("Start in the tray at login"));
    autostart_->setObjectName("TrayAutostart");
    autostart_->setCheckable(true);
    // Connected to triggered, not toggled: fill_menu's setChecked emits toggled only, so
    // refreshing the check mark does not write the autostart setting again.
    connect(autostart_, &QAction::triggered, this, [this](bool on) {
        std::string error;
        const std::string program = QFile::encodeName(QCoreApplication::applicationFilePath())
                                        .toStdString();
        if (!profile::set_autostart(on, program, error))
            lines_.say((on ? "cannot start in the tray at login: "
                           : "cannot stop starting in the tray at login: ") +
                       error);
        // Reads the setting back, so the check mark returns to the real state if the change
        // failed.
        fill_menu();
    });
    quit_ = menu_->addAction(tr("Quit"));
    quit_->setObjectName("TrayQuit");
    connect(quit_, &QAction::triggered, this, [] { QCoreApplication::exit(0); });
    connect(menu_.get(), &QMenu::aboutToShow, this, &TrayIcon::fill_menu);

    // File > Exit ends the program, whatever closing the panel does.
    connect(form_.MenuItem7, &QAction::triggered, this, [] { QCoreApplication::exit(0); });
    form_.installEventFilter(this);
    // The panel is often the only window; without this, closing it could end the program while the
    // icon is still up.
    QApplication::setQuitOnLastWindowClosed(false);

    look_ = new QTimer(this);
    // Qt keeps a very coarse timer to whole seconds only, which suits a look that need not be
    // punctual.
    look_->setTimerType(Qt::VeryCoarseTimer);
    look_->setInterval(kLookMs);
    connect(look_, &QTimer::timeout, this, &TrayIcon::follow);
}

TrayIcon::~TrayIcon() {
    form_.removeEventFilter(this);
}

// Watching for the watcher's owner begins before asking whether it is present, so one that starts
// in between is still noticed. The panel opens by itself only when no tray holds the icon.
void TrayIcon::start() {
    fill_menu();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        watcher_ = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange,
                                           this);
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& owner) {
                    // An empty new owner means the service has left the bus.
                    watcher_changed(!owner.isEmpty());
                });
    }
    if (StatusNotifierItem::watcher_present(bus))
        use_status_notifier();
    else
        use_xembed();
    follow();
    look_->start();
    if (hosted()) {
        panel_shown(false);
    } else {
        said_no_tray_ = true;
        lines_.say(std::string_view("no tray holds the icon: the panel stays open, and the icon "
                                    "goes to a tray that starts later"));
        form_.show();
        panel_shown(true);
    }
}

// The XEmbed front, when it exists, decides alone, since sni_ may still be kept beside it after
// its watcher has gone.
bool TrayIcon::hosted() const {
    if (xembed_)
        return QSystemTrayIcon::isSystemTrayAvailable();
    return sni_ && sni_->hosted();
}

// The XEmbed icon goes first, so that two icons never stand side by side. An item kept from an
// earlier watcher is used again; a new one that cannot start is dropped in favour of XEmbed.
void TrayIcon::use_status_notifier() {
    xembed_.reset();
    if (!sni_) {
        sni_ = std::make_unique<StatusNotifierItem>(*menu_, [this] { fill_menu(); });
        connect(sni_.get(), &StatusNotifierItem::activated, this, &TrayIcon::toggle_panel);
        connect(sni_.get(), &StatusNotifierItem::secondary_activated, this, &TrayIcon::toggle_mute);
        // A delta of exactly 1 or -1 is taken as a count of whole notches rather than an angle.
        connect(sni_.get(), &StatusNotifierItem::scrolled, this,
                [this](int delta, Qt::Orientation o) { wheel(delta, o, delta == 1 || delta == -1); });
        connect(sni_.get(), &StatusNotifierItem::context_menu, this, [this](int x, int y) {
            fill_menu();
            menu_->popup(QPoint(x, y));
        });
        connect(sni_.get(), &StatusNotifierItem::hosted_changed, this, &TrayIcon::hosted_changed);
        if (!sni_->start()) {
            sni_.reset();
            use_xembed();
            return;
        }
    }
    icon_key_ = 0; // the new icon is told what it shows
    follow();
}

void TrayIcon::use_xembed() {
    // The watcher can be lost while this front is already in use, as after an item that failed to
    // start.
    if (xembed_)
        return;
    xembed_ = std::make_unique<XEmbedIcon>();
    xembed_->setContextMenu(menu_.get());
    connect(xembed_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    toggle_panel();
                else if (reason == QSystemTrayIcon::MiddleClick)
                    toggle_mute();
            });
    connect(xembed_.get(), &XEmbedIcon::wheeled, this, [this](QPoint angle) {
        // Each axis is passed on by itself, so a slanted turn counts towards both sums.
        if (angle.y() != 0)
            wheel(angle.y(), Qt::Vertical);
        if (angle.x() != 0)
            wheel(angle.x(), Qt::Horizontal);
    });
    icon_key_ = 0;
    // Gives the icon its picture before show, as Qt has nothing to display for an icon without
    // one.
    follow();
    xembed_->show();
}

void TrayIcon::watcher_changed(bool present) {
    if (present)
        use_status_notifier();
    else
        use_xembed();
    hosted_changed();
}

void TrayIcon::hosted_changed() {
    // A tray that came later: closing the panel hides it from now on.
    if (hosted() && said_no_tray_)
        said_no_tray_ = false;
}

void TrayIcon::toggle_panel() {
    // Goes by visibility, not focus: a panel that is covered by other windows still counts as
    // shown, and is hidden.
    const bool show = !form_.isVisible();
    if (show) {
        form_.show();
        form_.raise();
        form_.activateWindow();
    } else {
        form_.hide();
    }
    panel_shown(show);
}

// Shown: the poller goes on, and a pass runs at once.  Hidden: the poller pauses.
void TrayIcon::panel_shown(bool shown) {
    // paused_poller_ remembers that the pause was made here. Showing the panel lifts only such a
    // pause, and one made elsewhere stays. Calling this twice with the same value changes nothing
    // the second time, which matters because toggle_panel calls it and the form's show or hide
    // event brings another call.
    TThreadUpdate* poller = form_.poller();
    if (shown && paused_poller_) {
        paused_poller_ = false;
        if (poller) {
            poller->resume();
            poller->request_pass();
        }
    } else if (!shown && poller && !poller->paused()) {
        poller->pause();
        paused_poller_ = true;
    }
    if (const QString text = shown ? tr("Hide panel") : tr("Show panel"); show_->text() != text) {
        show_->setText(text);
        if (sni_)
            sni_->menu_changed();
    }
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &form_) {
        if (event->type() == QEvent::Close) {
            // With a tray the close becomes a hide; the event is ignored and kept from the form.
            if (hosted()) {
                event->ignore();
                form_.hide();
                panel_shown(false);
            } else {
                QCoreApplication::exit(0); // no icon to come back by
            }
            return true;
        }
        // The filter sees the event before the form does, so the visibility is read on the next
        // turn of the event loop. A hide followed at once by a show then settles on shown.
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            QTimer::singleShot(0, this, [this] { panel_shown(form_.isVisible()); });
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::wheel(int delta, Qt::Orientation orientation, bool one_a_notch) {
    // Whole notches are turned into wheel units with the sign reversed: 1 becomes -kWheelUnit, -1
    // becomes kWheelUnit. Other deltas go in as they came.
    if (one_a_notch)
        delta = -delta * mixer::kWheelUnit;
    // Small deltas, as from a touchpad, add up in wheel_sum_ and change nothing until they make a
    // notch.
    const int notches = wheel_sum_.add(
        delta, orientation == Qt::Horizontal ? mixer::WheelAxis::Horizontal
                                             : mixer::WheelAxis::Vertical);
    if (notches == 0)
        return;
    const mixer::MasterChange change = mixer::step_master(notches);
    notify(change);
    stderr_lines().say(driver::take_driver_messages());
    // Shows the state that came back with the change, without another read; if it could not be
    // read, the tooltip says so.
    show_master(change.read ? std::optional(change.after) : std::nullopt);
}

void TrayIcon::toggle_mute() {
    const mixer::MasterChange change = mixer::toggle_master();
    notify(change);
    stderr_lines().say(driver::take_driver_messages());
    show_master(change.read ? std::optional(change.after) : std::nullopt);
}

void TrayIcon::notify(const mixer::MasterChange& change) {
    // The write came first; the notification goes on the notifier's thread, so that a
    // server that does not answer never holds the window.
    if (change.read && change.failed == 0)
        notifier_.post(change.after, driver::describe_control(driver::kMasterVolume));
}

void TrayIcon::follow() {
    // A poller that came back while the panel is hidden (a profile loaded from the
    // menu, a card found again) pauses again.
    if (TThreadUpdate* poller = form_.poller(); poller && !form_.isVisible() && !poller->paused()) {
        poller->pause();
        // Marks the pause as made here, so that showing the panel ends it.
        paused_poller_ = true;
    }
    const std::optional<mixer::MasterState> master = mixer::read_master();
    // Taken after the read, so that what the driver says about this read is told now and not a
    // second later.
    lines_.say(driver::take_driver_messages());
    show_master(master);
}

// The card's name as the Card menu shows it ("HDA Intel PCH", "PipeWire"); where the
// menu has no entry for it, as a line names it.  Looked up again when the panel moves
// to another card.
QString TrayIcon::card_name() {
    const CardTarget& target = form_.card_chooser().current();
    // The name is kept for as long as the target is the same, which spares the timer a listing of
    // the cards every second. An empty name is looked up anew.
    if (!card_name_.isEmpty() && target == named_)
        return card_name_;
    named_ = target;
    card_name_ = form_.card_text();
    if (!target.sim) {
        const std::vector<CardEntry> entries =
            card_entries(driver::alsa_cards(), driver::alsa_defines_ctl, false);
        // entry_for gives a negative number when no entry fits; then, and for the simulated card's
        // entry, the form's own text stands.
        if (const int at = entry_for(entries, target); at >= 0 && entries[at].text != kSimText)
            card_name_ = QString::fromStdString(base::printable(entries[at].text));
    }
    return card_name_;
}

void TrayIcon::show_master(const std::optional<mixer::MasterState>& master) {
    const QString card = card_name();
    QString text;
    if (!master) {
        text = tr("%1\nMaster cannot be read").arg(card);
    } else {
        const QString level = QString::fromStdString(mixer::master_level_text(
            master->level, driver::describe_control(driver::kMasterVolume)));
        // A Master without a switch is never called muted, whatever `on` holds.
        text = master->has_switch && !master->on ? tr("%1\nMaster %2, muted").arg(card, level)
                                                 : tr("%1\nMaster %2").arg(card, level);
    }
    const QString name = level_icon(master);
    const bool themed = QIcon::hasThemeIcon(name);
    const QIcon icon = themed ? QIcon::fromTheme(name) : own_icon_;
    // The level's name and whether the theme has it say which icon shows: set anew only
    // when that changes, or for a front that shows none yet (icon_key_ 0).
    const qint64 key = (static_cast<qint64>(qHash(name)) << 2) | (themed ? 1 : 0) | 2;
    // Bit 1 of the key is always set, so no key equals the 0 that stands for a front without an
    // icon. A hash of 5 gives 23 with a themed icon and 22 without.
    const bool icon_changed = key != icon_key_;
    const bool tip_changed = text != tip_text_;
    icon_name_ = themed ? name : QString();
    icon_key_ = key;
    tip_text_ = text;
    if (sni_) {
        if (icon_changed)
            sni_->set_icon(icon_name_, icon);
        sni_->set_tool_tip(QStringLiteral("Tonewell"), text);
    }
    if (xembed_) {
        if (icon_changed)
            xembed_->setIcon(icon);
        // A new XEmbed icon has no tooltip although the text may be unchanged, hence the second
        // test.
        if (tip_changed || xembed_->toolTip().isEmpty())
            xembed_->setToolTip(QStringLiteral("Tonewell\n") + text);
    }
}

// Brings the menu in line with the panel, the autostart setting and the profile folder, and tells
// the item once at the end, only if something changed.
void TrayIcon::fill_menu() {
    bool changed = false;
    const QString show_text = form_.isVisible() ? tr("Hide panel") : tr("Show panel");
    if (show_->text() != show_text) {
        show_->setText(show_text);
        changed = true;
    }
    if (const bool on = profile::autostarts(); autostart_->isChecked() != on) {
        autostart_->setChecked(on);
        changed = true;
    }
    // The profiles' items stay as long as the folder holds the same, so that a host's
    // numbers for them hold.
    const std::vector<std::string> found = profile::profiles_in(profile::profile_folder());
    // The second test serves the first filling: with no profiles both lists are empty and equal,
    // yet the "No profiles" entry is still to be added.
    if (found != shown_profiles_ || profiles_->actions().isEmpty()) {
        shown_profiles_ = found;
        // actions() returns a list of its own, so taking entries out of the menu does not disturb
        // the loop.
        for (QAction* a : profiles_->actions()) {
            profiles_->removeAction(a);
            delete a;
        }
        for (const std::string& path : found) {
            const QString file = QFile::decodeName(QByteArray::fromStdString(path));
            // Only the last suffix is dropped: "a.b.c" is shown as "a.b".
            QAction* a = profiles_->addAction(QFileInfo(file).completeBaseName());
            connect(a, &QAction::triggered, this, [this, file] {
                load_profile(form_, file);
                // Updates the icon at once, and pauses the poller again if loading brought it back
                // behind a hidden panel.
                follow();
            });
        }
        if (found.empty())
            profiles_->addAction(tr("No profiles"))->setEnabled(false);
        changed = true;
    }
    if (changed && sni_)
        sni_->menu_changed();
}

} // namespace tonewell::window

#include "tray_icon.moc"
