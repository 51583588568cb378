// SPDX-License-Identifier: MIT
#pragma once
// The host's message box: its flags as for the system message box, the pressed button, and a
// handler that tests replace.
#include <QString>
#include <cstdint>
#include <functional>

// Flags as for the system message box: buttons in the low nibble (0 OK, 1 OK/Cancel,
// 2 Abort/Retry/Ignore, 3 Yes/No/Cancel, 4 Yes/No, 5 Retry/Cancel), icon 16 error, 32 question,
// 48 warning, 64 information, default button 0x100 second, 0x200 third.
enum QzMsgBoxFlag : int {
    QZ_MB_OK = 0x0, QZ_MB_OKCANCEL = 0x1, QZ_MB_ABORTRETRYIGNORE = 0x2, QZ_MB_YESNOCANCEL = 0x3,
    QZ_MB_YESNO = 0x4, QZ_MB_RETRYCANCEL = 0x5,
    QZ_MB_ICONERROR = 0x10, QZ_MB_ICONQUESTION = 0x20, QZ_MB_ICONWARNING = 0x30, QZ_MB_ICONINFORMATION = 0x40,
    QZ_MB_DEFBUTTON2 = 0x100, QZ_MB_DEFBUTTON3 = 0x200,
};
// The pressed button.
enum QzMsgBoxResult : int {
    QZ_IDOK = 1, QZ_IDCANCEL = 2, QZ_IDABORT = 3, QZ_IDRETRY = 4, QZ_IDIGNORE = 5, QZ_IDYES = 6, QZ_IDNO = 7,
};

using QzMsgBoxHandler = std::function<int(const QString &text, const QString &caption, int flags)>;

// A modal message box over the active window; returns the pressed button (1 = OK, 2 = Cancel, ...).
// Escape or closing gives Cancel (or No) where the box has one, else OK.
int qzMsgBox(const QString &text, const QString &caption, int flags);
// Replaces the handler behind qzMsgBox (tests record and answer); an empty one restores the
// standard box. Returns the previous handler, never empty.
QzMsgBoxHandler setQzMsgBoxHandler(QzMsgBoxHandler handler);
// The standard box, for a handler that wants to pass a call on.
int qzDefaultMsgBox(const QString &text, const QString &caption, int flags);
