#pragma once

// Answers the modal windows that an action opens (file dialogs, message boxes), one step
// per window in the order they appear, from inside their own event loops.  A modal
// window beyond the script fails the test and is closed, so a test never hangs on one.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tonewell::test {

class ModalScript {
  public:
    using Step = std::function<void(QWidget* modal)>;

    explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start(5);
    }
    ~ModalScript() {
        timer_.stop();
        EXPECT_EQ(next_, steps_.size()) << "modal windows answered";
    }
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // Window titles of the modal windows met, in order.
    const std::vector<std::string>& titles() const { return titles_; }

    // Steps

    // A name entered in a file dialog's name field, then Return.
    static Step enter_file(const QString& name) {
        return [name](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr) << "not a file dialog";
            auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(field, nullptr);
            field->setText(name);
            QTest::keyClick(field, Qt::Key_Return);
        };
    }
    // What a file dialog's name field shows on opening, then Escape.
    static Step note_name_and_cancel(QString* shown) {
        return [shown](QWidget* modal) {
            if (auto* field = modal->findChild<QLineEdit*>("fileNameEdit"))
                *shown = field->text();
            QTest::keyClick(modal, Qt::Key_Escape);
        };
    }
    static Step cancel() {
        return [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); };
    }
    // A message box's text noted, then its button pressed.
    static Step note_message(QString* text, QMessageBox::StandardButton button = QMessageBox::Ok) {
        return [text, button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr) << "not a message box";
            *text = box->text();
            QTest::mouseClick(box->button(button), Qt::LeftButton);
        };
    }
    static Step press(QMessageBox::StandardButton button) {
        return [button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr) << "not a message box";
            QTest::mouseClick(box->button(button), Qt::LeftButton);
        };
    }
    // Anything to run while the modal window is up, before another step closes it.
    static Step then(std::function<void(QWidget*)> during, Step closing) {
        return [during, closing](QWidget* modal) {
            during(modal);
            closing(modal);
        };
    }

  private:
    // The step runs from a posted call, not from the timer, so that the modal windows it
    // opens in turn are seen by the timer too.
    void look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || busy_)
            return;
        for (const QPointer<QWidget>& seen : seen_)
            if (seen == modal)
                return;
        seen_.emplace_back(modal);
        // A dialog used again later is a new window to answer.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection =
                QObject::connect(dialog, &QDialog::finished, &timer_, [this, dialog, connection] {
                    std::erase_if(seen_,
                                  [dialog](const QPointer<QWidget>& w) { return w == dialog; });
                    QObject::disconnect(*connection);
                });
        }
        titles_.push_back(modal->windowTitle().toStdString());
        busy_ = true;
        QPointer<QWidget> target(modal);
        QMetaObject::invokeMethod(
            &timer_,
            [this, target] {
                busy_ = false;
                if (!target)
                    return;
                if (next_ < steps_.size()) {
                    steps_[next_++](target);
                } else {
                    ADD_FAILURE() << "unexpected modal window: "
                                  << target->windowTitle().toStdString();
                    target->close();
                }
            },
            Qt::QueuedConnection);
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::vector<QPointer<QWidget>> seen_;
    std::vector<std::string> titles_;
    bool busy_ = false;
    QTimer timer_;
};

} // namespace tonewell::test
