// SPDX-License-Identifier: MIT
#pragma once
// A window message sent to a module window (e.g. the set-book message to the settings
// window), carried as a QEvent: message, WParam, LParam and the result the receiver leaves.
#include "QzWorkflow.h"

#include <QEvent>
#include <cstdint>

class QzWindowMessage : public QEvent {
public:
    // A fixed type rather than a registered one: host and module are separate binaries, and a
    // type registered in each of them would not match. Numbered after the set-book message.
    static constexpr QEvent::Type eventType()
    {
        return static_cast<QEvent::Type>(QEvent::User + qz::workflow::SetBookMessage);
    }
    QzWindowMessage(uint32_t msg, intptr_t wParam, intptr_t lParam)
        : QEvent(eventType()), Msg(msg), WParam(wParam), LParam(lParam) {}
    uint32_t Msg;
    intptr_t WParam;
    intptr_t LParam;
    intptr_t Result = 0;
};
