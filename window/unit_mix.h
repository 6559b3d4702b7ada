#pragma once

// The mixer window.  Its layout is UnitMix.ui; this class adds the handlers, each
// named after its component and event, and the wiring that runs them.

#include "driver/uniaud.h"
#include "ui_UnitMix.h"
#include "window/thread_update.h"

#include <QFileDialog>
#include <QMainWindow>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

namespace tonewell::window {

class CardChooser;

class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT

  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // What every handler is: run with its sender.
    using Handler = void (TForm1::*)(QObject*);

    // The separator of the "File" menu; the .ui cannot name one.
    QAction* MenuItem4 = nullptr;
    // The file dialogs, made when first needed.
    QFileDialog* OpenDialog = nullptr;
    QFileDialog* SaveDialog = nullptr;
    QFileDialog& open_dialog();
    QFileDialog& save_dialog();

    // Starts following the card: a poller when the driver reports exactly one card.
    void Form1OnCreate(QObject* sender);

    // The running poller, or none (Form1OnCreate).
    TThreadUpdate* poller() const { return UpdateThread.get(); }
    // A poller in place of the running one (Form1OnCreate's; Manually for tests).
    TThreadUpdate& start_poller(TThreadUpdate::Start start);
    // The "Card" menu's entries and what choosing one does (card_menu.h).
    CardChooser& card_chooser() const { return *chooser_; }
    // The card the panel is on, as a line names it.
    QString card_text() const;
    // What the Card menu has the form do when it moves the panel to another card: let
    // the card go (the poller ends) before the driver leaves it, and, once the new card
    // is there, look at its controls and follow it as at the start.
    void leave_card();
    void restart_on_card();

    // Master
    void TrackBar1OnChange(QObject* sender);
    void CheckBox1OnClick(QObject* sender); // also the four "Bal" boxes

    // Front, HPhone, Beep
    void TrackBar3OnChange(QObject* sender);
    void TrackBar4OnChange(QObject* sender);
    void CheckBox4OnClick(QObject* sender);
    void CheckBox3OnClick(QObject* sender);
    void TrackBar5OnChange(QObject* sender);
    void TrackBar6OnChange(QObject* sender);
    void CheckBox6OnClick(QObject* sender);
    void CheckBox5OnClick(QObject* sender);
    void TrackBar8OnChange(QObject* sender);
    void TrackBar9OnChange(QObject* sender);
    void CheckBox9OnClick(QObject* sender);
    void CheckBox8OnClick(QObject* sender);

    // Record
    void TrackBar2OnChange(QObject* sender);
    void TrackBar7OnChange(QObject* sender);
    void CheckBox7OnClick(QObject* sender);
    void CheckBox2OnClick(QObject* sender);
    void TrackBar10OnChange(QObject* sender);
    void RadioButtonMicOnClick(QObject* sender);   // both input-source buttons
    void RadioButtonLine1OnClick(QObject* sender); // both record-line buttons

    // Controls the card lacks (card_shape.cpp): looked at when the window opens, when
    // it moves to a card, before a profile's load, and by a refresh pass when the card's
    // shape (which controls it has) may have changed.
    void follow_card_shape();
    bool card_lacks(int32_t control_id) const;
    // While no card answers (card_menu.h), every control's tooltip says so, naming
    // `card` ("ALSA device 'hw:0'"; empty: no card at all), and how the Card menu leads
    // on; show_card_answers() gives them back what they say of the card.
    void show_no_card(const QString& card);
    void show_card_answers();

    // What a screen reader says (accessibility.cpp): every control's name, and each
    // slider's level in the card's own terms in its tooltip and accessible description,
    // following the slider, the record line chosen and the card's shape.
    void name_controls();
    void show_levels();

    // "File" menu
    void MenuItem2OnClick(QObject* sender); // Load profile
    void MenuItem3OnClick(QObject* sender); // Save parametrs
    void MenuItem7OnClick(QObject* sender); // Exit

  private:
    // The running poller; empty unless the driver reported exactly one card.
    std::unique_ptr<TThreadUpdate> UpdateThread;
    CardChooser* chooser_ = nullptr;

    // A widget and the controls it stands for, in the panel's order (card_shape.cpp):
    // it is greyed when the card lacks them all.
    struct WidgetControls {
        QWidget* widget;
        std::vector<int32_t> ids;
    };
    std::vector<WidgetControls> widget_controls_;
    std::vector<WidgetControls> controls_of_widgets() const;
    QString no_card_; // what every tooltip says while no card answers; empty while one does
    // What a widget's tooltip says but a level (card_shape.cpp), and every widget's.
    QString tip_of(const QWidget* widget) const;
    void show_tips();
    std::bitset<driver::kControlIdBound> absent_; // by control id, as the card last answered
    // The card's description of each control, as it last answered (what a level is told in).
    std::array<driver::ControlDescription, driver::kControlIdBound> described_;
    void show_level(QSlider* slider);
    void name_line_widgets();
    QString open_name_; // the dialogs' names, kept from one use to the next
    QString save_name_;

    template <class Sender, class Signal> void bind(Sender* sender, Signal signal, Handler handler);
    void bind_events();
    void write_rows_of(const QWidget* widget);
    void request_fonts();
    void frame_groups();
    QString ask_for_file(QFileDialog& dialog, QString& remembered);
};

// Where the design puts the window: the frame's lower-left corner, counted from the
// desktop's lower-left corner.
inline constexpr int kFrameLeft = 552;
inline constexpr int kFrameBottom = 403;

} // namespace tonewell::window
