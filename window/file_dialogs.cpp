// The "File" menu's file dialogs: made when first needed, each starting at the name it
// gave last time, and their name field's completer kept from the window while they are
// down.  The commands they ask files for are in profile_commands.cpp.

#include "window/unit_mix.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QLineEdit>

namespace tonewell::window {
namespace {

// Guards a file dialog's completer list while the dialog is down and its name field has
// no completer: a list shown late (for a folder read after the dialog closed) is hidden
// at once, and no input reaches the completer, which would hand it to the field it no
// longer has.  Installed after the completer's own filter, so it runs first.
class DetachedListGuard final : public QObject {
  public:
    explicit DetachedListGuard(QCompleter* completer) : QObject(completer), completer_(completer) {
        completer->popup()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (completer_->widget())
            return false;
        switch (event->type()) {
        case QEvent::Show:
            completer_->popup()->hide();
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            return true;
        default:
            return false;
        }
    }

  private:
    QCompleter* completer_;
};

} // namespace

// Made on first use: a file dialog brings a file system model and its threads, which
// an open panel has no need of.
QFileDialog& TForm1::open_dialog() {
    if (!OpenDialog) {
        OpenDialog = new QFileDialog(this, tr("Open Tonewell Profile"));
        OpenDialog->setObjectName("OpenDialog");
        OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog->setFileMode(QFileDialog::ExistingFile);
        OpenDialog->setDefaultSuffix("twf");
    }
    return *OpenDialog;
}

QFileDialog& TForm1::save_dialog() {
    if (!SaveDialog) {
        SaveDialog = new QFileDialog(this, tr("Save Tonewell Parametrs"));
        SaveDialog->setObjectName("SaveDialog");
        SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog->setFileMode(QFileDialog::AnyFile);
        SaveDialog->setDefaultSuffix("twf");
    }
    return *SaveDialog;
}

// The dialog starts at the name it gave last time and keeps it when cancelled.
QString TForm1::ask_for_file(QFileDialog& dialog, QString& remembered) {
    // The name field completes only while the dialog is up: its list, shown late for a
    // folder read after the dialog closed, would sit over the window holding the keyboard.
    auto* field = dialog.findChild<QLineEdit*>("fileNameEdit");
    auto* completer = dialog.findChild<QCompleter*>();
    if (field && completer)
        field->setCompleter(completer);
    dialog.selectFile(remembered);
    const int answer = dialog.exec();
    if (field && completer) {
        completer->popup()->hide();
        field->setCompleter(nullptr);
        if (!completer->property("tonewell-guarded").toBool()) {
            new DetachedListGuard(completer);
            completer->setProperty("tonewell-guarded", true);
        }
    }
    if (answer != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    remembered = dialog.selectedFiles().constFirst();
    return remembered;
}

} // namespace tonewell::window
