// SPDX-License-Identifier: MIT
#pragma once
// Shared pieces of the PostgreSQL and concurrency tests: parameter texts, a fixture database
// and worker threads that each hold their own BusinessServer and are released together.
#include "BusinessServer.h"
#include "IdentityFixture.h"
#include "QzWorkflow.h"
#include "TestDatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <atomic>
#include <barrier>
#include <functional>
#include <thread>
#include <vector>

namespace qztest {

namespace msg = qz::workflow::text;

// Fixture users: two makers (maintain + delete) and two checkers (verify).
enum { Maker = 10, Checker = 11, Maker2 = 13, Checker2 = 16 };

inline QString addParam(int book, const QString &jjdm, const QString &jgid, int ywlx, int days = 5)
{
    return QStringLiteral("<param ItemID=\"0\" FundID=\"%1\" Verify=\"1\" JJDM=\"%2\" JGID=\"%3\" YWLX=\"%4\" "
                          "DYJJ=\"\" JZTS=\"%5\" vc_jzrqlx=\"1\"/>")
        .arg(book)
        .arg(jjdm, jgid)
        .arg(ywlx)
        .arg(days);
}

// The changing calls carry the version of the key their caller loaded.
inline QString saveParam(int book, int bh, int xgbz, int days, int version)
{
    return QStringLiteral("<param ItemID=\"%1\" FundID=\"%2\" Verify=\"1\" XGBZ=\"%3\" DYJJ=\"\" JZTS=\"%4\" "
                          "vc_jzrqlx=\"1\" Version=\"%5\"/>")
        .arg(bh)
        .arg(book)
        .arg(xgbz)
        .arg(days)
        .arg(version);
}

inline QString batchVerifyParam(int book, int bh, int state, int version)
{
    return QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" state=\"%3\" Version=\"%4\"/>")
        .arg(book)
        .arg(bh)
        .arg(state)
        .arg(version);
}

inline QString itemsParam(int book, int bh, int version)
{
    return QStringLiteral("<Param Verify=\"1\"><Item FundID=\"%1\" ItemID=\"%2\" Version=\"%3\"/></Param>")
        .arg(book)
        .arg(bh)
        .arg(version);
}

// The n-th distinct (fund, agent, business type) of account set 1 of the fixture.
struct Identity {
    QString fund;
    QString agent;
    int type;
};

inline Identity identity(int n)
{
    static const int types[] = {1, 2, 3, 4, 10};
    const int agent = (n / 4) % 10;
    return {QStringLiteral("F%1").arg(1 + n % 4), agent == 0 ? qz::workflow::GeneralAgent : QStringLiteral("A%1").arg(agent),
            types[(n / 40) % 5]};
}

// Books, funds, agents and users of the fixture, workflow on (setting 1).
inline bool fillFixture(qz::BusinessServer &s, QString *e)
{
    bool ok = qztest::withoutSecondFactor(s, e) && s.addBook(1, QStringLiteral("甲账套"), 1, e);
    for (int f = 1; ok && f <= 4; ++f)
        ok = s.addFund(1, QStringLiteral("F%1").arg(f), QStringLiteral("分级%1").arg(f), e);
    for (int a = 1; ok && a <= 9; ++a)
        ok = s.addAgent(QStringLiteral("A%1").arg(a), QStringLiteral("代销%1").arg(a), e);
    using namespace qz::workflow;
    const int maker = RightMaintain | RightDelete, checker = RightVerify;
    const QList<QPair<int, int>> users = {{Maker, maker}, {Checker, checker}, {Maker2, maker}, {Checker2, checker}};
    for (const auto &u : users) {
        ok = ok && qztest::addReadyUser(s, u.first, QStringLiteral("用户%1").arg(u.first), qztest::userPassword(), e)
            && s.grantBook(u.first, 1, u.second, e) && s.grantForm(u.first, u.second, e);
    }
    return ok && s.setParam(qz::workflow::WorkflowParam, QString::number(qz::workflow::WorkflowOn), e);
}

struct Outcome {
    int rc = 0;
    QString error;
};

// Worker threads, each with its own BusinessServer (its own connection) on one database.
// race() hands each worker a task and releases them all at once.
class Racers {
public:
    using Task = std::function<Outcome(qz::BusinessServer &)>;

    Racers(const QString &address, int count) : m_start(count + 1), m_end(count + 1), m_tasks(count), m_out(count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, i, address] { work(i, address); });
    }
    ~Racers()
    {
        m_stop = true;
        m_start.arrive_and_wait();
        for (auto &t : m_threads)
            t.join();
    }

    int size() const { return int(m_tasks.size()); }

    std::vector<Outcome> race(const std::vector<Task> &tasks)
    {
        m_tasks = tasks;
        m_start.arrive_and_wait();
        m_end.arrive_and_wait();
        return m_out;
    }

    static Task call(int user, const QString &method, const QString &param)
    {
        return [=](qz::BusinessServer &s) {
            Outcome o;
            o.rc = s.call(user, method, param, nullptr, &o.error);
            return o;
        };
    }

private:
    void work(int i, const QString &address)
    {
        qz::BusinessServer server(address);
        QString openError;
        if (!server.open(&openError) && openError.isEmpty())
            openError = QStringLiteral("open failed");
        for (;;) {
            m_start.arrive_and_wait();
            if (m_stop)
                return;
            if (server.isOpen())
                m_out[size_t(i)] = m_tasks[size_t(i)](server);
            else
                m_out[size_t(i)] = Outcome{-100, openError};
            m_end.arrive_and_wait();
        }
    }

    std::barrier<> m_start;
    std::barrier<> m_end;
    std::atomic<bool> m_stop{false};
    std::vector<Task> m_tasks;
    std::vector<Outcome> m_out;
    std::vector<std::thread> m_threads;
};

} // namespace qztest
