// SPDX-License-Identifier: MIT
#pragma once
// The system parameters the programs read, each with the values it may take: the one list that
// `qzbm admin param` sets from and shows in its help. A parameter the code starts to read joins
// it here; anything else is refused, so a mistyped name is never stored as if it did something.
#include <QString>
#include <QStringList>
#include <QVector>

namespace qz {

struct SystemParameter {
    QString name;       // upper case, as stored
    QStringList values; // the values allowed; empty: a whole number from minimum to maximum
    int minimum = 0;
    int maximum = 0;
    QString rule;       // what it may be and what it does, as the refusal and the help say it
    QString defaultValue; // what holds while it is not set
    QString meaning;      // what it does, in a few words (the shell's 安全参数)
};

const QVector<SystemParameter> &systemParameters();

// The parameter of that name (any case, blanks around it ignored); null when there is none.
const SystemParameter *findSystemParameter(const QString &name);

// Why value (blanks around it ignored) may not be set for name, as a Chinese text; empty when
// it may.
QString systemParameterProblem(const QString &name, const QString &value);

} // namespace qz
