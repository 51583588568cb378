// SPDX-License-Identifier: MIT
#pragma once
// Driving the modal dialogs a test opens. A modal exec runs its own event loop, so the test acts
// on the dialog from a timer: it looks for the dialog every 50 ms (a bounded number of times),
// acts on it, and closes what is left open, so that a failing check fails the test instead of
// hanging it.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace qztest {

// Runs fn on the modal dialog once it is up, then rejects it should fn have left it open.
// Nothing runs when no dialog comes up within the tries.
inline void whenDialog(QObject *context, const std::function<void(QDialog *)> &fn, int triesLeft = 200)
{
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (!dialog && triesLeft > 0) {
        QTimer::singleShot(50, context, [=] { whenDialog(context, fn, triesLeft - 1); });
        return;
    }
    if (!dialog)
        return;
    fn(dialog);
    if (dialog->isVisible())
        dialog->reject();
}

// Presses the button of that object name (BBtnOK, BBtnCancel) in the modal dialog once it is
// up; *pressed tells whether there was one to press. A dialog the press did not end is closed
// a moment later.
inline void pressInDialog(QObject *context, const QString &buttonName, bool *pressed, int triesLeft = 200)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal && triesLeft > 0) {
        QTimer::singleShot(50, context, [=] { pressInDialog(context, buttonName, pressed, triesLeft - 1); });
        return;
    }
    auto *button = modal ? modal->findChild<QAbstractButton *>(buttonName) : nullptr;
    *pressed = button && button->isVisible() && button->isEnabled();
    if (*pressed)
        QTest::mouseClick(button, Qt::LeftButton);
    QTimer::singleShot(500, context, [modal = QPointer<QWidget>(modal)] {
        if (auto *dialog = qobject_cast<QDialog *>(modal.data()); dialog && dialog->isVisible())
            dialog->reject();
    });
}

// Presses the button with that caption in the modal widget up now; false when there is none.
inline bool pressInModal(const QString &caption)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    for (QAbstractButton *b : modal->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->isEnabled() && b->text().remove(u'&') == caption) {
            QTest::mouseClick(b, Qt::LeftButton);
            return true;
        }
    return false;
}

// Runs fn on the modal widget (other than notThis) once it is up, from the event loop of a
// modal exec; fn closes it.
inline void whenModal(std::function<void(QWidget *)> fn, QWidget *notThis = nullptr)
{
    auto *timer = new QTimer;
    timer->setInterval(50);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, fn, notThis, tries] {
        QWidget *m = QApplication::activeModalWidget();
        if ((m && m != notThis) || ++*tries > 200) {
            timer->stop();
            timer->deleteLater();
            if (m && m != notThis)
                fn(m);
        }
    });
    timer->start();
}

} // namespace qztest
