// SPDX-License-Identifier: MIT
#include "qzwaitform.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Shows a message in one frameless window that all the functions here share through g_form.
// ShowWaitForm creates it on first use, sets the text, centres it and forces it to paint.
class WaitForm : public QFrame {
public:
    WaitForm() : QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setObjectName(QStringLiteral("qzWaitForm"));
        setFrameStyle(QFrame::Box | QFrame::Plain);
        // Keeps the keyboard focus in the window the user was working in.
        setAttribute(Qt::WA_ShowWithoutActivating);
        auto *lay = new QVBoxLayout(this);
        lay->setContentsMargins(24, 16, 24, 16);
        label = new QLabel(this);
        label->setAlignment(Qt::AlignCenter);
        lay->addWidget(label);
        setMinimumSize(260, 70);
    }
    QLabel *label;
};

// Turns null by itself if the window is deleted, and the next ShowWaitForm then makes a new one.
QPointer<WaitForm> g_form;

} // namespace

void ShowWaitForm(const QString &text)
{
    if (!g_form)
        g_form = new WaitForm;
    g_form->label->setText(text);
    g_form->adjustSize();
    const QWidget *over = QApplication::activeWindow();
    const QRect area = over ? over->frameGeometry()
                            : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect());
    // Subtracting the form's own centre gives its top left corner: area centre (500, 400) and a
    // 260 x 70 form give (371, 366).
    if (area.isValid())
        g_form->move(area.center() - g_form->rect().center());
    g_form->show();
    g_form->raise();
    g_form->repaint();
    // Paint now: the caller's work keeps the event loop away.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Hidden, not deleted: the next message reuses the window instead of making a new one.
void CloseWaitForm()
{
    if (g_form)
        g_form->hide();
}

bool WaitFormVisible() { return g_form && g_form->isVisible(); }

QString WaitFormText() { return WaitFormVisible() ? g_form->label->text() : QString(); }
