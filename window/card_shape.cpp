// Controls the card lacks.  A window control whose element the card does not have is
// shown disabled, with a tooltip naming what is missing, and the refresh pass leaves it
// alone.  Which elements the card has is looked at when the window opens, when it moves
// to a card and before a profile's load, and again by a refresh pass whenever the
// driver says the card's shape may have changed (a card that appears later, a file
// replaced by a card of another shape, a driver that cannot tell); states change only
// when the card's answer does.  While no card
// is open to look at, the window keeps what it last knew, and every control's tooltip
// says that the card does not answer.  A "Record" control says, while no record line is
// chosen, that one is to be chosen first.  A slider that says none of these has its
// level for a tooltip instead (accessibility.cpp), in the terms the card last described
// it in.

#include "driver/uniaud.h"
#include "window/panel_widgets.h"
#include "window/translations.h"

#include <QGroupBox>
#include <QLabel>
#include <QStringList>

#include <algorithm>

namespace tonewell::window {
namespace {

using profile::kPanelControls;
using State = driver::ControlDescription::State;

// The widgets that show each row: its own, and the button of its record line.
std::vector<std::vector<QWidget*>> row_widgets(const TForm1& f) {
    std::vector<std::vector<QWidget*>> shown(kPanelControls.size());
    for (std::size_t row = 0; row < kPanelControls.size(); ++row) {
        const PanelWidget& w = kPanelWidgets[row];
        shown[row].push_back(w.widget(f));
        if (w.line_in)
            shown[row].push_back(w.line_in(f));
        for (const PanelLine& line : kPanelLines)
            if (line.part == kPanelControls[row].part)
                shown[row].push_back(line.button(f));
    }
    return shown;
}

template <class Stands> std::vector<int32_t> ids_of_rows(Stands&& stands_for_row) {
    std::vector<int32_t> ids;
    for (std::size_t row = 0; row < kPanelControls.size(); ++row) {
        const int32_t id = kPanelControls[row].id;
        if (stands_for_row(row) && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return ids;
}

bool lacks_every(const TForm1& form, const std::vector<int32_t>& ids) {
    return std::all_of(ids.begin(), ids.end(), [&form](int32_t id) { return form.card_lacks(id); });
}

bool any_of(const std::vector<QWidget*>& widgets, auto&& test) {
    return std::any_of(widgets.begin(), widgets.end(), test);
}

QString missing_text(const std::vector<int32_t>& ids) {
    QStringList names;
    for (int32_t id : ids)
        names << control_label(id);
    return lacks_text(names);
}

// The terms a level is told in: whether the card has it, its range and its dB scale.
bool same_terms(const driver::ControlDescription& a, const driver::ControlDescription& b) {
    return a.state == b.state && a.min == b.min && a.max == b.max && a.step == b.step &&
           a.db == b.db;
}

} // namespace

// Which window controls stand for which rows, read from the panel's tables: a control
// is disabled when the card lacks every id it stands for.  A row's own widgets stand for
// it, a record line's button for the rows of its line, a lock for its pair's level; a
// frame stands for every row shown inside it, so its frame and caption go grey only when
// nothing in it is left, and a channel's "L"/"R" label for the rows shown beside it, its
// column.  The ids keep the rows' order, which the tooltip names them in.
std::vector<TForm1::WidgetControls> TForm1::controls_of_widgets() const {
    const auto shown = row_widgets(*this);
    std::vector<WidgetControls> out;
    auto add = [&out](QWidget* widget, std::vector<int32_t> ids) {
        if (!ids.empty())
            out.push_back({widget, std::move(ids)});
    };
    std::vector<QWidget*> done;
    for (const auto& widgets : shown)
        for (QWidget* w : widgets) {
            if (std::find(done.begin(), done.end(), w) != done.end())
                continue;
            done.push_back(w);
            add(w, ids_of_rows([&](std::size_t row) {
                    return any_of(shown[row], [w](QWidget* s) { return s == w; });
                }));
        }
    for (const PanelLock& lock : kPanelLocks)
        add(lock.lock(*this), ids_of_rows([&](std::size_t row) {
                const QWidget* w = kPanelWidgets[row].widget(*this);
                return w == lock.left(*this) || w == lock.right(*this);
            }));
    for (QGroupBox* frame : ClientArea->findChildren<QGroupBox*>())
        add(frame, ids_of_rows([&](std::size_t row) {
                return any_of(shown[row], [frame](QWidget* s) { return frame->isAncestorOf(s); });
            }));
    for (QLabel* label : ClientArea->findChildren<QLabel*>())
        add(label, ids_of_rows([&](std::size_t row) {
                return kPanelWidgets[row].widget(*this)->parentWidget() == label->parentWidget();
            }));
    return out;
}

bool TForm1::card_lacks(int32_t control_id) const {
    return control_id >= 0 && control_id < static_cast<int32_t>(absent_.size()) &&
           absent_.test(static_cast<std::size_t>(control_id));
}

void TForm1::follow_card_shape() {
    std::bitset<driver::kControlIdBound> absent = absent_;
    bool terms_changed = false;
    for (int32_t id : profile::kPanelIdList) {
        driver::ControlDescription d = driver::describe_control(id);
        if (d.state == State::Unknown)
            continue;
        const auto at = static_cast<std::size_t>(id);
        absent.set(at, d.state == State::Absent);
        if (!same_terms(d, described_[at])) {
            described_[at] = std::move(d);
            terms_changed = true;
        }
    }
    if (absent != absent_) {
        absent_ = absent;
        if (widget_controls_.empty())
            widget_controls_ = controls_of_widgets();
        for (const WidgetControls& s : widget_controls_) {
            const bool lacks_all = lacks_every(*this, s.ids);
            if (s.widget->isEnabledTo(s.widget->parentWidget()) == lacks_all)
                s.widget->setEnabled(!lacks_all);
        }
        show_tips();
    } else if (terms_changed) {
        show_levels();
    }
}

// The tooltip of a widget of the panel, but a level: while no card answers, that, on
// every control of the greyed panel; for a control the card lacks, what it lacks; for
// a "Record" control while no record line is chosen, that one is to be chosen first
// (until then it writes nothing); else nothing.
QString TForm1::tip_of(const QWidget* widget) const {
    if (!no_card_.isEmpty())
        return no_card_;
    for (const WidgetControls& s : widget_controls_)
        if (s.widget == widget && lacks_every(*this, s.ids))
            return missing_text(s.ids);
    if (!chosen_line(*this))
        for (std::size_t row = 0; row < kPanelControls.size(); ++row)
            if (of_a_line(kPanelControls[row].part) && kPanelWidgets[row].widget(*this) == widget)
                return tr("choose a line under Record Mixer first");
    return {};
}

void TForm1::show_tips() {
    if (widget_controls_.empty())
        widget_controls_ = controls_of_widgets();
    // The client area's own, for whatever in it has none.
    if (ClientArea->toolTip() != no_card_)
        ClientArea->setToolTip(no_card_);
    for (const WidgetControls& s : widget_controls_) {
        if (qobject_cast<QSlider*>(s.widget))
            continue; // show_level's
        const QString tip = tip_of(s.widget);
        if (s.widget->toolTip() != tip)
            s.widget->setToolTip(tip);
    }
    show_levels();
}

void TForm1::show_no_card(const QString& card) {
    QString tip = card.isEmpty() ? tr("No card answers; the Card menu chooses one")
                                 : tr("%1 does not answer; the Card menu chooses another card")
                                       .arg(card);
    tip[0] = tip[0].toUpper(); // "the simulated card ..."
    no_card_ = tip;
    show_tips();
}

void TForm1::show_card_answers() {
    no_card_.clear();
    show_tips();
}

} // namespace tonewell::window
