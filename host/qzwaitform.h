// SPDX-License-Identifier: MIT
#pragma once
// The host's wait message: a small modeless window over the active window, painted at once
// (the caller usually blocks the event loop right after).
#include <QString>

// Shows the wait message, or replaces its text when it is already shown.
void ShowWaitForm(const QString &text);
void CloseWaitForm();
// Whether the wait message is shown, and its text (for tests and callers that stack messages).
bool WaitFormVisible();
QString WaitFormText();
