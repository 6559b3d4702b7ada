// The window's table of the panel's rows: each row's widget is of its row's kind, and
// the refresh pass as it runs today is the one the tables give (its reads in kPassRows'
// order, each shown in its row's widget), so that the pass can be read from them.

#include "tests/window/form_fixture.h"
#include "window/panel_widgets.h"
#include "window/refresh_pass.h"

#include <QRadioButton>

#include <set>
#include <string>
#include <vector>

namespace tonewell::test {
namespace {

using driver::ControlRole;
using profile::kPanelControls;
using profile::kPassRows;
using tonewell::window::kPanelLines;
using tonewell::window::kPanelLocks;
using tonewell::window::kPanelWidgets;
using tonewell::window::refresh_from_mixer;
using tonewell::window::shown_value;
using Calls = std::vector<std::string>;

class PanelWidgets : public FormTest {
  protected:
    void SetUp() override {
        keep_hidden();
        FormTest::SetUp();
    }
};

TEST_F(PanelWidgets, EachRowsWidgetIsOfItsKindAndOnTheForm) {
    for (std::size_t row = 0; row < kPanelControls.size(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const auto& w = kPanelWidgets[row];
        QWidget* widget = w.widget(*form);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(form->ClientArea->isAncestorOf(widget));
        EXPECT_NE(w.handler, nullptr);
        switch (kPanelControls[row].role) {
        case ControlRole::Level:
            EXPECT_NE(qobject_cast<QSlider*>(widget), nullptr);
            EXPECT_EQ(w.line_in, nullptr);
            break;
        case ControlRole::Switch:
            EXPECT_NE(qobject_cast<QCheckBox*>(widget), nullptr);
            EXPECT_EQ(w.line_in, nullptr);
            break;
        case ControlRole::Selector:
            EXPECT_NE(qobject_cast<QRadioButton*>(widget), nullptr);
            ASSERT_NE(w.line_in, nullptr);
            EXPECT_NE(qobject_cast<QRadioButton*>(w.line_in(*form)), nullptr);
            break;
        }
    }
    for (const auto& lock : kPanelLocks) {
        EXPECT_NE(qobject_cast<QCheckBox*>(lock.lock(*form)), nullptr);
        EXPECT_NE(qobject_cast<QSlider*>(lock.left(*form)), nullptr);
        EXPECT_NE(qobject_cast<QSlider*>(lock.right(*form)), nullptr);
    }
    for (const auto& line : kPanelLines)
        EXPECT_NE(qobject_cast<QRadioButton*>(line.button(*form)), nullptr);
    // Rows that share a widget call it by one name.
    for (const auto& a : kPanelWidgets)
        for (const auto& b : kPanelWidgets)
            if (a.widget(*form) == b.widget(*form)) {
                EXPECT_STREQ(a.name, b.name);
            }
}

// Every row the pass reads, moved on the card alone: the pass reads the rows in
// kPassRows' order and shows the moved one in its row's widget, and nothing else moves.
TEST_F(PanelWidgets, ThePassIsTheOneTheTablesGive) {
    Calls reads;
    for (std::size_t row : kPassRows) {
        const auto& c = kPanelControls[row];
        reads.push_back("get " + std::to_string(c.id) + " " + std::to_string(c.channel));
    }
    for (std::size_t moved : kPassRows) {
        SCOPED_TRACE("row " + std::to_string(moved));
        open_form();
        std::vector<int32_t> before;
        for (std::size_t row : kPassRows) {
            const auto& c = kPanelControls[row];
            driver->set_value(c.id, c.channel, shown_value(*form, row));
            before.push_back(shown_value(*form, row));
        }
        const auto& m = kPanelControls[moved];
        const int32_t was = shown_value(*form, moved);
        const int32_t now = m.role == ControlRole::Level ? (was == 5 ? 6 : 5) : 1 - was;
        driver->set_value(m.id, m.channel, now);
        refresh_from_mixer(*form);

        Calls got;
        for (const std::string& call : driver->calls())
            if (call.starts_with("get "))
                got.push_back(call.substr(0, call.find(" ->")));
        EXPECT_EQ(got, reads);
        for (std::size_t i = 0; i < kPassRows.size(); ++i)
            EXPECT_EQ(shown_value(*form, kPassRows[i]), kPassRows[i] == moved ? now : before[i])
                << "pass row " << kPassRows[i];
    }
}

} // namespace
} // namespace tonewell::test
