#pragma once

// Tonewell in the tray (tonewell --tray): an icon for Master, and the panel behind it.
//
// Where a StatusNotifierWatcher is on the session bus the icon is Tonewell's own
// StatusNotifierItem (status_notifier_item.h); where none is, a QSystemTrayIcon on the
// X11 tray protocol (XEmbed).  A watcher that comes or goes moves the icon from one to
// the other.  On either:
// - a left click shows or hides the panel, the same window with its menus and poller;
// - the wheel moves Master in notches (mixer/master_step.h), deltas added up; a host
//   that sends one unit a notch (the GTK hosts: -1 up, 1 down) is read as such;
// - a middle click turns Master's switch over;
// - the tooltip says the card and Master's level as the panel tells it, "muted" when the
//   switch is off; the icon is the theme's audio-volume-muted/-low/-medium/-high by
//   level and switch, or Tonewell's own where the theme has none;
// - the menu: "Show panel"/"Hide panel", the profiles in $XDG_CONFIG_HOME/tonewell
//   (each loaded as "Load profile" loads it), "Start in the tray at login", "Quit".
// Closing the panel hides it while an icon is in a tray, and ends the program when
// none is; File > Exit and Quit end it with 0.
//
// Who owns what: everything here is the window's thread's.  The tray's writes are the
// panel's (put_with_retry, with its retries); they are made on the window's thread
// between events, so they never overlap a pass or a handler.  While the panel is
// hidden its poller is paused and the icon looks at Master once a second, on a coarse
// timer (one wake-up a second); showing the panel runs a pass at once and the poller
// goes on with its rhythm.

#include "mixer/level_notice.h"
#include "mixer/master_step.h"
#include "window/card_entries.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QDBusServiceWatcher;
class QMenu;
class QTimer;

namespace tonewell::window {

class Lines;
class StatusNotifierItem;
class TForm1;
class XEmbedIcon;

class TrayIcon final : public QObject {
    Q_OBJECT

  public:
    // `own_icon`: Tonewell's, where the theme has no icon for a level.
    TrayIcon(TForm1& form, Lines& lines, QIcon own_icon);
    ~TrayIcon() override;

    // Puts the icon up, the panel hidden, or shown with one line where no tray holds
    // the icon now.
    void start();

    // Whether a tray shows the icon now.
    bool hosted() const;
    bool on_status_notifier() const { return sni_ != nullptr && xembed_ == nullptr; }

    // What the host's actions do.
    void toggle_panel();
    void toggle_mute();
    // A wheel's delta in the host's terms: 120 a notch, more than 0 up (vertical) or
    // left (horizontal); `one_a_notch` for a host that counts 1 a notch, more than 0 down.
    void wheel(int delta, Qt::Orientation orientation, bool one_a_notch = false);

    // What the icon shows now.
    QString tool_tip() const { return tip_text_; }
    QString icon_name() const { return icon_name_; }
    QMenu& menu() { return *menu_; }

  private:
    void use_status_notifier();
    void use_xembed();
    void watcher_changed(bool present);
    void follow();           // Master read, the icon and tooltip brought up to date
    void show_master(const std::optional<mixer::MasterState>& master);
    void notify(const mixer::MasterChange& change); // the level on screen after a write
    QString card_name();
    void fill_menu();        // the profiles and the texts, as they are now
    void panel_shown(bool shown);
    void hosted_changed();
    bool eventFilter(QObject* watched, QEvent* event) override;

    TForm1& form_;
    Lines& lines_;
    QIcon own_icon_;
    std::unique_ptr<QMenu> menu_;
    QAction* show_ = nullptr;
    QMenu* profiles_ = nullptr;
    QAction* autostart_ = nullptr;
    QAction* quit_ = nullptr;
    std::unique_ptr<StatusNotifierItem> sni_;
    std::unique_ptr<XEmbedIcon> xembed_;
    QDBusServiceWatcher* watcher_ = nullptr;
    QTimer* look_ = nullptr;
    mixer::WheelSum wheel_sum_;
    mixer::LevelNotifier notifier_;
    bool paused_poller_ = false; // the poller paused for the hidden panel
    bool said_no_tray_ = false;
    std::vector<std::string> shown_profiles_;
    CardTarget named_; // the card card_name_ names
    QString card_name_;
    QString icon_name_;
    QString tip_text_;
    qint64 icon_key_ = 0;
};

} // namespace tonewell::window
