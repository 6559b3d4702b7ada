// The "File" menu's file dialogs as the shortcuts open them.

#include "tests/window/form_fixture.h"
#include "tests/window/modal_script.h"

#include <QFileDialog>

namespace tonewell::test {
namespace {

using FormLayout = FormTest;

// Each round lets a shortcut open a file dialog and inspects it from inside the script's callback.
TEST_F(FormLayout, FileDialogsProposeTwfWithoutAFilter) {
    struct Expected {
        Qt::Key key;
        const char* title;
        QFileDialog::AcceptMode mode;
    };
    for (const Expected& e :
         {Expected{Qt::Key_F3, "Open Tonewell Profile", QFileDialog::AcceptOpen},
          Expected{Qt::Key_F2, "Save Tonewell Parametrs", QFileDialog::AcceptSave}}) {
        SCOPED_TRACE(e.title);
        // The script must exist before the key goes out, because the dialog opens while keyClick
        // runs.
        ModalScript script({[&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), e.title);
            EXPECT_EQ(dialog->acceptMode(), e.mode);
            EXPECT_EQ(dialog->defaultSuffix(), "twf");
            // With no filter set, the list may read back empty or as Qt's own catch-all entry, so
            // both pass.
            EXPECT_TRUE(dialog->nameFilters().isEmpty() ||
                        dialog->nameFilters() == QStringList{QFileDialog::tr("All Files (*)")})
                << dialog->nameFilters().join(";").toStdString();
            QTest::keyClick(dialog, Qt::Key_Escape);
        }});
        // Window shortcuts fire only in the active window, and the previous round's dialog took
        // the activation away.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form->ClientArea, e.key);
    }
}

} // namespace
} // namespace tonewell::test
