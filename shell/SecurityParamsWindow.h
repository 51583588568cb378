// SPDX-License-Identifier: MIT
#pragma once
// 安全参数: each security parameter with its meaning, its value, its default and the values it may
// take. 修改 checks the value by the bounds the server answered before it is sent; a change
// made pending shows the value it waits for until another security administrator verifies it.
#include "AdminCommon.h"

#include <QStringList>

class SecurityParamsWindow : public AdminListWindow {
    Q_OBJECT
public:
    explicit SecurityParamsWindow(QWidget *parent = nullptr);

    struct Param {
        QString name, value, rule, meaning, defaultValue;
        QStringList choices; // empty: a whole number from minimum to maximum
        int minimum = 0, maximum = 0;
        bool set = false; // a value is stored (else the default holds)
    };
    // Why value may not be set (the server's own words); empty when it may.
    static QString valueProblem(const Param &param, const QString &value);
    // The allowed values as the list shows them.
    static QString allowedText(const Param &param);

    QPushButton *btnEdit() const { return m_btnEdit; }
    const QList<Param> &params() const { return m_params; }
    // The value a pending change waits for; empty when none.
    QString pendingValue(const QString &name) const;
    bool selectParam(const QString &name);

public Q_SLOTS:
    bool refresh() override;
    // Sets the current parameter after the check; false when refused (before or at the server).
    bool setValue(const QString &name, const QString &value);

protected:
    QString cellTip(int row, TColumnEh *column) const override;

private:
    void askValue();
    const Param *paramOf(const QString &name) const;
    const qzadmin::Change *pendingChange(const QString &name) const;

    QPushButton *m_btnEdit;
    QList<Param> m_params;
};
