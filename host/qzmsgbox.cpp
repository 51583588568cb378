// SPDX-License-Identifier: MIT
#include "qzmsgbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QPushButton>
#include <QWidget>

namespace {

// Room a title bar takes beside its text: icon, minimise/close buttons and margins.
constexpr int kTitleBarReserve = 140;

QzMsgBoxHandler &currentHandler()
{
    static QzMsgBoxHandler handler = qzDefaultMsgBox;
    return handler;
}

struct ButtonSpec {
    int id;
    const char *text;
    QMessageBox::ButtonRole role;
};

QList<ButtonSpec> buttonsOf(int flags)
{
    const ButtonSpec ok{QZ_IDOK, "确定", QMessageBox::AcceptRole};
    const ButtonSpec cancel{QZ_IDCANCEL, "取消", QMessageBox::RejectRole};
    const ButtonSpec yes{QZ_IDYES, "是", QMessageBox::YesRole};
    const ButtonSpec no{QZ_IDNO, "否", QMessageBox::NoRole};
    const ButtonSpec abort{QZ_IDABORT, "中止", QMessageBox::RejectRole};
    const ButtonSpec retry{QZ_IDRETRY, "重试", QMessageBox::AcceptRole};
    const ButtonSpec ignore{QZ_IDIGNORE, "忽略", QMessageBox::AcceptRole};
    switch (flags & 0xF) {
    case QZ_MB_OKCANCEL: return {ok, cancel};
    case QZ_MB_ABORTRETRYIGNORE: return {abort, retry, ignore};
    case QZ_MB_YESNOCANCEL: return {yes, no, cancel};
    case QZ_MB_YESNO: return {yes, no};
    case QZ_MB_RETRYCANCEL: return {retry, cancel};
    default: return {ok};
    }
}

} // namespace

int qzDefaultMsgBox(const QString &text, const QString &caption, int flags)
{
    const QList<ButtonSpec> specs = buttonsOf(flags);
    int defaultIndex = (flags & 0xF00) >> 8;
    if (defaultIndex >= specs.size())
        defaultIndex = 0;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // No widgets in this process (a command-line tool): say it and take the default.
        qWarning("%s: %s", qPrintable(caption), qPrintable(text));
        return specs[defaultIndex].id;
    }

    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(caption);
    box.setText(text);
    box.setWindowModality(Qt::ApplicationModal);
    switch (flags & 0xF0) {
    case QZ_MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case QZ_MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case QZ_MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case QZ_MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }

    QList<QPushButton *> buttons;
    for (const ButtonSpec &spec : specs)
        buttons << box.addButton(QString::fromUtf8(spec.text), spec.role);
    box.setDefaultButton(buttons[defaultIndex]);
    // The box is only as wide as its text; a window manager then cuts a longer title. Make room
    // for the whole title beside the title bar's buttons.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        const int titleWidth = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(caption)
                             + kTitleBarReserve;
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }

    // Escape answers Cancel (or No for Yes/No); a box with OK alone answers OK.
    int escapeIndex = 0;
    for (int i = 0; i < specs.size(); ++i)
        if (specs[i].id == QZ_IDCANCEL || (specs[i].id == QZ_IDNO && (flags & 0xF) == QZ_MB_YESNO))
            escapeIndex = i;
    if ((flags & 0xF) == QZ_MB_ABORTRETRYIGNORE)
        escapeIndex = 0;
    box.setEscapeButton(buttons[escapeIndex]);

    box.exec();
    const int pressed = buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton()));
    return specs[pressed >= 0 ? pressed : escapeIndex].id;
}

int qzMsgBox(const QString &text, const QString &caption, int flags)
{
    // A copy, so that a handler may replace itself while it runs.
    const QzMsgBoxHandler handler = currentHandler();
    return handler(text, caption, flags);
}

QzMsgBoxHandler setQzMsgBoxHandler(QzMsgBoxHandler handler)
{
    QzMsgBoxHandler previous = currentHandler();
    currentHandler() = handler ? std::move(handler) : QzMsgBoxHandler(qzDefaultMsgBox);
    return previous;
}
