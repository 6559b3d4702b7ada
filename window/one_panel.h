#pragma once

// One panel per user and display: the running panel holds a name on the session bus,
// the program's id and the display it shows on (panel_bus_name), and a second start of
// the window brings it up (shown, raised and given the focus, also out of the tray)
// and ends with 0 instead of opening a second panel.  The name is asked for with
// "do not queue", so that of two starts at once one holds it and the other calls it;
// the name dies with its owner, so a panel that crashed blocks no later start.  No
// session bus, a platform without a display of its own (offscreen), or a holder that
// does not answer within kRaiseMs: this start is a panel of its own, as without the
// name.
//
// Who owns what: everything here is the window's thread's.  The bus's call to come up
// is taken by the event loop, so it reaches the form only once the form is built.

#include <QObject>
#include <QPointer>
#include <QString>

#include <string>

class QWidget;

namespace tonewell::window {

inline constexpr int kRaiseMs = 2000;

// The panel's name on the session bus for `platform` (Qt's: xcb, wayland) and its
// display ($DISPLAY, $WAYLAND_DISPLAY): the program's id, then ".Display_" and the
// display's name in the letters a bus name may hold ("io.github.tonewell.Tonewell.
// Display_0" for X's ":0"); empty for a platform without a display of its own.
std::string panel_bus_name(const std::string& platform, const std::string& display);

class OnePanel final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.tonewell.Tonewell.Panel")

  public:
    enum class Start {
        Own,    // this start holds the name: it is the panel
        Raised, // another panel holds it and came up: this start ends with 0
        Alone,  // no name to hold (no bus, no display of its own): a panel of its own
    };
    explicit OnePanel(QString name);
    ~OnePanel() override;

    // Asks for the name, or asks its holder to come up.
    Start start();
    // From now on a call to come up brings `panel` up.
    void serve(QWidget& panel) { panel_ = &panel; }

  public Q_SLOTS:
    // What a second start calls.
    Q_SCRIPTABLE void Show();

  private:
    QString name_;
    bool registered_ = false;
    QPointer<QWidget> panel_;
};

} // namespace tonewell::window
