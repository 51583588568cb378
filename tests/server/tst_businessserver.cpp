// SPDX-License-Identifier: MIT
// The business methods against a real SQLite file, or against PostgreSQL when the environment
// names a test cluster (see TestDatabase.h); with QZ_TEST_VIA_SERVER=1 every business-method
// call goes through a qzserverd on that database (see ServerCalls.h).
#include "BusinessServer.h"
#include "IdentityFixture.h"
#include "PasswordHash.h"
#include "QzWorkflow.h"
#include "Recordset.h"
#include "RowsetXml.h"
#include "ServerCalls.h"
#include "ServerSchema.h"
#include "SqlDialect.h"
#include "TestDatabase.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <latch>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#endif

using qz::BusinessServer;

namespace {

using namespace qz::workflow;
namespace msg = qz::workflow::text;

// The fixture users' password, and a second one the rules accept.
const QString kPw = qztest::userPassword();
const QString kNeu = QStringLiteral("Neu-2024-test");

// Fixture users.
enum { Maker = 10, Checker = 11, Boss = 12, MaintainOnly = 14, Nobody = 15 };
// Fixture keys on account set 1: verified, pending creation, pending modification,
// pending deletion, pending creation by Boss.
enum { KeyV = 1, KeyP = 2, KeyM = 3, KeyD = 4, KeyQ = 5 };
// A void row, put in by a test that needs one (past the numbers the fixture's adds take).
enum { KeyVoid = 50 };

QString esc(const QString &v)
{
    QString s = v;
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    s.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return s;
}

QString addParam(int book, const QString &jjdm, const QString &jgid, int ywlx, const QString &days = QStringLiteral("5"),
                 const QString &type = QStringLiteral("1"), const QString &dyjj = QString(), int verify = 1)
{
    return QStringLiteral("<param ItemID=\"0\" FundID=\"%1\" Verify=\"%2\" JJDM=\"%3\" JGID=\"%4\" YWLX=\"%5\" "
                          "DYJJ=\"%6\" JZTS=\"%7\" vc_jzrqlx=\"%8\"/>")
        .arg(book)
        .arg(verify)
        .arg(esc(jjdm), esc(jgid))
        .arg(ywlx)
        .arg(esc(dyjj), esc(days), esc(type));
}

// Edit and one-record verify share their shape.
QString saveParam(int book, int bh, int xgbz, const QString &days, const QString &dyjj = QString(),
                  const QString &type = QStringLiteral("1"), int verify = 1)
{
    return QStringLiteral("<param ItemID=\"%1\" FundID=\"%2\" Verify=\"%3\" XGBZ=\"%4\" DYJJ=\"%5\" JZTS=\"%6\" "
                          "vc_jzrqlx=\"%7\"/>")
        .arg(bh)
        .arg(book)
        .arg(verify)
        .arg(xgbz)
        .arg(esc(dyjj), esc(days), esc(type));
}

QString batchParam(int book, int bh, int state)
{
    return QStringLiteral("<Param FundID=\"%1\"  ItemID=\"%2\" state=\"%3\"/>").arg(book).arg(bh).arg(state);
}

QString itemsParam(int verify, const QList<QPair<int, int>> &items)
{
    QString s = QStringLiteral("<Param Verify=\"%1\">").arg(verify);
    for (const auto &it : items)
        s += QStringLiteral("<Item FundID=\"%1\"  ItemID=\"%2\"/>").arg(it.first).arg(it.second);
    return s + QStringLiteral("</Param>");
}

QString itemParam(int book, int bh, int verify, const QString &action = QString())
{
    QString s = QStringLiteral("<Params FundID=\"%1\" ItemID=\"%2\" Verify=\"%3\"").arg(book).arg(bh).arg(verify);
    if (!action.isEmpty())
        s += QStringLiteral(" Action=\"%1\"").arg(action);
    return s + QStringLiteral("/>");
}

QString listParam(const QString &books, int verify = 1)
{
    return QStringLiteral("<param FundID=\"%1\" Verify=\"%2\"/>").arg(books).arg(verify);
}

struct Answer {
    int rc = 0;
    QString error;
    QString xml;
    RecordsetPtr rs;

    int count() const { return rs ? rs->recordCount() : 0; }
    QVariant at(int row, const char *column) const
    {
        return rs->valueAt(row, rs->fieldIndex(QString::fromLatin1(column)));
    }
    // Visible rows of one key, in the order received.
    QList<int> rowsOf(int book, int bh) const
    {
        QList<int> out;
        for (int r = 0; r < count(); ++r)
            if (at(r, "L_ZTBH").toInt() == book && at(r, "L_BH").toInt() == bh)
                out << r;
        return out;
    }
};


// A send-back as the checker's dialog sends it (the version appended by call()); line breaks
// in the reason as character references, as an XML writer puts them in an attribute.
QString rejectParam(int book, int bh, int state, const QString &reason, int verify = 1)
{
    return QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" state=\"%3\" Reason=\"%4\" Verify=\"%5\"/>")
        .arg(book)
        .arg(bh)
        .arg(state)
        .arg(esc(reason).replace(QLatin1Char('\n'), QLatin1String("&#10;")))
        .arg(verify);
}

QString historyParam(int book, int bh)
{
    return QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\"/>").arg(book).arg(bh);
}

QString periodParam(const QString &books, const QString &from, const QString &to, int user = 0)
{
    QString s = QStringLiteral("<Param FundID=\"%1\"").arg(books);
    if (!from.isEmpty())
        s += QStringLiteral(" From=\"%1\"").arg(from);
    if (!to.isEmpty())
        s += QStringLiteral(" To=\"%1\"").arg(to);
    if (user)
        s += QStringLiteral(" User=\"%1\"").arg(user);
    return s + QStringLiteral("/>");
}

QString idParam(int id)
{
    return QStringLiteral("<Param ID=\"%1\"/>").arg(id);
}

// Columns the clients read, in their order.
const QStringList kSettingColumns = {"L_ZTBH", "L_BH",      "vc_jjdm", "fjjjmc", "VC_JGID", "VC_JGNAME", "L_YWLX",
                                     "VC_DYJJ", "L_JZTS",   "vc_jzrqlx", "state", "VC_LLR",  "VC_FHR",    "L_VERSION"};
const QStringList kHistoryColumns = {"L_ID",    "D_TIME",    "VC_OP",  "L_USER",  "VC_USERNAME", "L_ZTBH", "L_BH",
                                     "L_STATE_BEFORE", "L_STATE_AFTER", "vc_jjdm", "VC_JGID", "VC_JGNAME", "L_YWLX",
                                     "VC_DYJJ", "L_JZTS",    "vc_jzrqlx", "VC_LLR", "VC_FHR",   "VC_REASON"};

// Values of one row joined with "|", "<null>" for a null.
QString cells(const Answer &a, int row, std::initializer_list<const char *> columns)
{
    QStringList out;
    for (const char *c : columns) {
        const QVariant v = a.at(row, c);
        out << (v.isNull() ? QStringLiteral("<null>") : v.toString());
    }
    return out.join(QLatin1Char('|'));
}


// One <Row> of TAJZSZ_Import: set, fund, agent, type, corresponding fund, days, date type, and
// for a modification its number and version.
struct ImportSpec {
    QString book, jjdm, jgid, type, dyjj, days, dateType;
    int itemId = 0;
    int version = 0;
};

QString importParam(const QList<ImportSpec> &rows, bool dryRun, int verify = 1,
                    const QString &source = QStringLiteral("import"), const QString &name = QStringLiteral("设置.xlsx"))
{
    QString s = QStringLiteral("<param Verify=\"%1\" DryRun=\"%2\" Source=\"%3\" Name=\"%4\">")
                    .arg(verify)
                    .arg(dryRun ? 1 : 0)
                    .arg(esc(source), esc(name));
    for (int i = 0; i < rows.size(); ++i) {
        const ImportSpec &r = rows[i];
        s += QStringLiteral("<Row Line=\"%1\" FundID=\"%2\" JJDM=\"%3\" JGID=\"%4\" YWLX=\"%5\" DYJJ=\"%6\" "
                            "JZTS=\"%7\" vc_jzrqlx=\"%8\"")
                 .arg(i + 3)
                 .arg(esc(r.book), esc(r.jjdm), esc(r.jgid), esc(r.type), esc(r.dyjj), esc(r.days), esc(r.dateType));
        if (r.itemId)
            s += QStringLiteral(" ItemID=\"%1\" Version=\"%2\"").arg(r.itemId).arg(r.version);
        s += QStringLiteral("/>");
    }
    return s + QStringLiteral("</param>");
}
} // namespace

Q_DECLARE_METATYPE(ImportSpec)

// ---- pieces of the robustness tests ------------------------------------------------------
namespace {

const QString kTooMany = msg::TooManyBooks.arg(1000);
const QString kPasswordInAddress = QStringLiteral("数据库地址中不能包含密码");

// "from,from+1,...,to".
QString numberRun(int from, int to)
{
    QStringList parts;
    for (int i = from; i <= to; ++i)
        parts << QString::number(i);
    return parts.join(QLatin1Char(','));
}

// Makes a file or folder unwritable for this process while it lives: its write bits taken away,
// or for root, whom modes do not stop, the file system's immutable flag. done() is false where
// neither works.
class Unwritable {
public:
    explicit Unwritable(const QString &path) : m_path(QFile::encodeName(path))
    {
        if (::geteuid() != 0) {
            struct stat st {};
            if (::stat(m_path.constData(), &st) == 0 && ::chmod(m_path.constData(), st.st_mode & 07555) == 0) {
                m_mode = st.st_mode & 07777;
                m_done = true;
            }
            return;
        }
#ifdef Q_OS_LINUX
        m_done = setImmutable(true);
#endif
    }
    ~Unwritable()
    {
        if (!m_done)
            return;
        if (m_mode >= 0)
            ::chmod(m_path.constData(), mode_t(m_mode));
#ifdef Q_OS_LINUX
        else
            setImmutable(false);
#endif
    }
    bool done() const { return m_done; }

private:
#ifdef Q_OS_LINUX
    bool setImmutable(bool on) const
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
#endif
    QByteArray m_path;
    int m_mode = -1;
    bool m_done = false;
};

// A small file system of its own on folder (a tmpfs, for root only), unmounted when it goes.
class SmallDisk {
public:
    SmallDisk(const QString &folder, int kib) : m_folder(QFile::encodeName(folder))
    {
#ifdef Q_OS_LINUX
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0700";
        m_mounted = ::geteuid() == 0 && QDir().mkpath(folder)
            && ::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
#else
        Q_UNUSED(kib);
#endif
    }
    ~SmallDisk()
    {
#ifdef Q_OS_LINUX
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
#endif
    }
    bool mounted() const { return m_mounted; }

    // Takes every block left with one file; true when the disk ended up full.
    bool fill()
    {
        const QByteArray filler = m_folder + "/filler";
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        int err = 0;
        while (err == 0)
            if (::write(fd, block.constData(), size_t(block.size())) < 0)
                err = errno;
        ::close(fd);
        return err == ENOSPC;
    }
    void release() { ::unlink((m_folder + "/filler").constData()); }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

// The connection a BusinessServer opened, found as the one name added while it opened.
QString connectionAdded(const QStringList &before)
{
    for (const QString &name : QSqlDatabase::connectionNames())
        if (!before.contains(name))
            return name;
    return QString();
}

} // namespace

class TestBusinessServer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<qztest::TestDatabases> m_dbs;
    QString m_path;
    int m_serial = 0;
    std::unique_ptr<BusinessServer> m_server;
    std::unique_ptr<qztest::MethodCalls> m_calls;

    // The version a key has now, as a client that has just loaded it would send.
    int versionOf(int book, int bh)
    {
        QSqlQuery q(probe());
        q.prepare(QStringLiteral("SELECT MAX(l_version) FROM tajzsz WHERE l_ztbh = ? AND l_bh = ?"));
        q.addBindValue(book);
        q.addBindValue(bh);
        if (!q.exec() || !q.next())
            return 0;
        return q.value(0).toInt();
    }

    // Appends to every element naming a key (FundID and ItemID) the key's version now, unless
    // the parameter already carries versions: the calls of a client with a fresh view.
    QString withVersions(const QString &param)
    {
        if (param.contains(QLatin1String("Version=")))
            return param;
        static const QRegularExpression element(QStringLiteral("<(\\w+)([^<>]*?)(/?)>"));
        static const QRegularExpression fund(QStringLiteral("FundID=[\"'](\\d+)[\"']"));
        static const QRegularExpression item(QStringLiteral("ItemID=[\"'](\\d+)[\"']"));
        QString out;
        qsizetype last = 0;
        for (auto it = element.globalMatch(param); it.hasNext();) {
            const auto m = it.next();
            const auto f = fund.match(m.captured(2));
            const auto i = item.match(m.captured(2));
            out += param.mid(last, m.capturedStart(0) - last);
            out += QLatin1Char('<') + m.captured(1) + m.captured(2);
            if (f.hasMatch() && i.hasMatch())
                out += QStringLiteral(" Version=\"%1\"").arg(versionOf(f.captured(1).toInt(), i.captured(1).toInt()));
            out += m.captured(3) + QLatin1Char('>');
            last = m.capturedEnd(0);
        }
        return out + param.mid(last);
    }

    // A call as a client with a fresh view sends it: changing calls carry the keys' versions.
    Answer call(int user, const QString &method, const QString &param)
    {
        static const QStringList changing = {QStringLiteral("TAJZSZ_Edit"), QStringLiteral("TAJZSZ_Verify"),
                                             QStringLiteral("TAJZSZ_Del"), QStringLiteral("TAJZSZ_Undo"),
                                             QStringLiteral("TAJZSZ_Reject")};
        return callAsSent(user, method, changing.contains(method) ? withVersions(param) : param);
    }

    Answer callAsSent(int user, const QString &method, const QString &param)
    {
        Answer a;
        a.rc = m_calls->call(user, method, param, &a.xml, &a.error);
        if (a.rc >= 0 && !a.xml.isEmpty()) {
            QString problem;
            a.rs = ReadRowsetXml(a.xml, &problem);
            if (!a.rs)
                qWarning() << "unreadable result" << problem;
        }
        return a;
    }

    void setWorkflow(int value)
    {
        QString e;
        QVERIFY2(m_server->setParam(WorkflowParam, QString::number(value), &e), qPrintable(e));
    }

    // A second connection that looks at the tables directly.
    QSqlDatabase probe()
    {
        const QString name = QStringLiteral("probe-%1").arg(m_serial);
        if (QSqlDatabase::contains(name))
            return QSqlDatabase::database(name);
        QString e;
        if (!qztest::TestDatabases::openConnection(name, m_path, &e))
            qWarning() << "probe" << e;
        return QSqlDatabase::database(name, false);
    }

    QStringList snapshot()
    {
        QStringList out;
        QSqlQuery q(probe());
        q.exec(QStringLiteral("SELECT l_ztbh, l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, vc_dyjj, l_jzts, vc_jzrqlx, "
                              "state, vc_llr, vc_fhr, l_version FROM tajzsz ORDER BY l_ztbh, l_bh, l_pending"));
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < 13; ++i)
                cells << (q.isNull(i) ? QStringLiteral("<null>") : q.value(i).toString());
            out << cells.join(QLatin1Char('|'));
        }
        QSqlQuery h(probe());
        h.exec(QStringLiteral("SELECT COUNT(*) FROM tajzsz_history"));
        h.next();
        out << QStringLiteral("history=%1").arg(h.value(0).toInt());
        return out;
    }

    // The database clock now, as the server stamps its rows.
    QString databaseNow()
    {
        QString e;
        const auto dialect = qz::SqlDialect::forDatabase(m_path, &e);
        QSqlQuery q(probe());
        if (!dialect || !q.exec(dialect->currentTimeQuery()) || !q.next())
            return QString();
        return q.value(0).toString();
    }

    // The rows of a key as state|days|modifier|verifier, the verified one first.
    QStringList keyRows(int book, int bh)
    {
        QSqlQuery q(probe());
        q.prepare(QStringLiteral("SELECT state, l_jzts, vc_llr, vc_fhr FROM tajzsz WHERE l_ztbh = ? AND l_bh = ? "
                                 "ORDER BY l_pending"));
        q.addBindValue(book);
        q.addBindValue(bh);
        q.exec();
        QStringList out;
        while (q.next())
            out << QStringLiteral("%1|%2|%3|%4").arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                                     q.value(3).toString());
        return out;
    }

    // The newest history row: operation, user, number, states before and after, reason, maker, time.
    QStringList lastHistoryRow()
    {
        QSqlQuery q(probe());
        q.exec(QStringLiteral("SELECT vc_op, l_user, l_bh, l_state_before, l_state_after, vc_reason, vc_maker, d_time "
                              "FROM tajzsz_history ORDER BY l_id DESC"));
        QStringList out;
        if (q.next())
            for (int i = 0; i < 8; ++i)
                out << (q.isNull(i) ? QStringLiteral("<null>") : q.value(i).toString());
        return out;
    }

    int firstHistoryId()
    {
        QSqlQuery q(probe());
        q.exec(QStringLiteral("SELECT MIN(l_id) FROM tajzsz_history"));
        return q.next() ? q.value(0).toInt() : 0;
    }

    // A history row written straight into the table, as an older step would have left it.
    void insertHistory(const QString &time, int user, const QString &op, int book, int bh,
                       const QString &reason = QString(), const QString &maker = QString())
    {
        QSqlQuery q(probe());
        q.prepare(QStringLiteral("INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, vc_reason, vc_maker) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?)"));
        for (const QVariant &v : {QVariant(time), QVariant(user), QVariant(op), QVariant(book), QVariant(bh),
                                  reason.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(reason),
                                  maker.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(maker)})
            q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    }

    // History rows of a set on one day (yyyy-MM-dd), of one user when given.
    int historyCountOn(int book, const QString &day, int user = 0)
    {
        QSqlQuery q(probe());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM tajzsz_history WHERE l_ztbh = ? AND d_time >= ? AND d_time < ?%1")
                      .arg(user ? QStringLiteral(" AND l_user = ?") : QString()));
        q.addBindValue(book);
        q.addBindValue(day);
        q.addBindValue(QDate::fromString(day, Qt::ISODate).addDays(1).toString(Qt::ISODate));
        if (user)
            q.addBindValue(user);
        q.exec();
        return q.next() ? q.value(0).toInt() : -1;
    }

    // Until the database clock has passed a time, so that the next row is stamped after it.
    void waitForClockPast(const QString &time)
    {
        QDeadlineTimer deadline(10000);
        while (databaseNow() <= time && !deadline.hasExpired())
            QThread::msleep(1);
    }

    QList<qz::AdminLogEntry> adminLogRows()
    {
        QVector<qz::AdminLogEntry> rows;
        QString e;
        if (!m_server->adminLog(QDate(), QDate(), &rows, &e))
            qWarning() << "admin log" << e;
        return rows;
    }

    int historyCount(int book, int bh)
    {
        QSqlQuery q(probe());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM tajzsz_history WHERE l_ztbh = ? AND l_bh = ?"));
        q.addBindValue(book);
        q.addBindValue(bh);
        q.exec();
        q.next();
        return q.value(0).toInt();
    }

    void closeProbe()
    {
        qztest::TestDatabases::closeConnection(QStringLiteral("probe-%1").arg(m_serial));
    }

    void expectOk(const Answer &a)
    {
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QVERIFY(m_dir.isValid());
        m_dbs = std::make_unique<qztest::TestDatabases>(qztest::engineFromEnvironment(), m_dir.path());
        if (!m_dbs->skipReason().isEmpty())
            QSKIP(qPrintable(m_dbs->skipReason()));
        QVERIFY2(m_dbs->problem().isEmpty(), qPrintable(m_dbs->problem()));
        qInfo() << "engine" << qztest::engineName(m_dbs->engine())
                << (qztest::MethodCalls::viaServerRequested() ? "through qzserverd" : "in-process");
    }

    void cleanupTestCase()
    {
        m_dbs.reset();
    }

    void init()
    {
        ++m_serial;
        QString e;
        m_path = m_dbs->create(QStringLiteral("t%1").arg(m_serial), &e);
        QVERIFY2(!m_path.isEmpty(), qPrintable(e));
        m_server = std::make_unique<BusinessServer>(m_path);
        QVERIFY2(m_server->initialize(false, &e), qPrintable(e));
        QVERIFY2(qztest::withoutSecondFactor(*m_server, &e), qPrintable(e));
        m_calls = std::make_unique<qztest::MethodCalls>(m_server.get(), m_path, m_dir.path());
        m_calls->setPasswords({kPw, BusinessServer::demoPassword()});
        QVERIFY2(m_calls->start(&e), qPrintable(e));
        QVERIFY(m_server->addBook(1, QStringLiteral("甲账套"), 1, &e));
        QVERIFY(m_server->addBook(2, QStringLiteral("乙账套"), 5, &e));
        QVERIFY(m_server->addBook(3, QStringLiteral("丙账套"), 1, &e));
        QVERIFY(m_server->addFund(1, QStringLiteral("F1"), QStringLiteral("一号分级"), &e));
        QVERIFY(m_server->addFund(1, QStringLiteral("F2"), QStringLiteral("二号分级"), &e));
        QVERIFY(m_server->addFund(2, QStringLiteral("G1"), QStringLiteral("乙一分级"), &e));
        QVERIFY(m_server->addFund(3, QStringLiteral("H1"), QStringLiteral("丙一分级"), &e));
        QVERIFY(m_server->addAgent(QStringLiteral("A1"), QStringLiteral("代销一"), &e));
        QVERIFY(m_server->addAgent(QStringLiteral("A2"), QStringLiteral("代销二"), &e));
        const QList<QPair<int, int>> users = {{Maker, RightMaintain | RightDelete},
                                              {Checker, RightVerify},
                                              {Boss, RightMaintain | RightDelete | RightVerify},
                                              {MaintainOnly, RightMaintain},
                                              {Nobody, 0}};
        for (const auto &u : users) {
            QVERIFY2(qztest::addReadyUser(*m_server, u.first, QStringLiteral("用户%1").arg(u.first), kPw, &e),
                     qPrintable(e));
            // The window's right as the account sets' (Nobody may open the window, but holds no set).
            QVERIFY(m_server->grantForm(u.first, u.second == 0 ? int(RightMaintain) : u.second, &e));
            if (u.second == 0)
                continue;
            QVERIFY(m_server->grantBook(u.first, 1, u.second, &e));
            if (u.first != MaintainOnly)
                QVERIFY(m_server->grantBook(u.first, 2, u.second, &e));
        }
        setWorkflow(WorkflowOn);

        QCOMPARE(call(Maker, "TAJZSZ_Add", addParam(1, "F1", "A1", 1)).rc, int(KeyV));
        expectOk(call(Checker, "TAJZSZ_Verify", batchParam(1, KeyV, StateNew)));
        QCOMPARE(call(Maker, "TAJZSZ_Add", addParam(1, "F2", "ALL", 2)).rc, int(KeyP));
        QCOMPARE(call(Maker, "TAJZSZ_Add", addParam(1, "F1", "A2", 1)).rc, int(KeyM));
        expectOk(call(Checker, "TAJZSZ_Verify", batchParam(1, KeyM, StateNew)));
        expectOk(call(Maker, "TAJZSZ_Edit", saveParam(1, KeyM, StateVerified, "9")));
        QCOMPARE(call(Maker, "TAJZSZ_Add", addParam(1, "F2", "A1", 3, "5", "W", "X1")).rc, int(KeyD));
        expectOk(call(Checker, "TAJZSZ_Verify", batchParam(1, KeyD, StateNew)));
        expectOk(call(Maker, "TAJZSZ_Del", itemsParam(1, {{1, KeyD}})));
        QCOMPARE(call(Boss, "TAJZSZ_Add", addParam(1, "F1", "ALL", 4)).rc, int(KeyQ));
    }

    void cleanup()
    {
        closeProbe();
        m_calls.reset();
        m_server.reset();
        m_dbs->drop(m_path);
    }

    void fixtureStates()
    {
        const Answer a = call(Boss, "TAJZSZ_List", listParam("1"));
        expectOk(a);
        QCOMPARE(a.count(), 6);
        QCOMPARE(a.at(a.rowsOf(1, KeyV)[0], "state").toInt(), StateVerified);
        QCOMPARE(a.at(a.rowsOf(1, KeyP)[0], "state").toInt(), StateNew);
        QCOMPARE(a.rowsOf(1, KeyM).size(), 2);
        QCOMPARE(a.at(a.rowsOf(1, KeyM)[0], "state").toInt(), StateVerified);
        QCOMPARE(a.at(a.rowsOf(1, KeyM)[1], "state").toInt(), StateModified);
        QCOMPARE(a.at(a.rowsOf(1, KeyD)[0], "state").toInt(), StateDeleted);
        QCOMPARE(a.at(a.rowsOf(1, KeyV)[0], "VC_LLR").toString(), QStringLiteral("10"));
        QCOMPARE(a.at(a.rowsOf(1, KeyV)[0], "VC_FHR").toString(), QStringLiteral("11"));
        QVERIFY(a.at(a.rowsOf(1, KeyP)[0], "VC_FHR").isNull());
    }

    void listJoinsNamesAndOrders()
    {
        expectOk(call(Boss, "TAJZSZ_Add", addParam(2, "G1", "A2", 11, "3", "Z")));
        const Answer a = call(Boss, "TAJZSZ_List", listParam("2,1,3"));
        expectOk(a);
        // Set 3: no right for Boss, so no rows from it; set 1 before set 2.
        QCOMPARE(a.count(), 7);
        QCOMPARE(a.at(6, "L_ZTBH").toInt(), 2);
        QCOMPARE(a.at(6, "fjjjmc").toString(), QStringLiteral("乙一分级"));
        QCOMPARE(a.at(6, "VC_JGNAME").toString(), QStringLiteral("代销二"));
        const int p = a.rowsOf(1, KeyP)[0];
        QCOMPARE(a.at(p, "VC_JGID").toString(), QStringLiteral("ALL"));
        QCOMPARE(a.at(p, "VC_JGNAME").toString(), QStringLiteral("<通用配置>"));
        for (int r = 1; r < a.count(); ++r) {
            const auto key = [&](int row) {
                return std::make_tuple(a.at(row, "L_ZTBH").toInt(), a.at(row, "vc_jjdm").toString(),
                                       a.at(row, "VC_JGID").toString(), a.at(row, "L_YWLX").toInt(),
                                       a.at(row, "L_BH").toInt(), a.at(row, "state").toInt());
            };
            QVERIFY2(key(r - 1) < key(r), qPrintable(QStringLiteral("row %1 out of order").arg(r)));
        }
        // A user without any right on the set sees nothing of it.
        const Answer none = call(Nobody, "TAJZSZ_List", listParam("1,2"));
        expectOk(none);
        QCOMPARE(none.count(), 0);
        QVERIFY(none.rs->fieldIndex(QStringLiteral("VC_FHR")) >= 0);
    }

    // Names and times as stored come back through the list as the rowset writes them: the XML's
    // special characters escaped, white space kept, characters XML cannot hold left out.
    void listAnswersStoredTexts_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("time"); // d_xgsj as stored
        QTest::addColumn<QDateTime>("listedTime");
        const QDateTime t(QDate(2025, 3, 4), QTime(5, 6, 7, 123));
        QTest::newRow("XML and JSON specials") << QStringLiteral("a&b<c>d\"e'f\\g/") << QStringLiteral("a&b<c>d\"e'f\\g/")
                                               << QStringLiteral("2025-03-04T05:06:07.123") << t;
        QTest::newRow("white space") << QStringLiteral("tab\tnl\ncr\rend ") << QStringLiteral("tab\tnl\ncr\rend ")
                                     << QStringLiteral("2025-03-04T05:06:07.000") << t.addMSecs(-123);
        QTest::newRow("control characters")
            << QStringLiteral("c\x01t\x1fl\x7f") << QStringLiteral("ctl\x7f") << QStringLiteral("2025-03-04 05:06:07.123") << t;
        QTest::newRow("beyond the BMP") << QStringLiteral("代销😀𝄞\uE000") << QStringLiteral("代销😀𝄞\uE000")
                                        << QStringLiteral("2025-03-04T05:06:07") << t.addMSecs(-123);
    }

    void listAnswersStoredTexts()
    {
        QFETCH(QString, stored);
        QFETCH(QString, listed);
        QFETCH(QString, time);
        QFETCH(QDateTime, listedTime);
        QSqlQuery q(probe());
        QVERIFY(q.prepare(QStringLiteral("UPDATE qz_fund SET vc_name = ? WHERE l_ztbh = 1 AND vc_code = 'F1'")));
        q.addBindValue(stored);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QVERIFY(q.prepare(QStringLiteral("UPDATE qz_agent SET vc_jgmc = ? WHERE vc_jgdm = 'A1'")));
        q.addBindValue(stored + stored);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QVERIFY(q.prepare(QStringLiteral("UPDATE tajzsz SET d_xgsj = ? WHERE l_ztbh = 1 AND l_bh = ?")));
        q.addBindValue(time);
        q.addBindValue(int(KeyV));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));

        const Answer a = call(Boss, "TAJZSZ_List", listParam("1"));
        expectOk(a);
        const int v = a.rowsOf(1, KeyV).value(0, -1);
        QVERIFY(v >= 0);
        QCOMPARE(a.at(v, "fjjjmc").toString(), listed);
        QCOMPARE(a.at(v, "VC_JGNAME").toString(), listed + listed);
        QCOMPARE(a.at(v, "D_XGSJ").toDateTime(), listedTime);
        // The answer as UTF-8 is the same document.
        QString xml, e;
        QByteArray utf8;
        QCOMPARE(m_server->call(Boss, QStringLiteral("TAJZSZ_List"), listParam("1"), &xml, &e), 0);
        QCOMPARE(m_server->callUtf8(Boss, QStringLiteral("TAJZSZ_List"), listParam("1"), &utf8, &e), 0);
        QCOMPARE(utf8, xml.toUtf8());
    }

    // Every method answers the same through both forms, refusals included.
    void utf8AnswersAsText_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::newRow("list") << int(Boss) << QStringLiteral("TAJZSZ_List") << listParam("1,2");
        QTest::newRow("list of nothing") << int(Nobody) << QStringLiteral("TAJZSZ_List") << listParam("1,2");
        QTest::newRow("pending list") << int(Checker) << QStringLiteral("TAJZSZ_PendingList") << QString();
        QTest::newRow("item") << int(Boss) << QStringLiteral("TAJZSZ_Item")
                              << QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" Verify=\"1\"/>").arg(int(KeyM));
        QTest::newRow("account sets") << int(Maker) << QStringLiteral("GetGLZT_MOM_List") << QStringLiteral("<Param FundID=\"\"/>");
        QTest::newRow("refused") << int(Nobody) << QStringLiteral("TAJZSZ_Item")
                                 << QStringLiteral("<Param FundID=\"1\" ItemID=\"1\" Verify=\"1\"/>");
        QTest::newRow("malformed") << int(Boss) << QStringLiteral("TAJZSZ_List") << QStringLiteral("<param FundID=");
        // Positions count UTF-16 units however the parameter came.
        QTest::newRow("malformed after Chinese") << int(Boss) << QStringLiteral("TAJZSZ_List")
                                                 << QStringLiteral("<param a=\"账套😀\" b=\"<\"/>");
        QTest::newRow("mismatched after Chinese") << int(Boss) << QStringLiteral("TAJZSZ_List")
                                                  << QStringLiteral("  <param a=\"基金😀\"><x></y></param>");
        QTest::newRow("blank") << int(Boss) << QStringLiteral("TAJZSZ_List") << QStringLiteral(" \n ");
        const auto row = [](const char *book, const char *jjdm, const char *jgid, const char *type, const char *days,
                            const char *dyjj = "") {
            return ImportSpec{QString::fromUtf8(book), QString::fromUtf8(jjdm), QString::fromUtf8(jgid),
                              QString::fromUtf8(type), QString::fromUtf8(dyjj), QString::fromUtf8(days),
                              QStringLiteral("1")};
        };
        // The dry run's answer is written as it is judged: the same document as the text form.
        QTest::newRow("import preview")
            << int(Maker) << ImportMethod
            << importParam({row("1", "F2", "A2", "1", "5"), row("1", "F1", "A1", "1", "7"), row("1", "F1", "A1", "1", "5"),
                            row("甲账套", "F1", "A1", "1", "5"), row("1", "F2", "Z<&>\"9", "1", "5"),
                            row("1", "F2", "A2", "3", "5", "X1"), row("1", "F2", "A2", "3", "6", "X1"),
                            row("1", "F2", "A2", "申购", "1000"), row("1", "F2", "ALL", "2", "8")},
                           true, 1, QStringLiteral("import"), QStringLiteral("设置 & <一>.xlsx"));
        QTest::newRow("import preview refused") << int(Checker) << ImportMethod
                                                << importParam({row("1", "F2", "A2", "1", "5")}, true);
    }

    void utf8AnswersAsText()
    {
        QFETCH(int, user);
        QFETCH(QString, method);
        QFETCH(QString, param);
        QString xml, e1, e2, e3;
        QByteArray utf8 = "stale";
        const int rc = m_server->call(user, method, param, &xml, &e1);
        QCOMPARE(m_server->callUtf8(user, method, param, &utf8, &e2), rc);
        QCOMPARE(utf8, xml.toUtf8());
        QCOMPARE(e2, e1);
        QCOMPARE(rc < 0, !e1.isEmpty());
        // The parameter as UTF-8 bytes: the same answer, the same refusal.
        QByteArray fromBytes = "stale";
        QCOMPARE(m_server->callUtf8(user, method, param.toUtf8(), &fromBytes, &e3), rc);
        QCOMPARE(fromBytes, utf8);
        QCOMPARE(e3, e1);
        // The answer as the rowset writer writes the rows it holds.
        if (rc >= 0 && !xml.isEmpty()) {
            const RecordsetPtr rs = ReadRowsetXml(xml);
            QVERIFY(rs);
            QCOMPARE(WriteRowsetXml(*rs), xml);
        }
    }

    // Bytes that are not UTF-8 are refused, however well formed the rest.
    void utf8ParameterNotUtf8()
    {
        QByteArray utf8 = "stale";
        QString e;
        const QByteArray param = "<param a=\"\xC3\x28\"/>";
        QCOMPARE(m_server->callUtf8(Boss, QStringLiteral("TAJZSZ_List"), param, &utf8, &e), int(qz::BusinessServer::BadParameter));
        QVERIFY(utf8.isEmpty());
        QCOMPARE(e, QStringLiteral("参数格式错误：不是有效的UTF-8文本"));
    }

    void lookups()
    {
        Answer a = call(Maker, "GetGLZT_MOM_List", QStringLiteral("<Param FundID=\"\"/>"));
        expectOk(a);
        QCOMPARE(a.count(), 3);
        QCOMPARE(a.at(1, "l_id").toInt(), 2);
        QCOMPARE(a.at(1, "vc_name").toString(), QStringLiteral("乙账套"));

        a = call(Maker, "TASZ_GetXssList", QString());
        expectOk(a);
        QCOMPARE(a.count(), 2);
        QCOMPARE(a.at(0, "VC_JGDM").toString(), QStringLiteral("A1"));
        QCOMPARE(a.at(0, "VC_JGMC").toString(), QStringLiteral("代销一"));

        a = call(Maker, "TASZ_GetFjjjdmList", QStringLiteral("<Param FundID=\"1\"/>"));
        expectOk(a);
        QCOMPARE(a.count(), 2);
        QCOMPARE(a.at(1, "vc_code").toString(), QStringLiteral("F2"));
        QCOMPARE(a.at(1, "VC_NAME").toString(), QStringLiteral("二号分级"));

        a = call(Maker, "TASZ_JJTZLX", QStringLiteral("<Param FundID=\"2\" />"));
        expectOk(a);
        QCOMPARE(a.at(0, "l_jjtzlx").toInt(), 5);
        QVERIFY(call(Maker, "TASZ_JJTZLX", QStringLiteral("<Param FundID=\"3\" />")).rc < 0);

        a = call(Maker, "Get_Account_SysParam",
                 QStringLiteral("<Param FundID=\"0\" Param=\"JCSZ_TAJZSZSFFH\" Default=\"1\" Desc=\"\"/>"));
        expectOk(a);
        QCOMPARE(a.at(0, "vc_value").toString(), QStringLiteral("1"));
        a = call(Maker, "Get_Account_SysParam",
                 QStringLiteral("<Param FundID=\"1\" Param=\"NO_SUCH\" Default=\"x&amp;y\" Desc=\"\"/>"));
        expectOk(a);
        QCOMPARE(a.count(), 1);
        QCOMPARE(a.at(0, "vc_value").toString(), QStringLiteral("x&y"));

        a = call(Maker, "Get_User_List", QString());
        expectOk(a);
        QCOMPARE(a.count(), 5);
        QCOMPARE(a.at(0, "l_id").toInt(), int(Maker));

        a = call(MaintainOnly, "GetUserBookList", QString());
        expectOk(a);
        QCOMPARE(a.count(), 1);
        QCOMPARE(a.at(0, "l_grant").toInt(), int(RightMaintain));
        QCOMPARE(a.at(0, "l_type").toInt(), 1);

        QString e;
        QVERIFY(m_server->grantForm(Maker, RightMaintain | RightDelete, &e));
        a = call(Maker, "Get_Form_Grant", QStringLiteral("<Param FuncCode=\"TAJZSZ\"/>"));
        expectOk(a);
        QCOMPARE(a.at(0, "l_grant").toInt(), int(RightMaintain | RightDelete));
        a = call(Checker, "Get_Form_Grant", QStringLiteral("<Param FuncCode=\"TAJZSZ\"/>"));
        QCOMPARE(a.at(0, "l_grant").toInt(), int(RightVerify));
        a = call(Checker, "Get_Form_Grant", QStringLiteral("<Param FuncCode=\"OTHER\"/>"));
        QCOMPARE(a.at(0, "l_grant").toInt(), 0);

        a = call(Maker, "Get_Database_Date", QString());
        expectOk(a);
        QVERIFY(qAbs(a.at(0, "d_now").toDateTime().secsTo(QDateTime::currentDateTime())) < 120);

        a = call(Maker, "NoSuchMethod", QString());
        QCOMPARE(a.rc, int(BusinessServer::UnknownMethod));
        QVERIFY(a.error.contains(QStringLiteral("NoSuchMethod")));
        QCOMPARE(call(999, "Get_User_List", QString()).rc, int(BusinessServer::UnknownUser));
        QCOMPARE(call(Maker, "TAJZSZ_List", QStringLiteral("<param FundID=")).rc, int(BusinessServer::BadParameter));
    }

    void itemOfPendingModification()
    {
        for (const QString &action : {QStringLiteral("View"), QStringLiteral("Edit")}) {
            const Answer a = call(Maker, "TAJZSZ_Item", itemParam(1, KeyM, 1, action));
            expectOk(a);
            QCOMPARE(a.count(), 2);
            QCOMPARE(a.at(0, "State").toInt(), StateVerified);
            QCOMPARE(a.at(0, "L_JZTS").toInt(), 5);
            QCOMPARE(a.at(1, "State").toInt(), StateModified);
            QCOMPARE(a.at(1, "L_JZTS").toInt(), 9);
            QCOMPARE(a.at(1, "vc_JGID").toString(), QStringLiteral("A2"));
        }
        const Answer one = call(Checker, "TAJZSZ_Item", itemParam(1, KeyV, 1, QStringLiteral("View")));
        expectOk(one);
        QCOMPARE(one.count(), 1);
        // Editing needs the maintain bit.
        QVERIFY(call(Checker, "TAJZSZ_Item", itemParam(1, KeyV, 1, QStringLiteral("Edit"))).rc < 0);
        QVERIFY(call(Maker, "TAJZSZ_Item", itemParam(1, 77, 1, QStringLiteral("View"))).rc < 0);
    }

    void addThenVerify()
    {
        const int bh = call(Maker, "TAJZSZ_Add", addParam(1, "F2", "A2", 10, "0", "Z")).rc;
        QCOMPARE(bh, 6);
        Answer item = call(Checker, "TAJZSZ_Item", itemParam(1, bh, 1, QStringLiteral("View")));
        QCOMPARE(item.at(0, "state").toInt(), StateNew);
        expectOk(call(Checker, "TAJZSZ_Verify", saveParam(1, bh, StateNew, "0", QString(), "Z")));
        item = call(Checker, "TAJZSZ_Item", itemParam(1, bh, 1, QStringLiteral("View")));
        QCOMPARE(item.count(), 1);
        QCOMPARE(item.at(0, "state").toInt(), StateVerified);
        QCOMPARE(item.at(0, "VC_LLR").toString(), QStringLiteral("10"));
        QCOMPARE(item.at(0, "VC_FHR").toString(), QStringLiteral("11"));
        QCOMPARE(historyCount(1, bh), 2);
    }

    void editPendingRowKeepsItsState()
    {
        expectOk(call(Boss, "TAJZSZ_Edit", saveParam(1, KeyP, StateNew, "12", QString(), "W")));
        const Answer a = call(Boss, "TAJZSZ_Item", itemParam(1, KeyP, 1, QStringLiteral("Edit")));
        QCOMPARE(a.count(), 1);
        QCOMPARE(a.at(0, "state").toInt(), StateNew);
        QCOMPARE(a.at(0, "L_JZTS").toInt(), 12);
        QCOMPARE(a.at(0, "vc_jzrqlx").toString(), QStringLiteral("W"));
        QCOMPARE(a.at(0, "VC_LLR").toString(), QStringLiteral("12"));
        // The pending modification is edited in place as well.
        expectOk(call(Maker, "TAJZSZ_Edit", saveParam(1, KeyM, StateModified, "10")));
        QCOMPARE(call(Maker, "TAJZSZ_Item", itemParam(1, KeyM, 1, "View")).at(1, "L_JZTS").toInt(), 10);
    }

    void modificationVerifiedAppliesStoredValues()
    {
        // The dialog may show the verified row's values; the stored pending values are applied.
        expectOk(call(Checker, "TAJZSZ_Verify", saveParam(1, KeyM, StateModified, "5")));
        const Answer a = call(Checker, "TAJZSZ_Item", itemParam(1, KeyM, 1, QStringLiteral("View")));
        QCOMPARE(a.count(), 1);
        QCOMPARE(a.at(0, "state").toInt(), StateVerified);
        QCOMPARE(a.at(0, "L_JZTS").toInt(), 9);
        QCOMPARE(a.at(0, "VC_FHR").toString(), QStringLiteral("11"));
        QCOMPARE(a.at(0, "VC_LLR").toString(), QStringLiteral("10"));
    }

    void modificationUndone()
    {
        const int before = historyCount(1, KeyM);
        expectOk(call(Maker, "TAJZSZ_Undo", itemsParam(1, {{1, KeyM}})));
        const Answer a = call(Maker, "TAJZSZ_Item", itemParam(1, KeyM, 1, QStringLiteral("View")));
        QCOMPARE(a.count(), 1);
        QCOMPARE(a.at(0, "state").toInt(), StateVerified);
        QCOMPARE(a.at(0, "L_JZTS").toInt(), 5);
        QCOMPARE(historyCount(1, KeyM), before + 1);
    }

    void deletionVerifiedAndUndone()
    {
        // Undo restores the row and its last modifier before the deletion.
        expectOk(call(Boss, "TAJZSZ_Del", itemsParam(1, {{1, KeyV}})));
        Answer a = call(Boss, "TAJZSZ_Item", itemParam(1, KeyV, 1, "View"));
        QCOMPARE(a.at(0, "state").toInt(), StateDeleted);
        QCOMPARE(a.at(0, "VC_LLR").toString(), QStringLiteral("12"));
        QVERIFY(call(Maker, "TAJZSZ_Undo", itemsParam(1, {{1, KeyV}})).rc < 0);
        expectOk(call(Boss, "TAJZSZ_Undo", itemsParam(1, {{1, KeyV}})));
        a = call(Boss, "TAJZSZ_Item", itemParam(1, KeyV, 1, "View"));
        QCOMPARE(a.at(0, "state").toInt(), StateVerified);
        QCOMPARE(a.at(0, "VC_LLR").toString(), QStringLiteral("10"));
        QCOMPARE(a.at(0, "VC_FHR").toString(), QStringLiteral("11"));

        expectOk(call(Checker, "TAJZSZ_Verify", saveParam(1, KeyD, StateDeleted, "5", "X1", "W")));
        QVERIFY(call(Checker, "TAJZSZ_Item", itemParam(1, KeyD, 1, "View")).rc < 0);
        QCOMPARE(historyCount(1, KeyD), 4); // add, verify, delete, verify
        // The same combination may be set up again once the deletion is verified.
        expectOk(call(Maker, "TAJZSZ_Add", addParam(1, "F2", "A1", 3)));
    }

    void creationUndoneKeepsHistory()
    {
        expectOk(call(Boss, "TAJZSZ_Undo", itemsParam(1, {{1, KeyQ}})));
        QVERIFY(call(Boss, "TAJZSZ_Item", itemParam(1, KeyQ, 1, "View")).rc < 0);
        QCOMPARE(historyCount(1, KeyQ), 2);
        // The withdrawn number, the highest so far, is not used again.
        QCOMPARE(call(Boss, "TAJZSZ_Add", addParam(1, "F1", "ALL", 4)).rc, 6);
        QSqlQuery q(probe());
        QVERIFY(!q.exec(QStringLiteral("DELETE FROM tajzsz_history")));
        QVERIFY(!q.exec(QStringLiteral("UPDATE tajzsz_history SET l_user = 0")));
        QCOMPARE(historyCount(1, KeyQ), 2);
    }

    void batchVerifyStopsAtFirstFailure()
    {
        setWorkflow(WorkflowOnOthersVerify);
        // The client calls one record after another and stops at the first refusal.
        const QList<QPair<int, int>> chosen = {{KeyP, 2}, {KeyQ, 2}, {KeyM, 3}};
        int made = 0;
        Answer failed;
        for (const auto &c : chosen) {
            const Answer a = call(Boss, "TAJZSZ_Verify", batchParam(1, c.first, c.second));
            if (a.rc < 0) {
                failed = a;
                break;
            }
            ++made;
        }
        QCOMPARE(made, 1);
        QCOMPARE(failed.error, msg::OwnChangeVerify);
        const Answer list = call(Boss, "TAJZSZ_List", listParam("1"));
        QCOMPARE(list.at(list.rowsOf(1, KeyP)[0], "state").toInt(), StateVerified);
        QCOMPARE(list.at(list.rowsOf(1, KeyQ)[0], "state").toInt(), StateNew);
        QCOMPARE(list.rowsOf(1, KeyM).size(), 2);
    }

    void ownChangeVerifiedWithSetting1()
    {
        expectOk(call(Boss, "TAJZSZ_Verify", batchParam(1, KeyQ, StateNew)));
        QCOMPARE(call(Boss, "TAJZSZ_Item", itemParam(1, KeyQ, 1, "View")).at(0, "VC_FHR").toString(),
                 QStringLiteral("12"));
    }

    void pendingList()
    {
        Answer a = call(Boss, "TAJZSZ_PendingList", QString());
        expectOk(a);
        QCOMPARE(a.count(), 4); // P, M's pending row, D, Q
        setWorkflow(WorkflowOnOthersVerify);
        a = call(Boss, "TAJZSZ_PendingList", QString());
        QCOMPARE(a.count(), 3); // not Q, his own
        QCOMPARE(call(Maker, "TAJZSZ_PendingList", QString()).count(), 0); // no verify bit
    }

    void refusals_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("message");

        const QString add = QStringLiteral("TAJZSZ_Add");
        const QString edit = QStringLiteral("TAJZSZ_Edit");
        const QString verify = QStringLiteral("TAJZSZ_Verify");
        const QString del = QStringLiteral("TAJZSZ_Del");
        const QString undo = QStringLiteral("TAJZSZ_Undo");
        const QString maintain = msg::NoBookRightFor.arg(1).arg(msg::RightMaintainName);

        QTest::newRow("add without maintain bit") << 1 << int(Checker) << add << addParam(1, "F1", "A2", 2) << maintain;
        QTest::newRow("edit without maintain bit")
            << 1 << int(Checker) << edit << saveParam(1, KeyV, StateVerified, "7") << maintain;
        QTest::newRow("delete without delete bit")
            << 1 << int(MaintainOnly) << del << itemsParam(1, {{1, KeyV}})
            << msg::NoBookRightFor.arg(1).arg(msg::RightDeleteName);
        QTest::newRow("verify without verify bit")
            << 1 << int(Maker) << verify << batchParam(1, KeyP, StateNew)
            << msg::NoBookRightFor.arg(1).arg(msg::RightVerifyName);
        QTest::newRow("undo without maintain bit") << 1 << int(Checker) << undo << itemsParam(1, {{1, KeyP}}) << maintain;
        QTest::newRow("item without any right") << 1 << int(Nobody) << QStringLiteral("TAJZSZ_Item")
                                                << itemParam(1, KeyV, 1, "View") << msg::NoBookRight.arg(1);
        QTest::newRow("undo by someone else")
            << 1 << int(Boss) << undo << itemsParam(1, {{1, KeyP}}) << msg::OnlyModifierUndoes;
        QTest::newRow("last modifier verifies, setting 2")
            << 2 << int(Boss) << verify << batchParam(1, KeyQ, StateNew) << msg::OwnChangeVerify;
        QTest::newRow("last modifier verifies one record, setting 2")
            << 2 << int(Boss) << verify << saveParam(1, KeyQ, StateNew, "5") << msg::OwnChangeVerify;
        QTest::newRow("edit with stale XGBZ")
            << 1 << int(Maker) << edit << saveParam(1, KeyV, StateNew, "7") << msg::Stale;
        QTest::newRow("edit pending modification as verified")
            << 1 << int(Maker) << edit << saveParam(1, KeyM, StateVerified, "7") << msg::Stale;
        QTest::newRow("delete key with pending modification")
            << 1 << int(Maker) << del << itemsParam(1, {{1, KeyM}}) << msg::ModifiedNoDelete;
        QTest::newRow("delete pending creation")
            << 1 << int(Maker) << del << itemsParam(1, {{1, KeyP}}) << msg::Stale;
        QTest::newRow("verify with stale state")
            << 1 << int(Checker) << verify << batchParam(1, KeyP, StateVerified) << msg::Stale;
        QTest::newRow("verify a verified row")
            << 1 << int(Checker) << verify << batchParam(1, KeyV, StateVerified) << msg::NotPending;
        QTest::newRow("undo a verified row")
            << 1 << int(Maker) << undo << itemsParam(1, {{1, KeyV}}) << msg::Stale;
        QTest::newRow("edit pending deletion")
            << 1 << int(Maker) << edit << saveParam(1, KeyD, StateDeleted, "7") << msg::DeletedNoEdit;
        QTest::newRow("edit missing record")
            << 1 << int(Maker) << edit << saveParam(1, 99, StateVerified, "7") << msg::NotFound;
        QTest::newRow("type 11 on a type-1 set")
            << 1 << int(Maker) << add << addParam(1, "F1", "A2", 11) << msg::RedemptionIncomeBookType;
        QTest::newRow("unknown business type")
            << 1 << int(Maker) << add << addParam(1, "F1", "A2", 7) << msg::UnknownBusinessType.arg(7);
        QTest::newRow("days below 0")
            << 1 << int(Maker) << add << addParam(1, "F1", "A2", 2, "-1") << msg::DaysOutOfRange.arg("-1");
        QTest::newRow("days above 999") << 1 << int(Maker) << add << addParam(1, "F1", "A2", 2, "1000")
                                        << msg::DaysOutOfRange.arg("1000");
        QTest::newRow("days not a number")
            << 1 << int(Maker) << add << addParam(1, "F1", "A2", 2, "5x") << msg::DaysOutOfRange.arg("5x");
        QTest::newRow("edit days above 999")
            << 1 << int(Maker) << edit << saveParam(1, KeyV, StateVerified, "1000")
            << msg::DaysOutOfRange.arg("1000");
        QTest::newRow("date type") << 1 << int(Maker) << add << addParam(1, "F1", "A2", 2, "5", "X")
                                   << msg::DateTypeInvalid.arg("X");
        QTest::newRow("date type lower case")
            << 1 << int(Maker) << edit << saveParam(1, KeyV, StateVerified, "5", "", "w")
            << msg::DateTypeInvalid.arg("w");
        QTest::newRow("corresponding fund of 7 characters")
            << 1 << int(Maker) << add << addParam(1, "F1", "A2", 3, "5", "1", "1234567")
            << msg::CorrespondingFundTooLong.arg("1234567");
        QTest::newRow("fund of another set")
            << 1 << int(Maker) << add << addParam(1, "G1", "A2", 2) << msg::FundOfOtherBook.arg("G1").arg(1);
        QTest::newRow("unknown agent")
            << 1 << int(Maker) << add << addParam(1, "F1", "A9", 2) << msg::UnknownAgent.arg("A9");
        QTest::newRow("agent code differing in case")
            << 1 << int(Maker) << add << addParam(1, "F1", "a1", 2) << msg::UnknownAgent.arg("a1");
        QTest::newRow("same as a verified setting")
            << 1 << int(Maker) << add << addParam(1, "F1", "A1", 1) << msg::Duplicate;
        QTest::newRow("same as a pending creation")
            << 1 << int(Maker) << add << addParam(1, "F2", "ALL", 2) << msg::Duplicate;
        QTest::newRow("same as a pending deletion")
            << 1 << int(Maker) << add << addParam(1, "F2", "A1", 3) << msg::Duplicate;
        QTest::newRow("unknown account set")
            << 1 << int(Boss) << add << addParam(9, "F1", "A1", 2) << msg::UnknownBook.arg(9);
        QTest::newRow("Verify 0 while the workflow is on")
            << 1 << int(Maker) << add << addParam(1, "F1", "A2", 2, "5", "1", "", 0) << msg::WorkflowChanged;
        QTest::newRow("list with Verify 0 while on")
            << 1 << int(Maker) << QStringLiteral("TAJZSZ_List") << listParam("1", 0) << msg::WorkflowChanged;
        QTest::newRow("Verify 1 while the workflow is off")
            << 3 << int(Maker) << edit << saveParam(1, KeyV, StateVerified, "7") << msg::WorkflowChanged;
        QTest::newRow("verify while off")
            << 3 << int(Checker) << verify << batchParam(1, KeyP, StateNew) << msg::VerifyWhileOff;
        QTest::newRow("undo while off")
            << 3 << int(Maker) << undo << itemsParam(0, {{1, KeyP}}) << msg::UndoWhileOff;
        QTest::newRow("edit while off over a pending change")
            << 3 << int(Maker) << edit << saveParam(1, KeyM, StateVerified, "7", "", "1", 0)
            << msg::PendingChangeWhileOff;
        QTest::newRow("verified values differ")
            << 1 << int(Checker) << verify << saveParam(1, KeyP, StateNew, "6") << msg::PendingChanged;
        QTest::newRow("verified date type differs")
            << 1 << int(Checker) << verify << saveParam(1, KeyP, StateNew, "5", "", "Z")
            << msg::PendingChanged;
        QTest::newRow("modification verified with values of neither row")
            << 1 << int(Checker) << verify << saveParam(1, KeyM, StateModified, "8") << msg::PendingChanged;
        QTest::newRow("second of two deletions refused")
            << 1 << int(Maker) << del << itemsParam(1, {{1, KeyV}, {1, KeyM}}) << QStringLiteral("第2条记录");
        QTest::newRow("second of two undos refused")
            << 1 << int(Maker) << undo << itemsParam(1, {{1, KeyP}, {1, KeyQ}}) << msg::OnlyModifierUndoes;
    }

    void refusals()
    {
        QFETCH(int, setting);
        QFETCH(int, user);
        QFETCH(QString, method);
        QFETCH(QString, param);
        QFETCH(QString, message);
        setWorkflow(setting);
        const QStringList before = snapshot();
        const Answer a = call(user, method, param);
        QVERIFY2(a.rc < 0, qPrintable(QStringLiteral("accepted with rc %1").arg(a.rc)));
        QVERIFY2(a.error.contains(message), qPrintable(a.error));
        QCOMPARE(snapshot(), before);
    }

    // A void row (older data leaves them; no method makes one) made by Maker: whatever the
    // caller saw of it, every change is refused for being void, alone or within a batch.
    void voidRowRefusals_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("message");
        const int v = KeyVoid;
        QTest::newRow("undo of one's own void row")
            << 1 << QStringLiteral("TAJZSZ_Undo") << itemsParam(1, {{1, v}}) << msg::VoidNoUndo;
        QTest::newRow("undo of one's own void row among several")
            << 1 << QStringLiteral("TAJZSZ_Undo") << itemsParam(1, {{1, KeyP}, {1, v}})
            << QStringLiteral("第2条记录（账套1，编号%1）：%2").arg(v).arg(msg::VoidNoUndo);
        QTest::newRow("edit with the workflow off")
            << 3 << QStringLiteral("TAJZSZ_Edit") << saveParam(1, v, StateVerified, "2", "", "Z", 0) << msg::VoidNoEdit;
        QTest::newRow("edit as the state it has")
            << 1 << QStringLiteral("TAJZSZ_Edit") << saveParam(1, v, StateVoid, "2", "", "Z") << msg::VoidNoEdit;
        QTest::newRow("edit as verified") << 1 << QStringLiteral("TAJZSZ_Edit")
                                          << saveParam(1, v, StateVerified, "2", "", "Z") << msg::VoidNoEdit;
        QTest::newRow("delete with the workflow off")
            << 3 << QStringLiteral("TAJZSZ_Del") << itemsParam(0, {{1, v}}) << msg::VoidNoDelete;
    }

    void voidRowRefusals()
    {
        QFETCH(int, setting);
        QFETCH(QString, method);
        QFETCH(QString, param);
        QFETCH(QString, message);
        QSqlQuery q(probe());
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO tajzsz (l_ztbh, l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, "
                                         "vc_dyjj, l_jzts, vc_jzrqlx, state, vc_llr, vc_fhr, l_version, d_xgsj) "
                                         "VALUES (1, ?, 0, 'F2', 'A2', 10, '', 3, '1', ?, '10', '11', 1, "
                                         "'2025-01-02T03:04:05.000')")));
        q.addBindValue(int(KeyVoid));
        q.addBindValue(int(StateVoid));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        setWorkflow(setting);
        const QStringList before = snapshot();
        const Answer a = call(Maker, method, param);
        QVERIFY2(a.rc < 0, qPrintable(QStringLiteral("accepted with rc %1").arg(a.rc)));
        QCOMPARE(a.error, message);
        QCOMPARE(snapshot(), before);
    }

    void workflowOffActsDirectly()
    {
        setWorkflow(WorkflowOff);
        const int bh = call(Maker, "TAJZSZ_Add", addParam(1, "F1", "A2", 2, "3", "1", "", 0)).rc;
        QVERIFY(bh > 0);
        Answer a = call(Maker, "TAJZSZ_Item", itemParam(1, bh, 0));
        QCOMPARE(a.at(0, "state").toInt(), StateVerified);
        expectOk(call(Maker, "TAJZSZ_Edit", saveParam(1, bh, StateVerified, "4", "", "1", 0)));
        a = call(Maker, "TAJZSZ_Item", itemParam(1, bh, 0));
        QCOMPARE(a.count(), 1);
        QCOMPARE(a.at(0, "L_JZTS").toInt(), 4);
        expectOk(call(Maker, "TAJZSZ_Del", itemsParam(0, {{1, bh}, {1, KeyV}})));
        QVERIFY(call(Maker, "TAJZSZ_Item", itemParam(1, bh, 0)).rc < 0);
        QVERIFY(call(Maker, "TAJZSZ_Item", itemParam(1, KeyV, 0)).rc < 0);
        QCOMPARE(historyCount(1, bh), 3);
    }

    void specialCharactersStayValues()
    {
        const QString odd = QStringLiteral("<&\"'>");
        const int bh = call(Maker, "TAJZSZ_Add", addParam(1, "F1", "A2", 3, "1", "1", odd)).rc;
        QVERIFY(bh > 0);
        Answer a = call(Maker, "TAJZSZ_List", listParam("1"));
        QCOMPARE(a.at(a.rowsOf(1, bh)[0], "VC_DYJJ").toString(), odd);
        // Single-quoted attributes read the same.
        expectOk(call(Checker, "TAJZSZ_Verify",
                      QStringLiteral("<param ItemID='%1' FundID='1' Verify='1' XGBZ='2' DYJJ='&lt;&amp;\"&apos;&gt;' "
                                     "JZTS='1' vc_jzrqlx='1'/>")
                          .arg(bh)));

        QString e;
        const QString sqlName = QStringLiteral("x'); DROP TABLE tajzsz; --");
        QVERIFY2(m_server->addAgent(QStringLiteral("Q'1"), sqlName, &e), qPrintable(e));
        a = call(Maker, "TASZ_GetXssList", QString());
        QCOMPARE(a.at(a.count() - 1, "VC_JGMC").toString(), sqlName);
        QCOMPARE(a.at(a.count() - 1, "vc_jgdm").toString(), QStringLiteral("Q'1"));
        expectOk(call(Maker, "TAJZSZ_Add", addParam(1, "F2", "Q'1", 1)));

        a = call(Maker, "TAJZSZ_Add", addParam(1, "F1", "A1' OR '1'='1", 2));
        QCOMPARE(a.error, msg::UnknownAgent.arg("A1' OR '1'='1"));
        a = call(Maker, "TAJZSZ_List", listParam("1) OR (1=1"));
        QCOMPARE(a.rc, int(BusinessServer::BadParameter));
        a = call(Maker, "TAJZSZ_List", listParam("1"));
        expectOk(a);
        QCOMPARE(a.count(), 8);
    }

    void versionRaisedByEveryChange()
    {
        auto listed = [&](int bh) {
            QList<int> out;
            const Answer a = call(Boss, "TAJZSZ_List", listParam("1"));
            for (int r : a.rowsOf(1, bh))
                out << a.at(r, "L_VERSION").toInt();
            return out;
        };
        const int bh = call(Maker, "TAJZSZ_Add", addParam(1, "F2", "A2", 10)).rc;
        QVERIFY(bh > 0);
        QCOMPARE(listed(bh), QList<int>{1});
        expectOk(call(Maker, "TAJZSZ_Edit", saveParam(1, bh, StateNew, "6")));
        QCOMPARE(listed(bh), QList<int>{2});
        expectOk(call(Checker, "TAJZSZ_Verify", batchParam(1, bh, StateNew)));
        QCOMPARE(listed(bh), QList<int>{3});
        expectOk(call(Maker, "TAJZSZ_Edit", saveParam(1, bh, StateVerified, "7")));
        QCOMPARE(listed(bh), (QList<int>{4, 4})); // both rows of the modification
        const Answer item = call(Checker, "TAJZSZ_Item", itemParam(1, bh, 1, QStringLiteral("View")));
        QCOMPARE(item.count(), 2);
        QCOMPARE(item.at(0, "L_VERSION").toInt(), 4);
        QCOMPARE(item.at(1, "L_VERSION").toInt(), 4);
        expectOk(call(Maker, "TAJZSZ_Undo", itemsParam(1, {{1, bh}})));
        QCOMPARE(listed(bh), QList<int>{5});
        expectOk(call(Maker, "TAJZSZ_Del", itemsParam(1, {{1, bh}})));
        QCOMPARE(listed(bh), QList<int>{6});
        expectOk(call(Maker, "TAJZSZ_Undo", itemsParam(1, {{1, bh}})));
        QCOMPARE(listed(bh), QList<int>{7});
        const Answer pending = call(Boss, "TAJZSZ_PendingList", QString());
        QVERIFY(pending.count() > 0);
        QCOMPARE(pending.at(pending.rowsOf(1, KeyM)[0], "L_VERSION").toInt(), versionOf(1, KeyM));
    }

    // Somebody acts on a view loaded before another operator's change (or changes): refused
    // with its text, nothing changed; the same call from a fresh view goes through where the
    // rules allow it.
    void staleViewRefused_data()
    {
        QTest::addColumn<int>("firstUser");
        QTest::addColumn<QString>("firstMethod");
        QTest::addColumn<QString>("firstParam");
        QTest::addColumn<QString>("thenMethod"); // a second step of the first user, or empty
        QTest::addColumn<QString>("thenParam");
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("freshSucceeds");

        const QString edit = QStringLiteral("TAJZSZ_Edit"), verify = QStringLiteral("TAJZSZ_Verify"),
                      del = QStringLiteral("TAJZSZ_Del"), undo = QStringLiteral("TAJZSZ_Undo");
        QTest::newRow("batch verify of a creation the maker changed")
            << int(Maker) << edit << saveParam(1, KeyP, StateNew, "999") << QString() << QString()
            << int(Checker) << verify << batchParam(1, KeyP, StateNew) << msg::PendingChanged << true;
        QTest::newRow("one-record verify of a modification changed after the dialog opened")
            << int(Maker) << edit << saveParam(1, KeyM, StateModified, "777") << QString() << QString()
            << int(Checker) << verify << saveParam(1, KeyM, StateModified, "5") << msg::PendingChanged
            << true;
        QTest::newRow("verify of a creation edited and edited back")
            << int(Maker) << edit << saveParam(1, KeyP, StateNew, "12") << edit
            << saveParam(1, KeyP, StateNew, "5") << int(Checker) << verify
            << saveParam(1, KeyP, StateNew, "5") << msg::PendingChanged << true;
        QTest::newRow("verify of a deletion withdrawn and made again")
            << int(Maker) << undo << itemsParam(1, {{1, KeyD}}) << del << itemsParam(1, {{1, KeyD}})
            << int(Checker) << verify << batchParam(1, KeyD, StateDeleted) << msg::PendingChanged << true;
        QTest::newRow("second maker edits a pending row")
            << int(Maker) << edit << saveParam(1, KeyP, StateNew, "30") << QString() << QString() << int(Boss)
            << edit << saveParam(1, KeyP, StateNew, "40") << msg::Stale << true;
        QTest::newRow("maker edits a creation verified meanwhile")
            << int(Checker) << verify << batchParam(1, KeyP, StateNew) << QString() << QString() << int(Maker)
            << edit << saveParam(1, KeyP, StateNew, "8") << msg::Stale << false;
        QTest::newRow("delete from a view older than a withdrawn edit")
            << int(Maker) << edit << saveParam(1, KeyV, StateVerified, "7") << undo
            << itemsParam(1, {{1, KeyV}}) << int(Maker) << del << itemsParam(1, {{1, KeyV}}) << msg::Stale
            << true;
        QTest::newRow("undo from a view older than the last edit")
            << int(Maker) << edit << saveParam(1, KeyM, StateModified, "12") << QString() << QString()
            << int(Maker) << undo << itemsParam(1, {{1, KeyM}}) << msg::Stale << true;
        QTest::newRow("send-back of a creation the maker changed")
            << int(Maker) << edit << saveParam(1, KeyP, StateNew, "999") << QString() << QString()
            << int(Checker) << QStringLiteral("TAJZSZ_Reject")
            << rejectParam(1, KeyP, StateNew, QStringLiteral("不对")) << msg::PendingChanged << true;
        QTest::newRow("undo of a change another maker took over")
            << int(Boss) << edit << saveParam(1, KeyP, StateNew, "31") << QString() << QString() << int(Maker)
            << undo << itemsParam(1, {{1, KeyP}}) << msg::Stale << false;
    }

    void staleViewRefused()
    {
        QFETCH(int, firstUser);
        QFETCH(QString, firstMethod);
        QFETCH(QString, firstParam);
        QFETCH(QString, thenMethod);
        QFETCH(QString, thenParam);
        QFETCH(int, user);
        QFETCH(QString, method);
        QFETCH(QString, param);
        QFETCH(QString, message);
        QFETCH(bool, freshSucceeds);
        static const QRegularExpression itemId(QStringLiteral("ItemID=\"(\\d+)\""));
        const int bh = itemId.match(param).captured(1).toInt();
        const int seen = versionOf(1, bh); // what the second operator loaded
        expectOk(call(firstUser, firstMethod, firstParam));
        if (!thenMethod.isEmpty())
            expectOk(call(firstUser, thenMethod, thenParam));
        QVERIFY(versionOf(1, bh) > seen);

        const QStringList before = snapshot();
        QString stale = param;
        stale.replace(QStringLiteral("/>"), QStringLiteral(" Version=\"%1\"/>").arg(seen));
        const Answer a = callAsSent(user, method, stale);
        QVERIFY2(a.rc < 0, qPrintable(QStringLiteral("accepted with rc %1").arg(a.rc)));
        QCOMPARE(a.error, message);
        QCOMPARE(snapshot(), before);
        if (freshSucceeds)
            expectOk(call(user, method, param));
    }

    void changingCallsNeedTheVersion_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("message");
        const QString edit = QStringLiteral("TAJZSZ_Edit"), verify = QStringLiteral("TAJZSZ_Verify");
        QTest::newRow("edit without")
            << int(Maker) << edit << saveParam(1, KeyV, StateVerified, "7") << msg::Stale;
        QTest::newRow("verify without")
            << int(Checker) << verify << saveParam(1, KeyP, StateNew, "5") << msg::PendingChanged;
        QTest::newRow("batch verify without")
            << int(Checker) << verify << batchParam(1, KeyP, StateNew) << msg::PendingChanged;
        QTest::newRow("delete without")
            << int(Maker) << QStringLiteral("TAJZSZ_Del") << itemsParam(1, {{1, KeyV}}) << msg::Stale;
        QTest::newRow("undo without")
            << int(Maker) << QStringLiteral("TAJZSZ_Undo") << itemsParam(1, {{1, KeyP}}) << msg::Stale;
        QTest::newRow("not a number")
            << int(Maker) << edit << saveParam(1, KeyV, StateVerified, "7").replace("/>", " Version=\"x\"/>")
            << msg::Stale;
        QTest::newRow("empty") << int(Maker) << edit
                               << saveParam(1, KeyV, StateVerified, "7").replace("/>", " Version=\"\"/>")
                               << msg::Stale;
        QTest::newRow("a later one") << int(Checker) << verify
                                     << batchParam(1, KeyP, StateNew).replace("/>", " Version=\"99\"/>")
                                     << msg::PendingChanged;
        QTest::newRow("one of two items without")
            << int(Maker) << QStringLiteral("TAJZSZ_Undo")
            << QStringLiteral("<Param Verify=\"1\"><Item FundID=\"1\"  ItemID=\"%1\" Version=\"%2\"/>"
                              "<Item FundID=\"1\"  ItemID=\"%3\"/></Param>")
                   .arg(KeyP)
                   .arg(1)
                   .arg(KeyM)
            << QStringLiteral("第2条记录（账套1，编号3）：") + msg::Stale;
    }

    void changingCallsNeedTheVersion()
    {
        QFETCH(int, user);
        QFETCH(QString, method);
        QFETCH(QString, param);
        QFETCH(QString, message);
        const QStringList before = snapshot();
        const Answer a = callAsSent(user, method, param);
        QVERIFY2(a.rc < 0, qPrintable(QStringLiteral("accepted with rc %1").arg(a.rc)));
        QCOMPARE(a.error, message);
        QCOMPARE(snapshot(), before);
    }

    // The right on the settings window counts at the server beside the account set's.
    void windowRightAtTheServer_data()
    {
        QTest::addColumn<int>("formMask");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("message"); // empty: allowed
        const QString none = msg::NoWindowRight;
        const QString add = addParam(1, "F2", "A2", 10);
        const struct {
            const char *method;
            QString param;
            const char *bitName; // the bit the method needs, or nullptr for any right
        } calls[] = {
            {"TAJZSZ_List", listParam("1"), nullptr},
            {"TAJZSZ_Item", itemParam(1, KeyV, 1, QStringLiteral("View")), nullptr},
            {"TAJZSZ_Add", add, "维护"},
            {"TAJZSZ_Edit", saveParam(1, KeyV, StateVerified, "7"), "维护"},
            {"TAJZSZ_Verify", batchParam(1, KeyP, StateNew), "复核"},
            {"TAJZSZ_Del", itemsParam(1, {{1, KeyV}}), "删除"},
            {"TAJZSZ_Undo", itemsParam(1, {{1, KeyQ}}), "维护"},
            {"TASZ_JJTZLX", QStringLiteral("<Param FundID=\"1\"/>"), nullptr},
            {"TASZ_GetXssList", QString(), nullptr},
            {"TASZ_GetFjjjdmList", QStringLiteral("<Param FundID=\"1\"/>"), nullptr},
            {"TAJZSZ_Reject", rejectParam(1, KeyP, StateNew, QStringLiteral("原因")), "复核"},
            {"TAJZSZ_History", historyParam(1, KeyV), nullptr},
        };
        for (const auto &c : calls) {
            QTest::addRow("%s, no window right", c.method)
                << 0 << QString::fromLatin1(c.method) << c.param
                << (c.bitName ? msg::NoWindowRightFor.arg(QString::fromUtf8(c.bitName)) : none);
            QTest::addRow("%s, window right 6", c.method)
                << 6 << QString::fromLatin1(c.method) << c.param
                << (c.bitName && QByteArray(c.bitName) == "维护"
                        ? msg::NoWindowRightFor.arg(msg::RightMaintainName)
                        : QString());
        }
    }

    void windowRightAtTheServer()
    {
        QFETCH(int, formMask);
        QFETCH(QString, method);
        QFETCH(QString, param);
        QFETCH(QString, message);
        // Every right on the account sets; the window's alone differs. Boss made KeyQ, so undo
        // is Boss's to try.
        QString e;
        QVERIFY2(m_server->grantForm(Boss, formMask, &e), qPrintable(e));
        const QStringList before = snapshot();
        const Answer a = call(Boss, method, param);
        if (message.isEmpty()) {
            QVERIFY2(a.rc >= 0, qPrintable(a.error));
        } else {
            QVERIFY2(a.rc < 0, qPrintable(QStringLiteral("accepted with rc %1").arg(a.rc)));
            QCOMPARE(a.error, message);
            QCOMPARE(snapshot(), before);
        }
    }

    void pendingListNeedsTheWindowsVerifyRight()
    {
        QString e;
        QVERIFY(call(Boss, "TAJZSZ_PendingList", QString()).count() > 0);
        QVERIFY2(m_server->grantForm(Boss, 3, &e), qPrintable(e));
        const Answer a = call(Boss, "TAJZSZ_PendingList", QString());
        expectOk(a);
        QCOMPARE(a.count(), 0);
    }

    void usersAndAccountSetsListedOnlyToHoldersOfARight()
    {
        QString e;
        QVERIFY2(qztest::addReadyUser(*m_server, 16, QStringLiteral("无权限"), kPw, &e), qPrintable(e));
        m_calls->setPasswords({kPw, BusinessServer::demoPassword()});
        for (const char *method : {"Get_User_List", "GetGLZT_MOM_List"}) {
            const Answer a = call(16, method, QStringLiteral("<Param FundID=\"\"/>"));
            QCOMPARE(a.rc, int(BusinessServer::Refused));
            QCOMPARE(a.error, msg::NoRightAtAll);
        }
        QVERIFY2(m_server->grantBook(16, 3, 4, &e), qPrintable(e));
        QCOMPARE(call(16, "Get_User_List", QString()).count(), 6);
        QCOMPARE(call(16, "GetGLZT_MOM_List", QStringLiteral("<Param FundID=\"\"/>")).count(), 3);
    }

    // Only well-formed XML is acted on, by every method; the refusal names the position.
    void malformedParametersRefused_data()
    {
        QTest::addColumn<QString>("param");
        QTest::addColumn<int>("position");
        const struct {
            const char *name;
            QString text;
            int position; // 1-based, in UTF-16 units
        } texts[] = {
            {"duplicate attribute", QStringLiteral("<Param FundID=\"1\" ItemID=\"1\" FundID=\"2\"/>"), 30},
            {"second root", QStringLiteral("<Param FundID=\"1\"/><Param FundID=\"2\"/>"), 20},
            {"trailing text", QStringLiteral("<Param FundID=\"1\"/>abc"), 20},
            {"text before the root", QStringLiteral("x<Param FundID=\"1\"/>"), 1},
            {"undeclared entity", QStringLiteral("<Param FundID=\"1\" DYJJ=\"&nope;\"/>"), 25},
            {"reference to U+0001", QStringLiteral("<Param FundID=\"1\" DYJJ=\"&#1;\"/>"), 25},
            {"reference to U+0000", QStringLiteral("<Param FundID=\"1\" DYJJ=\"&#0;abc\"/>"), 25},
            {"reference to U+FFFE", QStringLiteral("<Param FundID=\"1\" DYJJ=\"&#xFFFE;\"/>"), 25},
            {"raw control character", QStringLiteral("<Param FundID=\"1\" DYJJ=\"a\x01\"/>"), 26},
            {"lone surrogate", QStringLiteral("<Param FundID=\"1\" DYJJ=\"") + QChar(0xD800) + QStringLiteral("\"/>"), 25},
            {"document type with an entity",
             QStringLiteral("<!DOCTYPE p [<!ENTITY x \"1\">]><Param FundID=\"&x;\"/>"), 1},
            {"< in an attribute value", QStringLiteral("<Param FundID=\"<1\"/>"), 16},
            {"bare ampersand", QStringLiteral("<Param FundID=\"1\" DYJJ=\"a & b\"/>"), 27},
            {"unclosed element", QStringLiteral("<Param FundID=\"1\">"), -1},
            {"mismatched end tag", QStringLiteral("<Param><Item FundID=\"1\"></Param>"), -1},
        };
        for (const auto &t : texts)
            QTest::newRow(t.name) << t.text << t.position;
    }

    // Each text is sent to every method on one fixture: a fixture per method and text would
    // cost hundreds of set-ups through qzserverd on PostgreSQL for the same check.
    void malformedParametersRefused()
    {
        QFETCH(QString, param);
        QFETCH(int, position);
        const QStringList before = snapshot();
        for (const QString &method : BusinessServer::methodNames()) {
            const Answer a = callAsSent(Boss, method, param);
            const QString what = QStringLiteral("%1: rc %2, %3").arg(method).arg(a.rc).arg(a.error);
            QVERIFY2(a.rc == int(BusinessServer::BadParameter), qPrintable(what));
            QVERIFY2(a.error.startsWith(QStringLiteral("参数格式错误：")), qPrintable(what));
            if (position > 0)
                QVERIFY2(a.error.endsWith(QStringLiteral("（位置%1）").arg(position)), qPrintable(what));
            else
                QVERIFY2(a.error.contains(QStringLiteral("（位置")), qPrintable(what));
        }
        QCOMPARE(snapshot(), before);
    }

    void wellFormedReferencesAreValues()
    {
        // Character references to allowed characters, CDATA inside the root and comments stay fine.
        const int bh = callAsSent(Maker, "TAJZSZ_Add",
                                  QStringLiteral("<!-- a & b --><param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"F2\" "
                                                 "JGID=\"A2\" YWLX=\"3\" DYJJ=\"&#x4E2D;&#25991;&amp;\" JZTS=\"5\" "
                                                 "vc_jzrqlx=\"1\"><![CDATA[ <&> ]]></param>"))
                           .rc;
        QVERIFY(bh > 0);
        const Answer a = call(Maker, "TAJZSZ_List", listParam("1"));
        QCOMPARE(a.at(a.rowsOf(1, bh)[0], "VC_DYJJ").toString(), QStringLiteral("中文&"));
    }

    // Shapes within the bounds of a parameter text are answered, one step past them refused at
    // once: an addition's text with attributes added to its element (9 of its own) and children.
    void hostileParameterShapes_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("children");
        QTest::addColumn<QString>("message"); // empty: answered
        QTest::addColumn<QString>("at");      // the refusal points at the first occurrence of this text
        const QString head = addParam(1, "F2", "A2", 1).chopped(2);
        const auto names = [](int from, int count) {
            QString s;
            for (int i = from; i < from + count; ++i)
                s += QStringLiteral(" a%1=\"1\"").arg(i);
            return s;
        };
        const auto repeated = [](const QString &piece, int count) { return piece.repeated(count); };
        // levels elements <a> nested, then inner inside the innermost
        const auto nested = [](int levels, const QString &inner = QString()) {
            return QStringLiteral("<a>").repeated(levels) + inner + QStringLiteral("</a>").repeated(levels);
        };
        const QString name256 = QStringLiteral("n").repeated(256);
        const QString refusedName = QStringLiteral("名称过长");
        const struct {
            const char *name;
            QString attributes, children, message, at;
        } rows[] = {
            {"256 attributes", names(0, 247), {}, {}, {}},
            {"257 attributes", names(0, 248), {}, QStringLiteral("一个元素的属性过多"), QStringLiteral("a247=")},
            {"100,000 attributes", names(0, 100000), {}, QStringLiteral("一个元素的属性过多"), QStringLiteral("a247=")},
            {"a repeat among 256 attributes", names(0, 246) + QStringLiteral(" JJDM=\"F1\""), {},
             QStringLiteral("属性JJDM重复"), QStringLiteral("JJDM=\"F1\"")},
            {"10,000 repeats", QStringLiteral(" d=\"1\"") + repeated(QStringLiteral(" d=\"2\""), 9999), {},
             QStringLiteral("属性d重复"), QStringLiteral("d=\"2\"")},
            {"1,000,000 elements", {}, repeated(QStringLiteral("<a/>"), 999999), {}, {}},
            {"1,000,001 elements", {}, repeated(QStringLiteral("<a/>"), 999999) + QStringLiteral("<b/>"),
             QStringLiteral("元素过多"), QStringLiteral("<b/>")},
            {"32 levels", {}, nested(31), {}, {}},
            {"33 levels", {}, nested(31, QStringLiteral("<b/>")), QStringLiteral("元素嵌套过深"), QStringLiteral("<b/>")},
            {"200,000 levels", {}, nested(31, QStringLiteral("<b>") + nested(200000) + QStringLiteral("</b>")),
             QStringLiteral("元素嵌套过深"), QStringLiteral("<b>")},
            {"attribute name of 256", QStringLiteral(" %1=\"1\"").arg(name256), {}, {}, {}},
            {"attribute name of 257", QStringLiteral(" %1x=\"1\"").arg(name256), {}, refusedName, name256},
            {"element name of 256", {}, QStringLiteral("<%1/>").arg(name256), {}, {}},
            {"element name of 257", {}, QStringLiteral("<%1x/>").arg(name256), refusedName, name256},
            {"end tag name of 1,000,000", {}, QStringLiteral("<a></%1>").arg(QStringLiteral("a").repeated(1000000)),
             refusedName, QStringLiteral("aa")},
            {"value of 65,536", QStringLiteral(" Note=\"%1\"").arg(QStringLiteral("v").repeated(65536)), {}, {}, {}},
            {"value of 65,537", QStringLiteral(" Note=\"%1\"").arg(QStringLiteral("v").repeated(65537)), {},
             QStringLiteral("属性值过长"), QStringLiteral("vvv")},
            {"value of 2,000,000 references", QStringLiteral(" Note=\"%1\"").arg(repeated(QStringLiteral("&amp;"), 2000000)), {},
             QStringLiteral("属性值过长"), QStringLiteral("&amp;")},
            {"text of 65,536", {}, QStringLiteral("t").repeated(65536), {}, {}},
            {"text of 65,537", {}, QStringLiteral("t").repeated(65537), QStringLiteral("文本过长"), QStringLiteral("ttt")},
            {"comment of 65,537", {}, QStringLiteral("<!--%1-->").arg(QStringLiteral("c").repeated(65537)),
             QStringLiteral("注释过长"), QStringLiteral("<!--")},
            {"undefined prefix", QStringLiteral(" a:b=\"1\""), {}, QStringLiteral("不接受带前缀的名称“a:b”"),
             QStringLiteral("a:b")},
            {"declared prefix", QStringLiteral(" xmlns:q=\"urn:q\" q:b=\"1\""), {},
             QStringLiteral("不接受带前缀的名称“xmlns:q”"), QStringLiteral("xmlns:q")},
            {"prefixed child", {}, QStringLiteral("<q:Item/>"), QStringLiteral("不接受带前缀的名称“q:Item”"),
             QStringLiteral("q:Item")},
            {"name of a colon only", QStringLiteral(" :=\"1\""), {}, QStringLiteral("不接受带前缀的名称“:”"),
             QStringLiteral(":=")},
        };
        for (const auto &r : rows)
            QTest::newRow(r.name) << head + r.attributes << r.children << r.message << r.at;
    }

    void hostileParameterShapes()
    {
        QFETCH(QString, attributes);
        QFETCH(QString, children);
        QFETCH(QString, message);
        QFETCH(QString, at);
        const QString param = attributes + QStringLiteral(">") + children + QStringLiteral("</param>");
        const QStringList before = snapshot();
        const Answer a = callAsSent(Maker, "TAJZSZ_Add", param);
        if (message.isEmpty()) {
            QVERIFY2(a.rc > 0, qPrintable(a.error));
            return;
        }
        QCOMPARE(a.rc, int(BusinessServer::BadParameter));
        QVERIFY2(a.error.startsWith(QStringLiteral("参数格式错误：") + message), qPrintable(a.error));
        QVERIFY2(a.error.endsWith(QStringLiteral("（位置%1）").arg(param.indexOf(at) + 1)), qPrintable(a.error));
        QCOMPARE(snapshot(), before);
    }

    // Values reach the method as sent, whatever characters surround them and however long the
    // text before them (the text is turned to UTF-8 in pieces as it is checked).
    void valuesReadAsSent_data()
    {
        QTest::addColumn<QString>("before"); // an attribute's value ahead of the one read
        QTest::addColumn<QString>("value");
        const QString mixed = QStringLiteral("aé中") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("&amp;b");
        QTest::newRow("short") << QString() << QStringLiteral("é中") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("x");
        QTest::newRow("after 55,000 mixed units") << mixed.repeated(5000) << QStringLiteral("中x") + QString::fromUcs4(U"\U0001F600");
        QTest::newRow("pairs at every offset") << QStringLiteral("x") + QString::fromUcs4(U"\U0001F600").repeated(30000)
                                               << QString::fromUcs4(U"\U0001F600\U00010437") + QStringLiteral("é");
        QTest::newRow("after a long text of two-byte characters") << QStringLiteral("é").repeated(65536)
                                                                  << QStringLiteral("ÿ中");
    }

    void valuesReadAsSent()
    {
        QFETCH(QString, before);
        QFETCH(QString, value);
        QString param = addParam(1, "F1", "A2", 3, "1", "1", value);
        param.insert(param.indexOf(QLatin1String(" DYJJ=")), QStringLiteral(" Note=\"%1\"").arg(before));
        const int bh = callAsSent(Maker, "TAJZSZ_Add", param).rc;
        QVERIFY(bh > 0);
        const Answer a = call(Maker, "TAJZSZ_List", listParam("1"));
        QCOMPARE(a.at(a.rowsOf(1, bh)[0], "VC_DYJJ").toString(), value);
    }

    // The largest texts callers send: a batch with an <Item> per chosen record.
    void largeBatchPasses()
    {
        constexpr int kItems = 1500;
        {
            QSqlQuery q(probe());
            QVERIFY(probe().transaction());
            q.prepare(QStringLiteral("INSERT INTO tajzsz (l_ztbh, l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, vc_dyjj, "
                                     "l_jzts, vc_jzrqlx, state, vc_llr, vc_fhr, l_version) "
                                     "VALUES (2, ?, 0, 'G1', 'A1', 1, NULL, 5, '1', ?, '10', '11', 1)"));
            for (int bh = 1; bh <= kItems; ++bh) {
                q.addBindValue(bh);
                q.addBindValue(int(StateVerified));
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            }
            QVERIFY(probe().commit());
        }
        QString param = QStringLiteral("<Param Verify=\"1\">");
        for (int bh = 1; bh <= kItems; ++bh)
            param += QStringLiteral("<Item FundID=\"2\"  ItemID=\"%1\" Version=\"1\"/>").arg(bh);
        param += QStringLiteral("</Param>");
        expectOk(callAsSent(Maker, "TAJZSZ_Del", param));
        QSqlQuery q(probe());
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM tajzsz WHERE l_ztbh = 2 AND state = %1").arg(int(StateDeleted))));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), kItems);
    }

    void databaseFilesOwnerOnly()
    {
        if (m_dbs->engine() != qztest::Engine::Sqlite)
            QSKIP("a SQLite file's modes");
        const mode_t old = ::umask(022);
        const QString path = m_dir.filePath(QStringLiteral("modes.db"));
        QString e;
        {
            BusinessServer s(path);
            QVERIFY2(s.initialize(true, &e), qPrintable(e));
            QVERIFY(s.fileWarnings().isEmpty());
            for (const QString &f : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
                struct stat st {};
                QVERIFY2(::stat(QFile::encodeName(f).constData(), &st) == 0, qPrintable(f));
                QCOMPARE(int(st.st_mode & 0777), 0600);
            }
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
            const QStringList warnings = s.fileWarnings();
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings[0].contains(QStringLiteral("chmod 600")) && warnings[0].contains(path),
                     qPrintable(warnings[0]));
        }
        ::umask(old);
    }

    void loginChecksTheHash()
    {
        QCOMPARE(m_server->login(Maker, kPw).rc, int(Maker));
        QCOMPARE(m_server->login(Maker, kPw).userName, QStringLiteral("用户10"));
        const qz::LoginResult wrong = m_server->login(Maker, QStringLiteral("PW"));
        QVERIFY(wrong.rc < 0);
        QVERIFY(!wrong.error.isEmpty());
        QVERIFY(m_server->login(4242, kPw).rc < 0);
        QSqlQuery q(probe());
        q.exec(QStringLiteral("SELECT vc_password FROM qz_user WHERE l_id = 10"));
        QVERIFY(q.next());
        const QString stored = q.value(0).toString();
        // The tests' cost (QZ_PBKDF2_ITERATIONS below what an install may set).
        QVERIFY2(stored.startsWith(QStringLiteral("$argon2id$v=19$m=64,t=2,p=1$")), qPrintable(stored));
        // The stored text is the scheme, the version, the cost, a salt and a digest, never the
        // password: each part is checked for what it is, not for what random base64 might contain.
        const QStringList parts = stored.split(QLatin1Char('$'));
        QCOMPARE(parts.size(), 6);
        QCOMPARE(QByteArray::fromBase64(parts[4].toLatin1()).size() >= 16, true);
        QCOMPARE(QByteArray::fromBase64(parts[5].toLatin1()).size(), 32);
        QVERIFY(!parts.contains(kPw));
        QVERIFY(qz::verifyPassword(kPw, stored));
        QVERIFY(!qz::verifyPassword(
            kPw, parts.mid(0, 5).join(QLatin1Char('$')) + QStringLiteral("$")
                                      + QString::fromLatin1(QByteArray(32, 'x').toBase64(QByteArray::OmitTrailingEquals))));
        QString e;
        QVERIFY(m_server->setPassword(Maker, kNeu, &e));
        QVERIFY(m_server->login(Maker, kPw).rc < 0);
        // The administrator's password is right, and its user is asked for one of their own.
        QCOMPARE(m_server->login(Maker, kNeu).rc, int(LoginNeedNewPassword));
    }

    void unknownUserCostsTheSameHashing()
    {
        // An unknown ID must cost the same hashing as a known one, or the answer's time tells
        // which IDs exist. Counted in iterations, not measured in time.
        QString e;
        QVERIFY2(m_server->setPassword(Maker, kNeu, &e), qPrintable(e));
        auto work = [&](int user, qz::LoginResult *r) {
            const quint64 before = qz::passwordHashWork();
            *r = m_server->login(user, QStringLiteral("wrong"));
            return qz::passwordHashWork() - before;
        };
        qz::LoginResult known, unknown;
        const quint64 knownWork = work(Maker, &known);
        const quint64 unknownWork = work(4242, &unknown);
        QVERIFY(known.rc < 0 && unknown.rc < 0);
        QCOMPARE(unknown.error, known.error);
        QVERIFY(knownWork > 0);
        QCOMPARE(unknownWork, knownWork);
    }

    void adminRefusesBadInput()
    {
        QString e;
        QVERIFY(!m_server->addUser(Maker, QStringLiteral("again"), QStringLiteral("x"), &e));
        QVERIFY(!e.isEmpty());
        QVERIFY(!m_server->grantBook(Maker, 9, 1, &e));
        QVERIFY(!m_server->grantBook(Maker, 1, 16, &e));
        QVERIFY(!m_server->grantForm(Maker, -1, &e));
        QVERIFY(!m_server->addFund(9, QStringLiteral("Z1"), QStringLiteral("z"), &e));
        QVERIFY(!m_server->addAgent(QStringLiteral("ALL"), QStringLiteral("z"), &e));
        QVERIFY(!m_server->setParam(WorkflowParam, QStringLiteral("4"), &e));
        for (const char *memory : {"19455", "1048577", "lots"})
            QVERIFY(!m_server->setParam(QStringLiteral("QZ_ARGON2_MEMORY_KIB"), QString::fromLatin1(memory), &e));
        QVERIFY2(m_server->setParam(QStringLiteral("QZ_ARGON2_MEMORY_KIB"), QStringLiteral("65536"), &e), qPrintable(e));
        QVERIFY(!m_server->addBook(1, QStringLiteral("dup"), 1, &e));
    }

    void twoInstancesShareOneFile()
    {
        BusinessServer other(m_path);
        QString e;
        QVERIFY2(other.open(&e), qPrintable(e));
        const int bh = other.call(Maker, "TAJZSZ_Add", addParam(1, "F2", "A2", 4), nullptr, &e);
        QCOMPARE(bh, 6);
        QCOMPARE(call(Maker, "TAJZSZ_Add", addParam(1, "F2", "A2", 4)).error, msg::Duplicate);
        QCOMPARE(call(Maker, "TAJZSZ_Add", addParam(1, "F2", "A2", 10)).rc, 7);
    }

    void demoDataIsIdempotent()
    {
        QString e;
        QVERIFY2(m_server->initialize(true, &e), qPrintable(e));
        const QStringList once = snapshot();
        QVERIFY2(m_server->initialize(true, &e), qPrintable(e));
        QCOMPARE(snapshot(), once);
        const Answer a = call(1, "TAJZSZ_List", listParam("1,2,3"));
        expectOk(a);
        QSet<int> states;
        for (int r = 0; r < a.count(); ++r)
            states << a.at(r, "state").toInt();
        QCOMPARE(states, (QSet<int>{0, 1, 2, 3, 4, 5}));
        QCOMPARE(m_server->login(1002, BusinessServer::demoPassword()).rc, 1002);
    }

    void schemaUpgradeKeepsData()
    {
        // A database as the first version made it.
        QString e;
        const QString path = m_dbs->create(QStringLiteral("v1"), &e);
        QVERIFY2(!path.isEmpty(), qPrintable(e));
        const auto dialect = qz::SqlDialect::forDatabase(path, &e);
        QVERIFY2(dialect, qPrintable(e));
        {
            QVERIFY2(qztest::TestDatabases::openConnection(QStringLiteral("v1"), path, &e), qPrintable(e));
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("v1"), false);
            QSqlQuery q(db);
            QStringList sql = {QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL PRIMARY KEY, "
                                              "d_applied VARCHAR(32) NOT NULL)"),
                               QStringLiteral("INSERT INTO schema_version VALUES (1, '2024-01-01T00:00:00')")};
            sql += qz::ServerSchema::stepStatements(1, *dialect);
            sql += {
                QStringLiteral("INSERT INTO qz_user VALUES (7, '老用户', '%1')")
                    .arg(qz::pbkdf2PasswordHash(QStringLiteral("old"), 1000)),
                QStringLiteral("INSERT INTO qz_book VALUES (1, '旧账套', 1)"),
                QStringLiteral("INSERT INTO qz_fund VALUES (1, 'F1', '旧分级')"),
                QStringLiteral("INSERT INTO qz_book_grant VALUES (7, 1, 7)"),
                QStringLiteral("INSERT INTO qz_form_grant VALUES (7, 'TAJZSZ', 7)"),
                QStringLiteral("INSERT INTO tajzsz VALUES (1, 7, 0, 'F1', 'ALL', 1, '', 30, 'Z', 1, '7', '8')"),
                QStringLiteral("INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh) "
                               "VALUES ('2024-01-01T00:00:00', 7, 'DEL', 1, 9)"),
            };
            for (const QString &s : sql)
                QVERIFY2(q.exec(s), qPrintable(q.lastError().text() + QStringLiteral(": ") + s));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));

        BusinessServer upgraded(path);
        upgraded.setSecondFactorKeyFile(m_dir.filePath(QStringLiteral("upgrade.totpkey")));
        QVERIFY2(upgraded.open(&e), qPrintable(e));
        // The old hash reads; the verify right asks for the second factor (the default) first.
        QCOMPARE(upgraded.login(7, QStringLiteral("old")).rc, int(LoginNeedEnrolment));
        QString xml;
        QCOMPARE(upgraded.call(7, "TAJZSZ_List", listParam("1"), &xml, &e), 0);
        const RecordsetPtr rs = ReadRowsetXml(xml);
        QVERIFY(rs);
        QCOMPARE(rs->recordCount(), 1);
        QCOMPARE(rs->valueAt(0, rs->fieldIndex(QStringLiteral("L_JZTS"))).toInt(), 30);
        QCOMPARE(rs->valueAt(0, rs->fieldIndex(QStringLiteral("VC_FHR"))).toString(), QStringLiteral("8"));
        // Keys made before versions start at 1.
        QCOMPARE(rs->valueAt(0, rs->fieldIndex(QStringLiteral("L_VERSION"))).toInt(), 1);
        QCOMPARE(upgraded.call(
                     7, "TAJZSZ_Edit",
                     saveParam(1, 7, StateVerified, "31", QString(), "Z").replace("/>", " Version=\"1\"/>"),
                     nullptr, &e),
                 0);
        // New numbers pass every number used before, the deleted key's included.
        QCOMPARE(upgraded.call(7, "TAJZSZ_Add", addParam(1, "F1", "ALL", 2), nullptr, &e), 10);
        // The history reads the old rows beside the new ones; administration is logged.
        QCOMPARE(upgraded.call(7, "TAJZSZ_History", QStringLiteral("<Param FundID=\"1\"/>"), &xml, &e), 0);
        const RecordsetPtr steps = ReadRowsetXml(xml);
        QVERIFY(steps);
        QCOMPARE(steps->recordCount(), 3);
        QCOMPARE(steps->valueAt(0, steps->fieldIndex(QStringLiteral("VC_OP"))).toString(), QStringLiteral("直接删除"));
        QCOMPARE(steps->valueAt(2, steps->fieldIndex(QStringLiteral("VC_OP"))).toString(), QStringLiteral("新增"));
        QVERIFY2(upgraded.grantForm(7, 3, &e), qPrintable(e));
        QVector<qz::AdminLogEntry> log;
        QVERIFY2(upgraded.adminLog(QDate(), QDate(), &log, &e), qPrintable(e));
        QCOMPARE(log.size(), 1);
        upgraded.close();

        // A database of a newer build is refused, not damaged.
        {
            QVERIFY2(qztest::TestDatabases::openConnection(QStringLiteral("v1"), path, &e), qPrintable(e));
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("v1"), false);
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), BusinessServer::schemaVersion());
            QVERIFY(q.exec(QStringLiteral("INSERT INTO schema_version VALUES (99, 'later')")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));
        BusinessServer newer(path);
        QVERIFY(!newer.open(&e));
        QVERIFY(e.contains(QStringLiteral("99")));
    }

    // ---- send-back, history and the administration log ----------------------------------------

    // Sends each kind of pending change back: the table as after a withdrawal, the version
    // raised, one history row with the checker, the database time, the reason and the maker.
    void sendBack_data()
    {
        QTest::addColumn<int>("bh");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("bossDeletesFirst"); // a deletion by another maker than the row's
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("rowsAfter"); // state|days|modifier|verifier
        QTest::addColumn<QString>("maker");
        const QStringList verified{QStringLiteral("1|5|10|11")};
        QTest::newRow("creation") << int(KeyP) << 2 << false << QStringLiteral("  天数不对 ") << QStringLiteral("天数不对")
                                  << QStringList() << QStringLiteral("10");
        QTest::newRow("modification, 200 characters")
            << int(KeyM) << 3 << false << QString(200, QChar(0x6587)) << QString(200, QChar(0x6587)) << verified
            << QStringLiteral("10");
        QTest::newRow("deletion, two lines") << int(KeyD) << 4 << false << QStringLiteral("第一行\n第二行")
                                             << QStringLiteral("第一行\n第二行") << verified << QStringLiteral("10");
        QTest::newRow("deletion by another maker")
            << int(KeyV) << 4 << true << QStringLiteral("不应删除") << QStringLiteral("不应删除") << verified
            << QStringLiteral("12");
    }

    void sendBack()
    {
        QFETCH(int, bh);
        QFETCH(int, state);
        QFETCH(bool, bossDeletesFirst);
        QFETCH(QString, reason);
        QFETCH(QString, stored);
        QFETCH(QStringList, rowsAfter);
        QFETCH(QString, maker);
        if (bossDeletesFirst)
            expectOk(call(Boss, "TAJZSZ_Del", itemsParam(1, {{1, bh}})));
        const int version = versionOf(1, bh);
        const int history = historyCount(1, bh);
        const QString from = databaseNow();
        QCOMPARE(call(Checker, "TAJZSZ_Reject", rejectParam(1, bh, state, reason)).rc, 0);
        const QString to = databaseNow();
        QCOMPARE(keyRows(1, bh), rowsAfter);
        if (!rowsAfter.isEmpty())
            QCOMPARE(versionOf(1, bh), version + 1);
        QCOMPARE(historyCount(1, bh), history + 1);
        const QStringList last = lastHistoryRow();
        QCOMPARE(last.mid(0, 6), (QStringList{QStringLiteral("REJECT"), QStringLiteral("11"), QString::number(bh),
                                             QString::number(state), rowsAfter.isEmpty() ? QStringLiteral("<null>") : QStringLiteral("1"),
                                             stored}));
        QCOMPARE(last[6], maker);
        QVERIFY2(from <= last[7] && last[7] <= to, qPrintable(last[7]));
        // Sent back once: nothing left to send back.
        QVERIFY(call(Checker, "TAJZSZ_Reject", rejectParam(1, bh, state, reason)).rc < 0);
    }

    void sendBackRefusals_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("user");
        QTest::addColumn<int>("formMask"); // the user's window right; -1: as the fixture has it
        QTest::addColumn<QString>("param");
        QTest::addColumn<bool>("asSent"); // without the fresh version appended
        QTest::addColumn<QString>("message");
        const QString reason = QStringLiteral("原因");
        QTest::newRow("no verify right") << 1 << int(Maker) << -1 << rejectParam(1, KeyP, StateNew, reason)
                                         << false << msg::NoBookRightFor.arg(1).arg(msg::RightVerifyName);
        QTest::newRow("no right on the set")
            << 1 << int(Nobody) << -1 << rejectParam(1, KeyP, StateNew, reason) << false
            << msg::NoBookRightFor.arg(1).arg(msg::RightVerifyName);
        QTest::newRow("window right missing")
            << 1 << int(Checker) << 3 << rejectParam(1, KeyP, StateNew, reason) << false
            << msg::NoWindowRightFor.arg(msg::RightVerifyName);
        QTest::newRow("own change, setting 2")
            << 2 << int(Boss) << -1 << rejectParam(1, KeyQ, StateNew, reason) << false
            << msg::OwnChangeReject;
        QTest::newRow("stale state") << 1 << int(Checker) << -1 << rejectParam(1, KeyP, StateModified, reason)
                                     << false << msg::Stale;
        QTest::newRow("stale version")
            << 1 << int(Checker) << -1
            << rejectParam(1, KeyP, StateNew, reason).replace("/>", " Version=\"99\"/>") << true
            << msg::PendingChanged;
        QTest::newRow("no version") << 1 << int(Checker) << -1 << rejectParam(1, KeyM, StateModified, reason)
                                    << true << msg::PendingChanged;
        QTest::newRow("empty reason")
            << 1 << int(Checker) << -1 << rejectParam(1, KeyP, StateNew, QStringLiteral(" \t ")) << false
            << msg::ReasonRequired;
        QTest::newRow("no reason") << 1 << int(Checker) << -1
                                   << batchParam(1, KeyP, StateNew).replace("/>", " Verify=\"1\"/>") << false
                                   << msg::ReasonRequired;
        QTest::newRow("201 characters")
            << 1 << int(Checker) << -1 << rejectParam(1, KeyP, StateNew, QString(201, QLatin1Char('x')))
            << false << msg::ReasonTooLong.arg(200);
        QTest::newRow("workflow off") << 3 << int(Checker) << -1 << rejectParam(1, KeyP, StateNew, reason, 0)
                                      << false << msg::RejectWhileOff;
        // The workflow setting changed since the window was opened, either way.
        QTest::newRow("Verify 0 while the workflow is on")
            << 1 << int(Checker) << -1 << rejectParam(1, KeyP, StateNew, reason, 0) << false << msg::WorkflowChanged;
        QTest::newRow("Verify 1 while the workflow is off")
            << 3 << int(Checker) << -1 << rejectParam(1, KeyP, StateNew, reason) << false << msg::WorkflowChanged;
        QTest::newRow("not pending") << 1 << int(Checker) << -1 << rejectParam(1, KeyV, StateVerified, reason)
                                     << false << msg::NotPending;
        QTest::newRow("not found") << 1 << int(Checker) << -1 << rejectParam(1, 99, StateNew, reason) << false
                                   << msg::NotFound;
    }

    void sendBackRefusals()
    {
        QFETCH(int, setting);
        QFETCH(int, user);
        QFETCH(int, formMask);
        QFETCH(QString, param);
        QFETCH(bool, asSent);
        QFETCH(QString, message);
        setWorkflow(setting);
        QString e;
        if (formMask >= 0)
            QVERIFY2(m_server->grantForm(user, formMask, &e), qPrintable(e));
        const QStringList before = snapshot();
        const Answer a = asSent ? callAsSent(user, "TAJZSZ_Reject", param) : call(user, "TAJZSZ_Reject", param);
        QVERIFY2(a.rc < 0, qPrintable(QStringLiteral("accepted with rc %1").arg(a.rc)));
        QCOMPARE(a.error, message);
        QCOMPARE(snapshot(), before);
    }

    // A setting's whole story in order: who did what, with the fields after each step (before it
    // for a withdrawal, a send-back and a verified deletion).
    void historyOfASetting()
    {
        const int bh = call(Maker, "TAJZSZ_Add", addParam(1, "F2", "A2", 10, "3", "Z")).rc;
        QVERIFY(bh > 0);
        expectOk(call(Maker, "TAJZSZ_Edit", saveParam(1, bh, StateNew, "4", QString(), "Z")));
        expectOk(call(Checker, "TAJZSZ_Verify", batchParam(1, bh, StateNew)));
        expectOk(call(Maker, "TAJZSZ_Edit", saveParam(1, bh, StateVerified, "6", QString(), "Z")));
        expectOk(call(Maker, "TAJZSZ_Undo", itemsParam(1, {{1, bh}})));
        expectOk(call(Boss, "TAJZSZ_Del", itemsParam(1, {{1, bh}})));
        expectOk(
            call(Checker, "TAJZSZ_Reject", rejectParam(1, bh, StateDeleted, QStringLiteral("仍在使用"))));
        expectOk(call(Maker, "TAJZSZ_Del", itemsParam(1, {{1, bh}})));
        expectOk(call(Checker, "TAJZSZ_Verify", batchParam(1, bh, StateDeleted)));

        const Answer a = call(MaintainOnly, "TAJZSZ_History", historyParam(1, bh));
        expectOk(a);
        QCOMPARE(a.rs->fieldNames(), kHistoryColumns);
        // op|user|name|before|after|days|modifier|verifier|reason
        const QStringList expected = {
            QStringLiteral("新增|10|用户10|<null>|2|3|10|<null>|<null>"),
            QStringLiteral("修改|10|用户10|2|2|4|10|<null>|<null>"),
            QStringLiteral("复核|11|用户11|2|1|4|10|11|<null>"),
            QStringLiteral("修改|10|用户10|1|3|6|10|<null>|<null>"),
            QStringLiteral("撤回|10|用户10|3|1|6|10|<null>|<null>"),
            // A pending deletion has no verifier yet, though its row keeps the old one.
            QStringLiteral("删除|12|用户12|1|4|4|12|<null>|<null>"),
            QStringLiteral("退回|11|用户11|4|1|4|12|<null>|仍在使用"),
            QStringLiteral("删除|10|用户10|1|4|4|10|<null>|<null>"),
            QStringLiteral("复核|11|用户11|4|<null>|4|10|11|<null>"),
        };
        QStringList got;
        for (int r = 0; r < a.count(); ++r) {
            got << cells(a, r, {"VC_OP", "L_USER", "VC_USERNAME", "L_STATE_BEFORE", "L_STATE_AFTER", "L_JZTS", "VC_LLR",
                                "VC_FHR", "VC_REASON"});
            // The setting's identity and its other fields on every step.
            QCOMPARE(cells(a, r, {"L_ZTBH", "L_BH", "vc_jjdm", "VC_JGID", "VC_JGNAME", "L_YWLX", "vc_jzrqlx"}),
                     QStringLiteral("1|%1|F2|A2|代销二|10|Z").arg(bh));
            if (r > 0) {
                QVERIFY(a.at(r, "L_ID").toInt() > a.at(r - 1, "L_ID").toInt());
                QVERIFY(a.at(r, "D_TIME").toDateTime() >= a.at(r - 1, "D_TIME").toDateTime());
            }
        }
        QCOMPARE(got, expected);
        QVERIFY(a.at(0, "D_TIME").toDateTime().isValid());

        // The period narrowed to the number, or to its fund code: exactly its steps, no
        // workflow-setting rows; another fund code: nothing of it.
        const QString today = databaseNow().left(10);
        for (const QString &narrow : {QStringLiteral(" BH=\"%1\"").arg(bh), QStringLiteral(" JJDM=\"F2\"")}) {
            const QString param = periodParam("1", today, today).replace(QStringLiteral("/>"), narrow + QStringLiteral("/>"));
            const Answer n = call(Boss, "TAJZSZ_History", param);
            expectOk(n);
            QStringList ops;
            for (int r = 0; r < n.count(); ++r) {
                QCOMPARE(n.at(r, "vc_jjdm").toString(), QStringLiteral("F2"));
                if (n.at(r, "L_BH").toInt() == bh)
                    ops << cells(n, r, {"VC_OP", "L_USER", "VC_USERNAME", "L_STATE_BEFORE", "L_STATE_AFTER", "L_JZTS",
                                        "VC_LLR", "VC_FHR", "VC_REASON"});
            }
            QCOMPARE(ops, expected);
        }
        const Answer other = call(Boss, "TAJZSZ_History",
                                  periodParam("1", today, today).replace(QStringLiteral("/>"), QStringLiteral(" JJDM=\"F1\"/>")));
        expectOk(other);
        for (int r = 0; r < other.count(); ++r)
            QVERIFY(other.at(r, "L_BH").toInt() != bh && other.at(r, "vc_jjdm").toString() == QStringLiteral("F1"));
        QCOMPARE(call(Boss, "TAJZSZ_History", periodParam("1", today, today).replace(QStringLiteral("/>"), QStringLiteral(" BH=\"x\"/>"))).rc,
                 int(BusinessServer::BadParameter));

        // A step of the initial data is the system's: no user number.
        insertHistory(databaseNow(), 0, QStringLiteral("INIT"), 1, bh);
        const Answer init = call(MaintainOnly, "TAJZSZ_History", historyParam(1, bh));
        expectOk(init);
        QCOMPARE(cells(init, init.count() - 1, {"VC_OP", "L_USER", "VC_USERNAME"}), QStringLiteral("初始化|<null>|系统"));

        // Without a right on the set: refused.
        const Answer none = call(Nobody, "TAJZSZ_History", historyParam(1, bh));
        QCOMPARE(none.rc, int(BusinessServer::Refused));
        QCOMPARE(none.error, msg::NoBookRight.arg(1));
    }

    // Steps with the workflow off are named as direct ones; the period form shows the workflow
    // setting's changes among the steps, filters by dates and by user, and answers only the
    // sets the user holds some right on.
    void historyByPeriodAndUser()
    {
        m_server->setAdministrator(QStringLiteral("tester"), QStringLiteral("testhost"));
        setWorkflow(WorkflowOff);
        const int bh = call(Boss, "TAJZSZ_Add", addParam(1, "F2", "A2", 10, "3", "1", QString(), 0)).rc;
        QVERIFY(bh > 0);
        expectOk(call(Boss, "TAJZSZ_Edit", saveParam(1, bh, StateVerified, "8", QString(), "1", 0)));
        expectOk(call(Maker, "TAJZSZ_Del", itemsParam(0, {{1, bh}})));
        waitForClockPast(lastHistoryRow().value(7));
        setWorkflow(WorkflowOnOthersVerify);
        // A step of long ago, one of a set Boss holds no right on, and one of another set.
        insertHistory(QStringLiteral("2025-01-15T10:00:00.000"), Checker, QStringLiteral("VERIFY"), 1, KeyV);
        insertHistory(databaseNow(), Boss, QStringLiteral("EDIT"), 3, 1);
        insertHistory(databaseNow(), Boss, QStringLiteral("EDIT"), 2, 1);
        const QString today = databaseNow().left(10);

        Answer a = call(Boss, "TAJZSZ_History", periodParam("1,3", today, today));
        expectOk(a);
        QCOMPARE(a.rs->fieldNames(), kHistoryColumns);
        QStringList ops;
        for (int r = 0; r < a.count(); ++r) {
            if (r > 0)
                QVERIFY(a.at(r, "D_TIME").toDateTime() >= a.at(r - 1, "D_TIME").toDateTime());
            QVERIFY(a.at(r, "L_ZTBH").toInt() != 3);
            if (a.at(r, "L_BH").toInt() == bh || a.at(r, "VC_OP").toString() == QStringLiteral("复核设置"))
                ops << cells(a, r, {"VC_OP", "L_USER", "L_STATE_BEFORE", "L_STATE_AFTER", "L_JZTS", "VC_REASON"});
        }
        QCOMPARE(ops, (QStringList{QStringLiteral("复核设置|<null>|<null>|<null>|<null>|1→3"),
                                   QStringLiteral("直接新增|12|<null>|1|3|<null>"),
                                   QStringLiteral("直接修改|12|1|1|8|<null>"),
                                   QStringLiteral("直接删除|10|1|<null>|8|<null>"),
                                   QStringLiteral("复核设置|<null>|<null>|<null>|<null>|3→2")}));
        const int setting = a.rs->fieldIndex(QStringLiteral("VC_OP"));
        for (int r = 0; r < a.count(); ++r)
            if (a.rs->valueAt(r, setting).toString() == QStringLiteral("复核设置"))
                QCOMPARE(a.at(r, "VC_USERNAME").toString(), QStringLiteral("tester@testhost"));
        // Every step of set 1 today: the fixture's, these three, none of long ago.
        QCOMPARE(a.count(), historyCountOn(1, today) + 2);

        // By user: only that user's steps, the setting's changes still among them.
        a = call(Boss, "TAJZSZ_History", periodParam("1", today, today, Maker));
        expectOk(a);
        int makers = 0;
        for (int r = 0; r < a.count(); ++r) {
            if (a.at(r, "VC_OP").toString() == QStringLiteral("复核设置"))
                continue;
            QCOMPARE(a.at(r, "L_USER").toInt(), int(Maker));
            ++makers;
        }
        QCOMPARE(makers, historyCountOn(1, today, Maker));
        QVERIFY(makers > 0);

        // The day of long ago alone; a period after today has nothing; "0" is every set held.
        a = call(Boss, "TAJZSZ_History", periodParam("1", QStringLiteral("2025-01-15"), QStringLiteral("2025-01-15")));
        expectOk(a);
        QCOMPARE(a.count(), 1);
        QCOMPARE(cells(a, 0, {"VC_OP", "L_USER", "L_BH"}), QStringLiteral("复核|11|%1").arg(KeyV));
        a = call(Boss, "TAJZSZ_History", periodParam("1,2", QStringLiteral("2099-01-01"), QString()));
        expectOk(a);
        QCOMPARE(a.count(), 0);
        a = call(Boss, "TAJZSZ_History", periodParam("0", QString(), QString(), Boss));
        expectOk(a);
        QSet<int> books;
        for (int r = 0; r < a.count(); ++r)
            books << a.at(r, "L_ZTBH").toInt();
        QCOMPARE(books, (QSet<int>{0, 1, 2})); // 0: the workflow setting's rows

        // Nothing without a right; bad dates refused.
        a = call(Nobody, "TAJZSZ_History", periodParam("1,2,3", QString(), QString()));
        expectOk(a);
        QCOMPARE(a.count(), 0);
        a = call(Boss, "TAJZSZ_History", periodParam("1", QStringLiteral("2026-02-30"), QString()));
        QCOMPARE(a.rc, int(BusinessServer::BadParameter));
        QVERIFY2(a.error.contains(QStringLiteral("yyyy-MM-dd")), qPrintable(a.error));
        a = call(Boss, "TAJZSZ_History", periodParam("1", today, QStringLiteral("2025-01-01")));
        QCOMPARE(a.error, msg::PeriodReversed);
        QString e;
        QVERIFY2(m_server->grantForm(Boss, 0, &e), qPrintable(e));
        a = call(Boss, "TAJZSZ_History", periodParam("1", QString(), QString()));
        QCOMPARE(a.error, msg::NoWindowRight);
    }

    // A period with more steps than one answer may carry is refused with a text asking for a
    // shorter one; a shorter one answers.
    void historyPeriodBounded()
    {
        QSqlQuery q(probe());
        QVERIFY2(q.exec(QStringLiteral("INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh) "
                                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100001) "
                                       "SELECT '2025-03-01T10:00:00.000', 10, 'EDIT', 1, 1000 + i FROM n")),
                 qPrintable(q.lastError().text()));
        q.finish();
        Answer a = call(Boss, "TAJZSZ_History", periodParam("1", QStringLiteral("2025-01-01"), QStringLiteral("2025-12-31")));
        QCOMPARE(a.rc, int(BusinessServer::Refused));
        QCOMPARE(a.error, msg::TooMuchHistory.arg(100000));
        a = call(Boss, "TAJZSZ_History", periodParam("1", QStringLiteral("2025-03-02"), QString()));
        expectOk(a);
        QCOMPARE(a.count(), historyCountOn(1, databaseNow().left(10)));
    }

    // The maker's send-backs of the last 30 days (by the database clock) until they dismiss
    // them, each dismissal their own; the history never changes.
    void rejectedListAndDismissal()
    {
        expectOk(call(Checker, "TAJZSZ_Reject", rejectParam(1, KeyP, StateNew, QStringLiteral("第一个"))));
        expectOk(call(Checker, "TAJZSZ_Reject", rejectParam(1, KeyQ, StateNew, QStringLiteral("老板的"))));
        expectOk(
            call(Checker, "TAJZSZ_Reject", rejectParam(1, KeyM, StateModified, QStringLiteral("第二个"))));
        // Send-backs written straight into the history: 29 and 31 days ago by the database clock.
        const QDateTime now = QDateTime::fromString(databaseNow(), Qt::ISODateWithMs);
        const auto daysAgo = [&](int days) { return now.addDays(-days).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); };
        insertHistory(daysAgo(29), Checker, QStringLiteral("REJECT"), 1, KeyV, QStringLiteral("29天前"), QStringLiteral("10"));
        insertHistory(daysAgo(31), Checker, QStringLiteral("REJECT"), 1, KeyV, QStringLiteral("31天前"), QStringLiteral("10"));

        Answer a = call(Maker, "TAJZSZ_RejectedList", QString());
        expectOk(a);
        QCOMPARE(a.rs->fieldNames(),
                 (QStringList{"L_ID", "D_TIME", "L_ZTBH", "VC_ZTMC", "L_BH", "vc_jjdm", "VC_JGID", "VC_JGNAME", "L_YWLX",
                              "VC_DYJJ", "L_JZTS", "vc_jzrqlx", "L_STATE", "VC_REASON", "L_USER", "VC_USERNAME"}));
        QStringList got;
        for (int r = 0; r < a.count(); ++r)
            got << cells(a, r, {"L_ZTBH", "VC_ZTMC", "L_BH", "vc_jjdm", "VC_JGID", "VC_JGNAME", "L_YWLX", "L_STATE",
                                "VC_REASON", "L_USER", "VC_USERNAME"});
        // The days sent back are those of the pending row.
        QVERIFY(!a.at(0, "L_JZTS").isNull());
        QCOMPARE(got, (QStringList{QStringLiteral("1|甲账套|3|F1|A2|代销二|1|3|第二个|11|用户11"),
                                   QStringLiteral("1|甲账套|2|F2|ALL|<通用配置>|2|2|第一个|11|用户11"),
                                   QStringLiteral("1|甲账套|1|<null>|<null>|<null>|<null>|<null>|29天前|11|用户11")}));
        const int second = a.at(0, "L_ID").toInt(), first = a.at(1, "L_ID").toInt();
        QCOMPARE(call(Boss, "TAJZSZ_RejectedList", QString()).count(), 1);
        QCOMPARE(call(Checker, "TAJZSZ_RejectedList", QString()).count(), 0);

        const QStringList before = snapshot();
        expectOk(call(Maker, "TAJZSZ_RejectedDismiss", idParam(first)));
        expectOk(call(Maker, "TAJZSZ_RejectedDismiss", idParam(first))); // twice is fine
        a = call(Maker, "TAJZSZ_RejectedList", QString());
        QCOMPARE(a.count(), 2);
        QCOMPARE(a.at(0, "L_ID").toInt(), second);
        QCOMPARE(snapshot(), before); // the history unchanged
        // Not the caller's: another maker's send-back, a step that is no send-back, no row at all.
        for (const int id : {second, firstHistoryId(), 999999}) {
            const Answer refused = call(Boss, "TAJZSZ_RejectedDismiss", idParam(id));
            QCOMPARE(refused.rc, int(BusinessServer::Refused));
            QCOMPARE(refused.error, msg::NotYourReject);
        }
        QCOMPARE(call(Maker, "TAJZSZ_RejectedList", QString()).count(), 2);
        QCOMPARE(call(Boss, "TAJZSZ_RejectedList", QString()).count(), 1);
    }

    // Every administration change leaves its row, with who ran it and what changed, never a
    // password or its hash; a refused one leaves none.
    void adminChangesLogged_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("user add") << 0 << QStringLiteral("新增用户") << QStringLiteral("20") << QString()
                                  << QStringLiteral("{\"l_id\":20,\"vc_name\":\"新人\"}");
        QTest::newRow("password") << 1 << QStringLiteral("修改密码") << QStringLiteral("10") << QString()
                                  << QStringLiteral("{\"vc_password\":\"已修改\"}");
        QTest::newRow("user disable") << 2 << QStringLiteral("停用用户") << QStringLiteral("10")
                                      << QStringLiteral("{\"l_disabled\":0}") << QStringLiteral("{\"l_disabled\":1}");
        QTest::newRow("user enable") << 3 << QStringLiteral("启用用户") << QStringLiteral("10")
                                     << QStringLiteral("{\"l_disabled\":0}") << QStringLiteral("{\"l_disabled\":0}");
        QTest::newRow("grant") << 4 << QStringLiteral("账套权限") << QStringLiteral("用户10 账套1")
                               << QStringLiteral("{\"l_grant\":3}") << QStringLiteral("{\"l_grant\":7}");
        QTest::newRow("first grant") << 5 << QStringLiteral("账套权限") << QStringLiteral("用户10 账套3") << QString()
                                     << QStringLiteral("{\"l_grant\":1}");
        QTest::newRow("grant-form") << 6 << QStringLiteral("窗口权限") << QStringLiteral("用户10 功能TAJZSZ")
                                    << QStringLiteral("{\"l_grant\":3}") << QStringLiteral("{\"l_grant\":1}");
        QTest::newRow("book add") << 7 << QStringLiteral("新增账套") << QStringLiteral("4") << QString()
                                  << QStringLiteral("{\"l_id\":4,\"l_type\":5,\"vc_name\":\"丁账套\"}");
        QTest::newRow("fund add") << 8 << QStringLiteral("新增分级基金") << QStringLiteral("账套1 F9") << QString()
                                  << QStringLiteral("{\"l_ztbh\":1,\"vc_code\":\"F9\",\"vc_name\":\"九号\"}");
        QTest::newRow("agent add") << 9 << QStringLiteral("新增销售商") << QStringLiteral("A9") << QString()
                                   << QStringLiteral("{\"vc_jgdm\":\"A9\",\"vc_jgmc\":\"代销九\"}");
        QTest::newRow("param") << 10 << QStringLiteral("系统参数") << QStringLiteral("JCSZ_TAJZSZSFFH")
                               << QStringLiteral("{\"vc_value\":\"1\"}") << QStringLiteral("{\"vc_value\":\"3\"}");
        QTest::newRow("new param") << 11 << QStringLiteral("系统参数") << QStringLiteral("QZ_ARGON2_MEMORY_KIB")
                                   << QString() << QStringLiteral("{\"vc_value\":\"65536\"}");
        QTest::newRow("refused: user exists") << 12 << QString() << QString() << QString() << QString();
    }

    void adminChangesLogged()
    {
        QFETCH(int, command);
        QFETCH(QString, action);
        QFETCH(QString, target);
        QFETCH(QString, before);
        QFETCH(QString, after);
        const QString password = QStringLiteral("Geheim-4711");
        m_server->setAdministrator(QStringLiteral("ops"), QStringLiteral("admin-host"));
        const int rows = adminLogRows().size();
        const QString from = databaseNow();
        QString e;
        bool ok = false;
        switch (command) {
        case 0: ok = m_server->addUser(20, QStringLiteral("新人"), password, &e); break;
        case 1: ok = m_server->setPassword(Maker, password, &e); break;
        case 2: ok = m_server->disableUser(Maker, &e); break;
        case 3: ok = m_server->enableUser(Maker, &e); break;
        case 4: ok = m_server->grantBook(Maker, 1, 7, &e); break;
        case 5: ok = m_server->grantBook(Maker, 3, 1, &e); break;
        case 6: ok = m_server->grantForm(Maker, 1, &e); break;
        case 7: ok = m_server->addBook(4, QStringLiteral("丁账套"), 5, &e); break;
        case 8: ok = m_server->addFund(1, QStringLiteral("F9"), QStringLiteral("九号"), &e); break;
        case 9: ok = m_server->addAgent(QStringLiteral("A9"), QStringLiteral("代销九"), &e); break;
        case 10: ok = m_server->setParam(WorkflowParam, QString::number(WorkflowOff), &e); break;
        case 11: ok = m_server->setParam(QStringLiteral("qz_argon2_memory_kib"), QStringLiteral(" 65536"), &e); break;
        case 12: ok = m_server->addUser(Maker, QStringLiteral("again"), password, &e); break;
        }
        const QList<qz::AdminLogEntry> log = adminLogRows();
        if (action.isEmpty()) {
            QVERIFY(!ok);
            QCOMPARE(log.size(), rows);
            return;
        }
        QVERIFY2(ok, qPrintable(e));
        QCOMPARE(log.size(), rows + 1);
        const qz::AdminLogEntry &row = log.last();
        QCOMPARE(row.osUser, QStringLiteral("ops"));
        QCOMPARE(row.host, QStringLiteral("admin-host"));
        QCOMPARE(row.action, action);
        QCOMPARE(row.target, target);
        QCOMPARE(row.before, before);
        QCOMPARE(row.after, after);
        QVERIFY2(from <= row.time && row.time <= databaseNow(), qPrintable(row.time));
        // Never the password or anything of its hash.
        QSqlQuery q(probe());
        QVERIFY(q.exec(QStringLiteral("SELECT vc_password FROM qz_user")));
        QStringList secrets{password, QStringLiteral("pbkdf2")};
        while (q.next())
            for (const QString &part : q.value(0).toString().split(QLatin1Char('$')))
                if (part.size() >= 8)
                    secrets << part;
        for (const qz::AdminLogEntry &r : log)
            for (const QString &text : {r.action, r.target, r.before, r.after})
                for (const QString &secret : secrets)
                    QVERIFY2(!text.contains(secret), qPrintable(text));
    }

    // The administration log refuses changes as the history does; the dates bound what is read.
    void adminLogAppendOnly()
    {
        const QList<qz::AdminLogEntry> log = adminLogRows();
        QVERIFY(log.size() >= 10); // the fixture's own administration
        QSqlQuery q(probe());
        QVERIFY(!q.exec(QStringLiteral("UPDATE qz_admin_log SET vc_after = 'x'")));
        QVERIFY(!q.exec(QStringLiteral("DELETE FROM qz_admin_log")));
        const QList<qz::AdminLogEntry> again = adminLogRows();
        QCOMPARE(again.size(), log.size());
        QCOMPARE(again.last().after, log.last().after);
        QVector<qz::AdminLogEntry> rows;
        QString e;
        const QDate today = QDate::fromString(databaseNow().left(10), Qt::ISODate);
        QVERIFY2(m_server->adminLog(today.addDays(1), QDate(), &rows, &e), qPrintable(e));
        QCOMPARE(rows.size(), 0);
        QVERIFY2(m_server->adminLog(today, today, &rows, &e), qPrintable(e));
        QCOMPARE(rows.size(), log.size());
    }

    // The list and the item answer when each row last changed and when the verification that
    // made a verified row happened; the pending list keeps its columns.
    void listAnswersChangeAndVerificationTimes()
    {
        const QString from = databaseNow();
        expectOk(call(Maker, "TAJZSZ_Edit", saveParam(1, KeyV, StateVerified, "6")));
        const QString edited = databaseNow();
        expectOk(call(Checker, "TAJZSZ_Verify", batchParam(1, KeyV, StateModified)));
        const QString to = databaseNow();
        Answer a = call(Boss, "TAJZSZ_List", listParam("1"));
        expectOk(a);
        QStringList columns = kSettingColumns;
        QCOMPARE(a.rs->fieldNames(), columns << QStringLiteral("D_XGSJ") << QStringLiteral("D_FHSJ"));
        const auto text = [](const QVariant &v) { return v.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); };
        const int v = a.rowsOf(1, KeyV)[0];
        QVERIFY2(from <= text(a.at(v, "D_XGSJ")) && text(a.at(v, "D_XGSJ")) <= to, qPrintable(text(a.at(v, "D_XGSJ"))));
        QVERIFY2(edited <= text(a.at(v, "D_FHSJ")) && text(a.at(v, "D_FHSJ")) <= to, qPrintable(text(a.at(v, "D_FHSJ"))));
        // A pending modification: its own time; the verified row keeps its verification.
        const QList<int> m = a.rowsOf(1, KeyM);
        QVERIFY(a.at(m[0], "D_FHSJ").toDateTime().isValid());
        QVERIFY(a.at(m[1], "D_FHSJ").isNull());
        QVERIFY(a.at(m[1], "D_XGSJ").toDateTime() >= a.at(m[0], "D_XGSJ").toDateTime());
        QVERIFY(a.at(a.rowsOf(1, KeyP)[0], "D_FHSJ").isNull());
        QVERIFY(a.at(a.rowsOf(1, KeyD)[0], "D_FHSJ").isNull()); // pending deletion

        const Answer item = call(Boss, "TAJZSZ_Item", itemParam(1, KeyV, 1, QStringLiteral("View")));
        QCOMPARE(item.rs->fieldNames(), a.rs->fieldNames());
        QCOMPARE(item.at(0, "D_FHSJ"), a.at(v, "D_FHSJ"));
        // The checker's pending list carries the times too: when each change was made; then where
        // an import's or a copy's change came from.
        const Answer pending = call(Boss, "TAJZSZ_PendingList", QString());
        QCOMPARE(pending.rs->fieldNames(), a.rs->fieldNames() + QStringList({"VC_SOURCE", "D_SOURCE"}));
        const int pm = pending.rowsOf(1, KeyM).value(0, -1);
        QVERIFY(pm >= 0);
        QCOMPARE(pending.at(pm, "D_XGSJ"), a.at(m[1], "D_XGSJ"));

        // Changed with the workflow off, a row was made by no verification.
        setWorkflow(WorkflowOff);
        expectOk(call(Maker, "TAJZSZ_Edit", saveParam(1, KeyV, StateVerified, "7", QString(), "1", 0)));
        a = call(Boss, "TAJZSZ_List", listParam("1", 0));
        QVERIFY(a.at(a.rowsOf(1, KeyV)[0], "D_FHSJ").isNull());
        QVERIFY(a.at(a.rowsOf(1, KeyV)[0], "D_XGSJ").toDateTime() >= item.at(0, "D_XGSJ").toDateTime());
    }

    // ---- lists of numbers ------------------------------------------------------------------

    void numberLists_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("numbers");
        QTest::addColumn<QString>("sameAs");  // a plain list answered alike; empty: refused
        QTest::addColumn<QString>("message"); // part of the refusal
        const QString books = QStringLiteral("GetGLZT_MOM_List");
        const QString list = QStringLiteral("TAJZSZ_List");
        QTest::newRow("account sets repeated") << books << QStringLiteral("2,2,1,2,1") << QStringLiteral("2,1") << QString();
        QTest::newRow("account sets with empty parts") << books << QStringLiteral(" 1, ,,2 ") << QStringLiteral("1,2")
                                                       << QString();
        QTest::newRow("1000 distinct account sets and repeats")
            << books << numberRun(1, 1000) + QStringLiteral(",3,2,1") << QStringLiteral("1,2,3") << QString();
        QTest::newRow("1001 distinct account sets") << books << numberRun(1, 1001) << QString() << kTooMany;
        QTest::newRow("past the bound after repeats")
            << books << QStringLiteral("1,1,1,") + numberRun(1, 1000) + QStringLiteral(",1,5000") << QString() << kTooMany;
        QTest::newRow("account set not a number") << books << QStringLiteral("1,x,2") << QString()
                                                  << QStringLiteral("账套编号无效：x");
        QTest::newRow("account set negative") << books << QStringLiteral("1,-2") << QString()
                                              << QStringLiteral("账套编号无效：-2");
        QTest::newRow("account set too large") << books << QStringLiteral("99999999999") << QString()
                                               << QStringLiteral("账套编号无效：99999999999");
        QTest::newRow("settings repeated") << list << QStringLiteral("1,1,2,1") << QStringLiteral("1,2") << QString();
        QTest::newRow("settings of all sets and repeats") << list << QStringLiteral("0,1,0,2") << QStringLiteral("1,2")
                                                          << QString();
        QTest::newRow("settings of 1000 distinct sets") << list << numberRun(1, 1000) << QStringLiteral("1,2")
                                                        << QString();
        QTest::newRow("settings of 1001 distinct sets") << list << numberRun(0, 1000) << QString() << kTooMany;
        QTest::newRow("settings with a bad number") << list << QStringLiteral("1;2") << QString()
                                                    << QStringLiteral("账套编号无效：1;2");
    }

    // Every method taking account-set numbers reads them alike: repeats dropped, a bound on the
    // distinct ones, bad numbers refused.
    void numberLists()
    {
        QFETCH(QString, method);
        QFETCH(QString, numbers);
        QFETCH(QString, sameAs);
        QFETCH(QString, message);
        const auto paramOf = [&](const QString &n) {
            return method == QLatin1String("TAJZSZ_List") ? listParam(n) : QStringLiteral("<Param FundID=\"%1\"/>").arg(n);
        };
        const Answer a = call(Boss, method, paramOf(numbers));
        if (sameAs.isEmpty()) {
            QCOMPARE(a.rc, int(BusinessServer::BadParameter));
            QVERIFY2(a.error.contains(message), qPrintable(a.error));
            return;
        }
        expectOk(a);
        const Answer plain = call(Boss, method, paramOf(sameAs));
        expectOk(plain);
        QVERIFY(plain.count() > 0);
        QCOMPARE(a.xml, plain.xml);
    }

    // ---- log-ins without leases ------------------------------------------------------------

    // A log-in attempt claims nothing: one whose server went away in the middle of it (as a
    // kill -9 leaves it) holds up no one, and simultaneous correct log-ins of one user all pass.
    void loginAttemptsClaimNothing()
    {
        if (m_calls->viaServer())
            QSKIP("the instance's own log-in calls: in-process only");
        constexpr int kBase = 60000, kMax = 120000;
        QString e;
        {
            BusinessServer gone(m_path);
            QVERIFY2(gone.open(&e), qPrintable(e));
            QCOMPARE(gone.beginLoginAttempt(Maker, kBase, &e), qint64(0));
        } // never reports back
        QCOMPARE(m_server->beginLoginAttempt(Maker, kBase, &e), qint64(0));
        QCOMPARE(m_server->login(Maker, kPw).rc, int(Maker));

        constexpr int kTogether = 8;
        std::latch ready(kTogether);
        std::vector<qint64> waits(kTogether, -2);
        std::vector<int> logins(kTogether, -2);
        std::vector<QString> errors(kTogether);
        std::vector<std::thread> threads;
        for (int i = 0; i < kTogether; ++i)
            threads.emplace_back([&, i] {
                BusinessServer s(m_path); // one connection per thread, as the server's workers
                QString err;
                const bool opened = s.open(&err);
                ready.arrive_and_wait();
                if (!opened) {
                    errors[size_t(i)] = err;
                    return;
                }
                waits[size_t(i)] = s.beginLoginAttempt(Maker, kBase, &err);
                logins[size_t(i)] = s.login(Maker, kPw).rc;
                if (logins[size_t(i)] >= 0 && !s.clearFailedLogins(Maker, &err))
                    errors[size_t(i)] = err;
            });
        for (auto &t : threads)
            t.join();
        for (int i = 0; i < kTogether; ++i) {
            QVERIFY2(errors[size_t(i)].isEmpty(), qPrintable(errors[size_t(i)]));
            QCOMPARE(waits[size_t(i)], qint64(0));
            QCOMPARE(logins[size_t(i)], int(Maker));
        }

        // Failures still make every instance wait, and a success forgets them.
        BusinessServer other(m_path);
        QVERIFY2(other.open(&e), qPrintable(e));
        QCOMPARE(m_server->recordFailedLogin(Maker, kBase, kMax, &e), qint64(kBase));
        const qint64 wait = other.beginLoginAttempt(Maker, kBase, &e);
        QVERIFY2(wait > 0 && wait <= kBase, qPrintable(QString::number(wait)));
        QVERIFY(other.clearFailedLogins(Maker, &e));
        QCOMPARE(m_server->beginLoginAttempt(Maker, kBase, &e), qint64(0));
    }

    // Failures of an unknown ID are answered like a known user's (so that neither the delay nor
    // the lock-out tells which IDs exist) and kept apart, bounded: trying many IDs cannot grow
    // the table without end.
    void unknownIdFailuresAnsweredAlikeAndBounded()
    {
        if (m_calls->viaServer())
            QSKIP("the instance's own log-in calls: in-process only");
        constexpr int kBase = 500, kMax = 4000;
        QString e;
        const qint64 known = m_server->recordFailedLogin(Maker, kBase, kMax, &e);
        QCOMPARE(known, qint64(kBase));
        QCOMPARE(m_server->recordFailedLogin(4242, kBase, kMax, &e), known);
        QCOMPARE(m_server->recordFailedLogin(Maker, kBase, kMax, &e), qint64(2 * kBase));
        QCOMPARE(m_server->recordFailedLogin(4242, kBase, kMax, &e), qint64(2 * kBase));
        QSqlQuery q(probe());
        QVERIFY(q.exec(QStringLiteral("SELECT l_user, l_failures, l_known FROM qz_login_failure ORDER BY l_user")));
        QStringList rows;
        while (q.next())
            rows << QStringLiteral("%1:%2:%3").arg(q.value(0).toInt()).arg(q.value(1).toInt()).arg(q.value(2).toInt());
        QCOMPARE(rows, (QStringList{QStringLiteral("10:2:1"), QStringLiteral("4242:2:0")}));

        // A table grown by many IDs: the next failure drops what is old and keeps unknown IDs to
        // their share (recent ones, as a guesser's are).
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(q.exec(QStringLiteral("BEGIN")));
        q.prepare(QStringLiteral("INSERT INTO qz_login_failure (l_user, l_failures, l_not_before, l_checking_until, "
                                 "l_locked_until, l_known) VALUES (?, 1, ?, 0, 0, 0)"));
        for (int i = 0; i < 12000; ++i) {
            q.addBindValue(100000 + i);
            q.addBindValue(now + i); // recent: kept by age
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        QVERIFY(q.exec(QStringLiteral("COMMIT")));
        QCOMPARE(m_server->recordFailedLogin(4243, kBase, kMax, &e), qint64(kBase));
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*), SUM(l_known) FROM qz_login_failure")) && q.next());
        QVERIFY2(q.value(0).toInt() <= 5000 + 1, qPrintable(q.value(0).toString()));
        QCOMPARE(q.value(1).toInt(), 1); // the known user's row stays
    }

    // ---- sessions that end -----------------------------------------------------------------

    void sessionsEnd()
    {
        if (m_calls->viaServer())
            QSKIP("the instance's own session calls: in-process only");
        QString e, xml;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const auto callIn = [&](const qz::SessionRef &s, QString *err = nullptr) {
            QString ignored;
            return m_server->call(Maker, QStringLiteral("TAJZSZ_List"), listParam("1"), &xml, err ? err : &ignored, &s);
        };
        // Every log-in registers a session of its own.
        const auto sessionOf = [](const qz::LoginResult &r) { return qz::SessionRef{r.authTime, r.session}; };
        qz::LoginResult r = m_server->login(Maker, kPw);
        QCOMPARE(r.rc, int(Maker));
        const qz::SessionRef first = sessionOf(r);
        const qz::SessionRef second = sessionOf(m_server->login(Maker, kPw));
        QVERIFY(!first.nonce.isEmpty() && first.nonce != second.nonce);
        QCOMPARE(callIn(first), 0);
        QCOMPARE(m_server->checkSession(Maker, first, &e), 1);

        // A log-out ends that session alone.
        QVERIFY2(m_server->endSession(Maker, first, now + 600, &e), qPrintable(e));
        QCOMPARE(callIn(first, &e), int(BusinessServer::SessionEnded));
        QCOMPARE(e, msg::SessionEnded);
        QCOMPARE(m_server->checkSession(Maker, first, &e), 0);
        QCOMPARE(callIn(second), 0);
        QVERIFY2(m_server->endSession(Maker, first, now + 600, &e), qPrintable(e)); // again: no error
        // A changing call of an ended session changes nothing.
        const QStringList before = snapshot();
        QCOMPARE(m_server->call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, "F2", "A2", 4), nullptr, &e, &first),
                 int(BusinessServer::SessionEnded));
        QCOMPARE(snapshot(), before);

        // A new password ends every session issued before it; a log-in after it counts (the
        // administrator's password replaced by the user's own on the way).
        QVERIFY2(m_server->setPassword(Maker, kNeu, &e), qPrintable(e));
        QCOMPARE(callIn(second), int(BusinessServer::SessionEnded));
        LoginRequest own;
        own.userId = Maker;
        own.password = kNeu;
        own.newPassword = QStringLiteral("Third-2024-pw");
        r = m_server->login(own);
        QCOMPARE(r.rc, int(Maker));
        QVERIFY(r.sessionsFrom > second.authTime);
        const qz::SessionRef third = sessionOf(r);
        QCOMPARE(callIn(third), 0);

        // Disabled: the sessions end and log-ins are refused, told only to whoever knows the password.
        QVERIFY2(m_server->disableUser(Maker, &e), qPrintable(e));
        QCOMPARE(callIn(third), int(BusinessServer::SessionEnded));
        QCOMPARE(m_server->checkSession(Maker, third, &e), 0);
        r = m_server->login(Maker, own.newPassword);
        QVERIFY(r.rc < 0 && !r.unavailable);
        QCOMPARE(r.error, QStringLiteral("该用户已停用"));
        r = m_server->login(Maker, QStringLiteral("wrong"));
        QVERIFY(r.rc < 0);
        QCOMPARE(r.error, QStringLiteral("用户名或密码错误"));
        // In-process callers carry no session and are not checked.
        QCOMPARE(m_server->call(Maker, QStringLiteral("TAJZSZ_List"), listParam("1"), &xml, &e), 0);

        QVERIFY2(m_server->enableUser(Maker, &e), qPrintable(e));
        r = m_server->login(Maker, own.newPassword);
        QCOMPARE(r.rc, int(Maker));
        QCOMPARE(callIn(third), int(BusinessServer::SessionEnded)); // ended sessions stay ended
        const qz::SessionRef fourth = sessionOf(r);
        QCOMPARE(callIn(fourth), 0);
        QCOMPARE(m_server->checkSession(Maker, fourth, &e), 1);

        QCOMPARE(m_server->checkSession(4242, fourth, &e), 0);
        QVERIFY(!m_server->disableUser(4242, &e));
        QVERIFY2(e.contains(QStringLiteral("4242")), qPrintable(e));
        QVERIFY(!m_server->endSession(Maker, qz::SessionRef{now, QString()}, now + 600, &e));
        QVERIFY(!e.isEmpty());
    }

    // Nonces of ended sessions are kept until their tokens expire, then purged.
    void endedSessionsPurged()
    {
        if (m_calls->viaServer())
            QSKIP("the instance's own session calls: in-process only");
        QString e;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QVERIFY2(m_server->endSession(Maker, {now - 7200, QStringLiteral("expired")}, now - 3600, &e), qPrintable(e));
        QVERIFY2(m_server->endSession(Maker, {now, QStringLiteral("live-1")}, now + 3600, &e), qPrintable(e));
        QVERIFY2(m_server->endSession(Checker, {now, QStringLiteral("live-2")}, now + 3600, &e), qPrintable(e));
        QSqlQuery q(probe());
        QVERIFY(q.exec(QStringLiteral("SELECT vc_nonce FROM qz_session_end ORDER BY vc_nonce")));
        QStringList nonces;
        while (q.next())
            nonces << q.value(0).toString();
        QCOMPARE(nonces, (QStringList{QStringLiteral("live-1"), QStringLiteral("live-2")}));
    }

    void sessionEndsWithEveryToken_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("otherLogInLives"); // the user's second log-in
        QTest::newRow("log-out with the refreshed token") << "logout-refreshed" << true;
        QTest::newRow("log-out with the first token") << "logout-first" << true;
        QTest::newRow("new password") << "password" << false;
        QTest::newRow("user disabled") << "disable" << false;
    }

    // A session is its log-in: the tokens before and after a refresh end together, whichever of
    // them logs out, and neither can be refreshed then.
    void sessionEndsWithEveryToken()
    {
        if (!m_calls->viaServer())
            QSKIP("tokens and refreshes: through qzserverd only");
        QFETCH(QString, how);
        QFETCH(bool, otherLogInLives);
        struct Reply {
            int status = 0;
            QJsonObject body;
        };
        const auto post = [&](const char *path, const QString &token, const QJsonObject &body = {}) {
            httplib::Client cli(m_calls->url().toStdString());
            cli.set_read_timeout(30, 0);
            httplib::Headers headers;
            if (!token.isEmpty())
                headers.emplace("Authorization", "Bearer " + token.toStdString());
            const auto r = cli.Post(path, headers, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                                    "application/json");
            Reply a;
            if (r) {
                a.status = r->status;
                a.body = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
            }
            return a;
        };
        const auto logIn = [&] {
            return post("/api/login", QString(), {{QStringLiteral("user"), int(Maker)}, {QStringLiteral("password"), kPw}})
                .body.value(QStringLiteral("token"))
                .toString();
        };
        const QJsonObject list{{QStringLiteral("method"), QStringLiteral("TAJZSZ_List")}, {QStringLiteral("param"), listParam("1")}};
        const QString first = logIn(), other = logIn();
        QVERIFY(!first.isEmpty() && !other.isEmpty());
        const Reply refreshed = post("/api/refresh", first);
        QCOMPARE(refreshed.status, 200);
        const QString second = refreshed.body.value(QStringLiteral("token")).toString();
        QVERIFY(!second.isEmpty() && second != first);
        for (const QString &t : {first, second, other})
            QCOMPARE(post("/api/call", t, list).status, 200);

        QString e;
        if (how == QLatin1String("logout-refreshed") || how == QLatin1String("logout-first")) {
            const Reply out = post("/api/logout", how == QLatin1String("logout-first") ? first : second);
            QCOMPARE(out.status, 200);
            QCOMPARE(out.body.value(QStringLiteral("rc")).toInt(-1), 0);
        } else if (how == QLatin1String("password")) {
            QVERIFY2(m_server->setPassword(Maker, kNeu, &e), qPrintable(e));
        } else {
            QVERIFY2(m_server->disableUser(Maker, &e), qPrintable(e));
        }
        for (const QString &t : {first, second}) {
            for (const char *path : {"/api/call", "/api/refresh"}) {
                const Reply a = post(path, t, QLatin1String(path) == QLatin1String("/api/call") ? list : QJsonObject());
                QVERIFY2(a.status == 401, qPrintable(QStringLiteral("%1 %2 with the %3 token")
                                                         .arg(path).arg(a.status).arg(t == first ? "first" : "refreshed")));
                QCOMPARE(a.body.value(QStringLiteral("error")).toString(), msg::SessionEnded);
                QVERIFY(a.body.value(QStringLiteral("token")).toString().isEmpty());
            }
        }
        QCOMPARE(post("/api/call", other, list).status, otherLogInLives ? 200 : 401);
    }

    void engineWordsKeptFromRemoteCallers_data()
    {
        QTest::addColumn<bool>("remoteCallers"); // the instance given a failure log
        QTest::newRow("local callers") << false;
        QTest::newRow("remote callers") << true;
    }

    // The engine's own words of a failure follow our text for local callers (qzbm on a file);
    // for a server's remote callers they go to its log and the text is ours alone.
    void engineWordsKeptFromRemoteCallers()
    {
        if (m_calls->viaServer())
            QSKIP("the instance's own failure log: in-process only");
        QFETCH(bool, remoteCallers);
        QStringList logged;
        if (remoteCallers)
            m_server->setFailureLog([&](const QString &text) { logged << text; });
        QSqlQuery q(probe());
        QVERIFY2(q.exec(QStringLiteral("ALTER TABLE tajzsz_seq RENAME TO tajzsz_seq_gone")), qPrintable(q.lastError().text()));
        const QStringList before = snapshot();
        QString e;
        QCOMPARE(m_server->call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, "F2", "A2", 4), nullptr, &e),
                 int(BusinessServer::DatabaseFailure));
        QCOMPARE(snapshot(), before);
        const QString ours = QStringLiteral("数据库出错，未做任何更改");
        if (remoteCallers) {
            QCOMPARE(e, ours);
            QCOMPARE(logged.size(), 1);
            QVERIFY2(logged.first().startsWith(ours) && logged.first().contains(QStringLiteral("tajzsz_seq")),
                     qPrintable(logged.first()));
        } else {
            QVERIFY2(e.startsWith(ours + QStringLiteral("（")) && e.contains(QStringLiteral("tajzsz_seq")), qPrintable(e));
        }
        m_server->setFailureLog({});
    }

    // ---- addresses with a password -----------------------------------------------------------

    void passwordInAddressNeverShown_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("password"); // refused for carrying a password
        const auto row = [](const char *name, const char *address, bool password) {
            QTest::newRow(name) << QString::fromUtf8(address) << password;
        };
        row("user:password@", "postgresql://app:S3cr3tX@db:5432/qz", true);
        row("scheme in capitals", "POSTGRESQL://app:S3cr3tX@db/qz", true);
        row("empty user", "postgres://:S3cr3tX@db/qz", true);
        row("colon percent-encoded", "postgresql://app%3AS3cr3tX@db/qz", true);
        row("colon percent-encoded, lower case", "postgresql://app%3aS3cr3tX@db/qz", true);
        row("password with a slash", "postgresql://app:S3c/r3tX@db/qz", true);
        row("password with a question mark", "postgresql://app:S3c?r3tX@db/qz", true);
        row("password with an at sign", "postgresql://app:S3c@r3tX@db/qz", true);
        row("password with a hash", "postgresql://app:S3c#r3tX@db/qz", true);
        row("query key", "postgresql://app@db/qz?password=S3cr3tX", true);
        row("query key in capitals", "postgresql://app@db/qz?PASSWORD=S3cr3tX", true);
        row("query key mixed case", "postgresql://app@db/qz?PassWord=S3cr3tX", true);
        row("query key percent-encoded", "postgresql://app@db/qz?%70assword=S3cr3tX", true);
        row("query key all percent-encoded", "postgresql://app@db/qz?%50%41%53%53%57%4F%52%44=S3cr3tX", true);
        row("query key after another", "postgresql://app@db/qz?sslmode=require&password=S3cr3tX", true);
        row("query key sslpassword", "postgresql://app@db/qz?sslpassword=S3cr3tX", true);
        row("inside a value", "postgresql://app@db/qz?application_name=x%20password%3DS3cr3tX", true);
        row("unsupported key", "postgresql://app@db/qz?options=S3cr3tX", false);
        row("key that is no word", "postgresql://app@db/qz?S3cr3tX%40x=1", false);
        row("value with a semicolon", "postgresql://app@db/qz?application_name=S3cr3tX;x", false);
        row("bad port", "postgresql://app@db:99999/qz?sslmode=S3cr3tX", false);
        row("fragment", "postgresql://app@db/qz#S3cr3tX", false);
        row("password before several hosts", "postgresql://app:S3cr3tX@db1:5432,db2:5432/qz", true);
        row("query key with several hosts", "postgresql://app@db1,db2/qz?password=S3cr3tX", true);
        row("empty host in a list", "postgresql://app@db1,,db2/qz?sslmode=S3cr3tX", false);
        row("bad port of a second host", "postgresql://app@db1:5432,db2:99999/qz?sslmode=S3cr3tX", false);
        row("user part in a second host", "postgresql://app@db1,x@db2/qz?sslmode=S3cr3tX", false);
    }

    // No error text and no display name carries the address's password or its query values.
    void passwordInAddressNeverShown()
    {
        if (m_dbs->engine() != qztest::Engine::Sqlite || m_calls->viaServer())
            QSKIP("the address alone: checked once");
        QFETCH(QString, address);
        QFETCH(bool, password);
        qz::PostgresDialect::Address parts;
        QString parseError, openError;
        QVERIFY(!qz::PostgresDialect::parseAddress(address, &parts, &parseError));
        QVERIFY(!parseError.isEmpty());
        QCOMPARE(parseError.contains(kPasswordInAddress), password);
        BusinessServer s(address);
        QVERIFY(!s.open(&openError));
        QVERIFY(!openError.isEmpty());
        QVERIFY(s.displayName().startsWith(QLatin1String("postgresql://")));
        for (const QString &shown : {parseError, openError, s.displayName()})
            for (const char *piece : {"S3cr3tX", "S3c", "r3tX"})
                QVERIFY2(!shown.contains(QLatin1String(piece)), qPrintable(shown));
    }

    void severalHosts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("hosts");   // libpq's host list
        QTest::addColumn<QString>("ports");   // and its ports
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("readWrite");  // target_session_attrs=read-write added
        QTest::newRow("one host") << "postgresql://qz@db1:5433/qz" << "db1" << "5433" << "postgresql://qz@db1:5433/qz" << false;
        QTest::newRow("two hosts") << "postgresql://qz@db1:5432,db2:5433/qz" << "db1,db2" << "5432,5433"
                                   << "postgresql://qz@db1:5432,db2:5433/qz" << true;
        QTest::newRow("ports by default") << "postgresql://qz@db1,db2,db3:6000/qz?sslmode=require" << "db1,db2,db3"
                                          << "5432,5432,6000" << "postgresql://qz@db1:5432,db2:5432,db3:6000/qz" << true;
        QTest::newRow("IPv6 and IPv4") << "postgresql://qz@[::1]:5432,127.0.0.1:5433/qz" << "::1,127.0.0.1" << "5432,5433"
                                       << "postgresql://qz@[::1]:5432,127.0.0.1:5433/qz" << true;
        QTest::newRow("attribute given") << "postgresql://qz@db1,db2/qz?target_session_attrs=any" << "db1,db2" << "5432,5432"
                                         << "postgresql://qz@db1:5432,db2:5432/qz" << false;
    }

    // An address with several hosts as libpq has them: each host with its port, shown with them
    // all; and only the primary taken unless the address says otherwise.
    void severalHosts()
    {
        if (m_dbs->engine() != qztest::Engine::Sqlite || m_calls->viaServer())
            QSKIP("the address alone: checked once");
        QFETCH(QString, address);
        QFETCH(QString, hosts);
        QFETCH(QString, ports);
        QFETCH(QString, shown);
        QFETCH(bool, readWrite);
        qz::PostgresDialect::Address parts;
        QString e;
        QVERIFY2(qz::PostgresDialect::parseAddress(address, &parts, &e), qPrintable(e));
        QCOMPARE(parts.host, hosts);
        QCOMPARE(parts.ports, ports);
        QCOMPARE(parts.user, QStringLiteral("qz"));
        QCOMPARE(parts.database, QStringLiteral("qz"));
        QCOMPARE(parts.options.contains(QStringLiteral("target_session_attrs=read-write")), readWrite);
        QCOMPARE(BusinessServer(address).displayName(), shown);
    }

    void displayNameShowsNoQueryValues()
    {
        if (m_dbs->engine() != qztest::Engine::Sqlite || m_calls->viaServer())
            QSKIP("the address alone: checked once");
        const QString address =
            QStringLiteral("postgresql://app@db.example:5433/qz?application_name=S3cr3tX&sslmode=require&host=/run/S3cr3tX");
        qz::PostgresDialect::Address parts;
        QString e;
        QVERIFY2(qz::PostgresDialect::parseAddress(address, &parts, &e), qPrintable(e));
        QCOMPARE(parts.host, QStringLiteral("/run/S3cr3tX")); // still what the connection uses
        QCOMPARE(BusinessServer(address).displayName(), QStringLiteral("postgresql://app@db.example:5433/qz"));
    }

    // ---- files that cannot be written ----------------------------------------------------------

    void readOnlyDatabaseRefused_data()
    {
        QTest::addColumn<int>("what");
        QTest::newRow("writable") << 0;
        QTest::newRow("read-only file") << 1;
        QTest::newRow("read-only folder") << 2;
    }

    // Opening and checking a database as qzserverd does at start-up: a file or folder that may not
    // be written is refused with its name and why.
    void readOnlyDatabaseRefused()
    {
        if (m_dbs->engine() != qztest::Engine::Sqlite || m_calls->viaServer())
            QSKIP("SQLite files, in-process (a PostgreSQL role without rights: tests/pg)");
        QFETCH(int, what);
        const QString folder = m_dir.filePath(QStringLiteral("ro%1").arg(m_serial));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/qz.db");
        QString e;
        {
            BusinessServer s(path);
            QVERIFY2(s.initialize(false, &e), qPrintable(e));
        }
        std::unique_ptr<Unwritable> lock;
        if (what != 0) {
            lock = std::make_unique<Unwritable>(what == 1 ? path : folder);
            if (!lock->done())
                QSKIP("cannot make a file read-only for this process here");
        }
        BusinessServer s(path);
        e.clear();
        const bool writable = s.open(&e) && s.checkWritable(&e);
        if (what == 0) {
            QVERIFY2(writable, qPrintable(e));
            return;
        }
        QVERIFY(!writable);
        QVERIFY2(e.contains(QStringLiteral("只读")) && e.contains(path), qPrintable(e));
        if (what == 2)
            QVERIFY2(e.contains(folder + QStringLiteral(" ")), qPrintable(e));
    }

    // ---- a full disk ----------------------------------------------------------------------------

    void fullDiskRefusesChangesOnly_data()
    {
        QTest::addColumn<bool>("tmpfs");
        QTest::newRow("small tmpfs") << true;
        QTest::newRow("page limit") << false; // PRAGMA max_page_count on the server's connection
    }

    // A change on a full disk is refused with a clear text and changes nothing; reads and log-ins
    // go on, and once there is space again changes do too.
    void fullDiskRefusesChangesOnly()
    {
        if (m_dbs->engine() != qztest::Engine::Sqlite || m_calls->viaServer())
            QSKIP("SQLite's full disk, in-process");
        QFETCH(bool, tmpfs);
        const QString folder = m_dir.filePath(QStringLiteral("full%1").arg(m_serial));
        QVERIFY(QDir().mkpath(folder));
        std::unique_ptr<SmallDisk> disk;
        if (tmpfs) {
            disk = std::make_unique<SmallDisk>(folder, 16 * 1024); // room for a full write-ahead log
            if (!disk->mounted())
                QSKIP("mounting a small tmpfs needs root; the page-limit row stands in");
        }
        const QString path = folder + QStringLiteral("/qz.db");
        const QStringList connections = QSqlDatabase::connectionNames();
        auto s = std::make_unique<BusinessServer>(path);
        QString e;
        QVERIFY2(s->initialize(false, &e), qPrintable(e));
        const QString connection = connectionAdded(connections);
        QVERIFY(!connection.isEmpty());
        QVERIFY2(s->addBook(1, QStringLiteral("甲账套"), 1, &e) && s->addFund(1, QStringLiteral("F1"), QStringLiteral("一号"), &e)
                     && qztest::addReadyUser(*s, Maker, QStringLiteral("用户10"), kPw, &e)
                     && s->grantBook(Maker, 1, 3, &e) && s->grantForm(Maker, 3, &e)
                     && s->setParam(WorkflowParam, QString::number(WorkflowOn), &e),
                 qPrintable(e));
        constexpr int kAgents = 400;
        for (int i = 0; i < kAgents; ++i)
            QVERIFY2(s->addAgent(QStringLiteral("B%1").arg(i), QStringLiteral("代销%1").arg(i), &e), qPrintable(e));
        const QString probeName = QStringLiteral("full-probe-%1").arg(m_serial);
        QVERIFY2(qztest::TestDatabases::openConnection(probeName, path, &e), qPrintable(e));
        struct Close {
            QString name;
            ~Close() { qztest::TestDatabases::closeConnection(name); }
        } closeProbe{probeName};
        const auto count = [&](const QString &table) {
            QSqlQuery q(QSqlDatabase::database(probeName, false));
            return q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) && q.next() ? q.value(0).toInt() : -1;
        };
        QSqlQuery own(QSqlDatabase::database(connection, false));
        if (tmpfs) {
            // An empty log first: new changes would otherwise reuse its space and need no blocks.
            QSqlQuery q(QSqlDatabase::database(probeName, false));
            QVERIFY2(q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")), qPrintable(q.lastError().text()));
            QVERIFY(disk->fill());
        } else {
            QVERIFY(own.exec(QStringLiteral("PRAGMA page_count")) && own.next());
            const int pages = own.value(0).toInt();
            own.finish();
            QVERIFY(own.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)));
            own.finish();
        }

        // Changes until the space runs out; the refused one leaves no trace.
        int refusedAt = -1;
        QString refusal;
        for (int i = 0; i < kAgents && refusedAt < 0; ++i) {
            const int rows = count(QStringLiteral("tajzsz"));
            const int history = count(QStringLiteral("tajzsz_history"));
            const int rc = s->call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, "F1", QStringLiteral("B%1").arg(i), 1),
                                   nullptr, &e);
            if (rc >= 0)
                continue;
            refusedAt = i;
            refusal = e;
            QCOMPARE(rc, int(BusinessServer::DatabaseFailure));
            QCOMPARE(count(QStringLiteral("tajzsz")), rows);
            QCOMPARE(count(QStringLiteral("tajzsz_history")), history);
        }
        QVERIFY2(refusedAt >= 0, "the space never ran out");
        QCOMPARE(refusal, msg::DiskFull);

        QString xml;
        QCOMPARE(s->call(Maker, QStringLiteral("TAJZSZ_List"), listParam("1"), &xml, &e), 0);
        QCOMPARE(ReadRowsetXml(xml)->recordCount(), refusedAt);
        QCOMPARE(s->beginLoginAttempt(Maker, 1000, &e), qint64(0));
        // A log-in registers its session: where even that does not fit it is refused as the
        // database's failure, never as a wrong password counted against the user.
        const qz::LoginResult full = s->login(Maker, kPw);
        QVERIFY2(full.rc == int(Maker) || (full.unavailable && full.rc == int(LoginUnavailable)), qPrintable(full.error));
        QVERIFY2(s->clearFailedLogins(Maker, &e), qPrintable(e)); // nothing to forget, nothing written

        if (tmpfs) {
            disk->release();
        } else {
            QVERIFY(own.exec(QStringLiteral("PRAGMA max_page_count = 1073741823")));
            own.finish();
        }
        QVERIFY2(s->call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, "F1", QStringLiteral("B%1").arg(refusedAt), 1),
                         nullptr, &e)
                     > 0,
                 qPrintable(e));
        QCOMPARE(s->login(Maker, kPw).rc, int(Maker));
        own = QSqlQuery();
        s.reset();
    }

    // ---- import and copy (TAJZSZ_Import) ------------------------------------------------------

    // The dry run's verdicts, one row beside the fixture's keys at a time.
    void importVerdicts_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<QList<ImportSpec>>("rows");
        QTest::addColumn<int>("action"); // of the last row
        QTest::addColumn<QString>("reason");
        const auto row = [](const QString &book, const QString &jjdm, const QString &jgid, const QString &type,
                            const QString &days = QStringLiteral("5"), const QString &dateType = QStringLiteral("1"),
                            const QString &dyjj = QString()) {
            return ImportSpec{book, jjdm, jgid, type, dyjj, days, dateType};
        };
        QTest::newRow("new") << int(Maker) << QList<ImportSpec>{row("1", "F2", "A2", "1")} << int(ImportNew)
                             << QString();
        QTest::newRow("general agent new") << int(Maker) << QList<ImportSpec>{row("1", "F2", "ALL", "10")}
                                           << int(ImportNew) << QString();
        QTest::newRow("modify") << int(Maker) << QList<ImportSpec>{row("1", "F1", "A1", "1", "7")}
                                << int(ImportModify) << QString();
        QTest::newRow("unchanged") << int(Maker) << QList<ImportSpec>{row("1", "F1", "A1", "1")}
                                   << int(ImportUnchanged) << QString();
        QTest::newRow("unknown set") << int(Maker) << QList<ImportSpec>{row("9", "F1", "A1", "1")}
                                     << int(ImportRefused) << msg::UnknownBook.arg(9);
        QTest::newRow("set not a number") << int(Maker) << QList<ImportSpec>{row("甲账套", "F1", "A1", "1")}
                                          << int(ImportRefused) << msg::UnknownBook.arg(QStringLiteral("甲账套"));
        QTest::newRow("unknown fund") << int(Maker) << QList<ImportSpec>{row("1", "G1", "A1", "1")}
                                      << int(ImportRefused) << msg::FundOfOtherBook.arg("G1").arg(1);
        QTest::newRow("unknown agent") << int(Maker) << QList<ImportSpec>{row("1", "F2", "Z9", "1")}
                                       << int(ImportRefused) << msg::UnknownAgent.arg("Z9");
        QTest::newRow("unknown type") << int(Maker) << QList<ImportSpec>{row("1", "F2", "A2", "7")}
                                      << int(ImportRefused) << msg::UnknownBusinessType.arg(7);
        QTest::newRow("type not a number") << int(Maker) << QList<ImportSpec>{row("1", "F2", "A2", "申购")}
                                           << int(ImportRefused) << msg::UnknownBusinessType.arg(QStringLiteral("申购"));
        QTest::newRow("days too many") << int(Maker) << QList<ImportSpec>{row("1", "F2", "A2", "1", "1000")}
                                       << int(ImportRefused) << msg::DaysOutOfRange.arg("1000");
        QTest::newRow("days negative") << int(Maker) << QList<ImportSpec>{row("1", "F2", "A2", "1", "-1")}
                                       << int(ImportRefused) << msg::DaysOutOfRange.arg("-1");
        QTest::newRow("days empty") << int(Maker) << QList<ImportSpec>{row("1", "F2", "A2", "1", "")}
                                    << int(ImportRefused) << msg::DaysOutOfRange.arg("");
        QTest::newRow("date type") << int(Maker) << QList<ImportSpec>{row("1", "F2", "A2", "1", "5", "X")}
                                   << int(ImportRefused) << msg::DateTypeInvalid.arg("X");
        QTest::newRow("corresponding fund too long")
            << int(Maker) << QList<ImportSpec>{row("1", "F2", "A2", "3", "5", "1", "1234567")} << int(ImportRefused)
            << msg::CorrespondingFundTooLong.arg("1234567");
        QTest::newRow("redemption income on a set of type 1")
            << int(Maker) << QList<ImportSpec>{row("1", "F2", "A2", "11")} << int(ImportRefused)
            << msg::RedemptionIncomeBookType;
        QTest::newRow("redemption income on a set of type 5")
            << int(Maker) << QList<ImportSpec>{row("2", "G1", "A2", "11")} << int(ImportNew) << QString();
        QTest::newRow("key pending creation") << int(Maker) << QList<ImportSpec>{row("1", "F2", "ALL", "2", "8")}
                                              << int(ImportRefused) << msg::ImportPending;
        QTest::newRow("key pending modification") << int(Maker) << QList<ImportSpec>{row("1", "F1", "A2", "1", "8")}
                                                  << int(ImportRefused) << msg::ImportPending;
        QTest::newRow("key pending deletion")
            << int(Maker) << QList<ImportSpec>{row("1", "F2", "A1", "3", "5", "W", "X1")} << int(ImportRefused)
            << msg::ImportPending;
        QTest::newRow("same key twice") << int(Maker)
                                        << QList<ImportSpec>{row("1", "F2", "A2", "1"), row("1", "F2", "A2", "1", "6")}
                                        << int(ImportRefused) << msg::ImportRepeated.arg(3);
        QTest::newRow("no right on the set") << int(MaintainOnly) << QList<ImportSpec>{row("2", "G1", "A2", "1")}
                                             << int(ImportRefused) << msg::NoBookRightFor.arg(2).arg(msg::RightMaintainName);
        QTest::newRow("verify right only") << int(Checker) << QList<ImportSpec>{row("1", "F2", "A2", "1")}
                                           << int(ImportRefused) << QString(); // the window's right first: below
    }

    void importVerdicts()
    {
        QFETCH(int, user);
        QFETCH(QList<ImportSpec>, rows);
        QFETCH(int, action);
        QFETCH(QString, reason);
        const QStringList before = snapshot();
        const Answer a = callAsSent(user, ImportMethod, importParam(rows, true));
        if (user == Checker) {
            // Without the window's maintain right the call itself is refused.
            QVERIFY(a.rc < 0);
            QCOMPARE(a.error, msg::NoWindowRightFor.arg(msg::RightMaintainName));
            QCOMPARE(snapshot(), before);
            return;
        }
        expectOk(a);
        QCOMPARE(a.count(), rows.size());
        const int last = rows.size() - 1;
        QCOMPARE(a.at(last, "L_LINE").toInt(), last + 3);
        QCOMPARE(a.at(last, "L_ACTION").toInt(), action);
        QCOMPARE(a.at(last, "VC_REASON").toString(), reason);
        if (rows.size() == 2) // both rows of the same key are refused, each naming the other
            QCOMPARE(a.at(0, "VC_REASON").toString(), msg::ImportRepeated.arg(4));
        if (action == ImportModify || action == ImportUnchanged) {
            QCOMPARE(a.at(last, "L_BH").toInt(), int(KeyV));
            QCOMPARE(a.at(last, "L_VERSION").toInt(), versionOf(1, KeyV));
            QCOMPARE(a.at(last, "L_JZTS").toInt(), 5); // the effective value beside the new one
        }
        // A preview stores nothing, and the same rows once stored meet the same rule.
        QCOMPARE(snapshot(), before);
        if (action == ImportRefused && rows.size() == 1) {
            const Answer stored = callAsSent(user, ImportMethod, importParam(rows, false));
            QVERIFY(stored.rc < 0);
            QCOMPARE(stored.error, msg::ImportRow.arg(3).arg(reason));
            QCOMPARE(snapshot(), before);
        }
    }

    // Every accepted row becomes a pending change with its history row naming the file; one
    // refused row stores nothing at all.
    void importStoresAllOrNone()
    {
        const QList<ImportSpec> good = {
            {"1", "F2", "A2", "1", "", "3", "W"},
            {"1", "F1", "A1", "1", "", "7", "1", KeyV, versionOf(1, KeyV)},
            {"2", "G1", "A1", "11", "", "2", "Z"},
        };
        const QStringList before = snapshot();
        QList<ImportSpec> bad = good;
        bad.insert(2, {"1", "F2", "A1", "3", "X1", "5", "W"}); // pending deletion
        Answer a = callAsSent(Maker, ImportMethod, importParam(bad, false));
        QVERIFY(a.rc < 0);
        QCOMPARE(a.error, msg::ImportRow.arg(5).arg(msg::ImportPending));
        QCOMPARE(snapshot(), before);

        const int versionV = versionOf(1, KeyV);
        a = callAsSent(Maker, ImportMethod, importParam(good, false));
        QCOMPARE(a.rc, 3);
        QCOMPARE(keyRows(1, KeyV), QStringList({"1|5|10|11", "3|7|10|"}));
        QCOMPARE(versionOf(1, KeyV), versionV + 1);
        QSqlQuery q(probe());
        QVERIFY(q.exec(QStringLiteral("SELECT s.l_ztbh, s.vc_jjdm, s.state, s.l_jzts, s.vc_jzrqlx, h.vc_op, h.vc_reason "
                                      "FROM tajzsz s JOIN tajzsz_history h ON h.l_ztbh = s.l_ztbh AND h.l_bh = s.l_bh "
                                      "WHERE h.vc_reason IS NOT NULL ORDER BY h.l_id")));
        QStringList got;
        while (q.next())
            got << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                       .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                            q.value(4).toString(), q.value(5).toString(), q.value(6).toString());
        const QString note = ImportFilePrefix + QStringLiteral("设置.xlsx");
        QCOMPARE(got, QStringList({"1|F2|2|3|W|ADD|" + note, "1|F1|1|5|1|EDIT|" + note, "1|F1|3|7|1|EDIT|" + note,
                                   "2|G1|2|2|Z|ADD|" + note}));
        // Every row is in the chain, which is still whole (qzbm audit verify's walk); each row's
        // stored setting is the JSON document of the row it made, as one change writes it.
        qz::AuditVerdict verdict;
        QString e;
        QVERIFY2(m_server->verifyAudit(nullptr, &verdict, &e), qPrintable(e));
        QCOMPARE(verdict.kind, qz::AuditVerdict::Whole);
        QVERIFY(q.exec(QStringLiteral("SELECT h.vc_after, s.vc_jjdm, s.vc_jgid, s.l_ywlx, s.vc_dyjj, s.l_jzts, "
                                      "s.vc_jzrqlx, s.state, s.vc_llr, s.vc_fhr FROM tajzsz_history h JOIN tajzsz s "
                                      "ON s.l_ztbh = h.l_ztbh AND s.l_bh = h.l_bh AND s.l_pending = 1 "
                                      "WHERE h.vc_reason IS NOT NULL AND h.vc_op = 'ADD'")));
        int added = 0;
        for (; q.next(); ++added) {
            const QJsonObject o{{"vc_jjdm", q.value(1).toString()}, {"vc_jgid", q.value(2).toString()},
                                {"l_ywlx", q.value(3).toInt()},     {"vc_dyjj", q.value(4).toString()},
                                {"l_jzts", q.value(5).toInt()},     {"vc_jzrqlx", q.value(6).toString()},
                                {"state", q.value(7).toInt()},      {"vc_llr", q.value(8).toString()},
                                {"vc_fhr", q.value(9).toString()}};
            QCOMPARE(q.value(0).toString(), QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        }
        QCOMPARE(added, 2);

        // The same file again: what it made is now pending.
        a = callAsSent(Maker, ImportMethod, importParam(good, true));
        expectOk(a);
        for (int r = 0; r < 3; ++r)
            QCOMPARE(a.at(r, "VC_REASON").toString(), msg::ImportPending);
    }

    // A setting changed by someone else between the preview and 确定: the version the row
    // carries has moved, the refusal names the row, nothing is stored.
    void importUnderConcurrentEdit()
    {
        const QList<ImportSpec> rows = {{"1", "F2", "A2", "1", "", "3", "1"}, {"1", "F1", "A1", "1", "", "7", "1"}};
        const Answer preview = callAsSent(Maker, ImportMethod, importParam(rows, true));
        expectOk(preview);
        QCOMPARE(preview.at(1, "L_ACTION").toInt(), int(ImportModify));
        QList<ImportSpec> apply = rows;
        apply[1].itemId = preview.at(1, "L_BH").toInt();
        apply[1].version = preview.at(1, "L_VERSION").toInt();

        expectOk(call(Boss, "TAJZSZ_Edit", saveParam(1, KeyV, StateVerified, "8")));
        expectOk(call(Checker, "TAJZSZ_Verify", batchParam(1, KeyV, StateModified)));
        const QStringList before = snapshot();
        const Answer a = callAsSent(Maker, ImportMethod, importParam(apply, false));
        QVERIFY(a.rc < 0);
        QCOMPARE(a.error, msg::ImportRow.arg(4).arg(msg::Stale));
        QCOMPARE(snapshot(), before);

        // A row previewed as new whose combination someone made meanwhile.
        expectOk(call(Boss, "TAJZSZ_Add", addParam(1, "F2", "A2", 1)));
        apply[1].version = versionOf(1, KeyV);
        const QStringList before2 = snapshot();
        const Answer b = callAsSent(Maker, ImportMethod, importParam(apply, false));
        QVERIFY(b.rc < 0);
        QCOMPARE(b.error, msg::ImportRow.arg(3).arg(msg::ImportPending));
        QCOMPARE(snapshot(), before2);
    }

    // Rights at the server per account set: a row of a set without the maintain right refuses
    // the whole call, and the refusal is a security event; the preview says it per row only.
    void importRights()
    {
        const QList<ImportSpec> rows = {{"1", "F2", "A2", "1", "", "3", "1"}, {"2", "G1", "A1", "1", "", "2", "1"}};
        const Answer preview = callAsSent(MaintainOnly, ImportMethod, importParam(rows, true));
        expectOk(preview);
        QCOMPARE(preview.at(0, "L_ACTION").toInt(), int(ImportNew));
        QCOMPARE(preview.at(1, "L_ACTION").toInt(), int(ImportRefused));
        QSqlQuery q(probe());
        const auto events = [&] {
            QSqlQuery c(probe());
            c.exec(QStringLiteral("SELECT COUNT(*) FROM qz_security_event WHERE vc_event = 'right_refused' AND l_user = %1")
                       .arg(int(MaintainOnly)));
            return c.next() ? c.value(0).toInt() : -1;
        };
        const int eventsBefore = events();
        const QStringList before = snapshot();
        const Answer a = callAsSent(MaintainOnly, ImportMethod, importParam(rows, false));
        QVERIFY(a.rc < 0);
        QCOMPARE(a.error, msg::ImportRow.arg(4).arg(msg::NoBookRightFor.arg(2).arg(msg::RightMaintainName)));
        QCOMPARE(snapshot(), before);
        QCOMPARE(events(), eventsBefore + 1);
        // Nobody holds no set: every row refused, nothing stored.
        const Answer n = callAsSent(Nobody, ImportMethod, importParam(rows, true));
        expectOk(n);
        QCOMPARE(n.at(0, "VC_REASON").toString(), msg::NoBookRightFor.arg(1).arg(msg::RightMaintainName));
    }

    // The workflow setting: a call whose Verify disagrees is refused; with the workflow off the
    // rows take effect at once, as TAJZSZ_Add and _Edit do then.
    void importWorkflowSetting()
    {
        const QList<ImportSpec> rows = {{"1", "F2", "A2", "1", "", "3", "1"},
                                        {"1", "F1", "A1", "1", "", "7", "1", KeyV, versionOf(1, KeyV)}};
        Answer a = callAsSent(Maker, ImportMethod, importParam(rows, false, 0));
        QVERIFY(a.rc < 0);
        QCOMPARE(a.error, msg::WorkflowChanged);
        setWorkflow(WorkflowOff);
        a = callAsSent(Maker, ImportMethod, importParam(rows, true, 1));
        QCOMPARE(a.error, msg::WorkflowChanged);
        a = callAsSent(Maker, ImportMethod, importParam(rows, false, 0));
        QCOMPARE(a.rc, 2);
        QCOMPARE(keyRows(1, KeyV), QStringList({"1|7|10|"}));
        const Answer list = call(Boss, "TAJZSZ_List", listParam("1", 0));
        bool found = false;
        for (int r = 0; r < list.count(); ++r)
            if (list.at(r, "vc_jjdm").toString() == "F2" && list.at(r, "VC_JGID").toString() == "A2")
                found = list.at(r, "state").toInt() == StateVerified;
        QVERIFY(found);
    }

    // A copy names where it came from; the checker finds the batch in the pending list under
    // its note and time, and verifies it.
    void importPendingListNamesTheBatch()
    {
        const QList<ImportSpec> rows = {{"1", "F2", "A2", "1", "", "3", "1"}, {"1", "F2", "A2", "2", "", "4", "1"}};
        QCOMPARE(callAsSent(Boss, ImportMethod, importParam(rows, false, 1, "copy", "乙账套")).rc, 2);
        Answer p = call(Checker, "TAJZSZ_PendingList", QString());
        expectOk(p);
        QStringList sources;
        QSet<QString> times;
        for (int r = 0; r < p.count(); ++r) {
            sources << p.at(r, "VC_SOURCE").toString();
            if (!p.at(r, "VC_SOURCE").isNull())
                times.insert(p.at(r, "D_SOURCE").toString());
        }
        QCOMPARE(sources.count(ImportCopyPrefix + QStringLiteral("乙账套")), 2);
        QCOMPARE(sources.count(QString()), p.count() - 2);
        QCOMPARE(times.size(), 1);
        // Changed again by hand, a row leaves the batch.
        for (int r = 0; r < p.count(); ++r)
            if (!p.at(r, "VC_SOURCE").isNull() && p.at(r, "L_YWLX").toInt() == 2)
                expectOk(call(Boss, "TAJZSZ_Edit", saveParam(1, p.at(r, "L_BH").toInt(), StateNew, "6")));
        p = call(Checker, "TAJZSZ_PendingList", QString());
        sources.clear();
        for (int r = 0; r < p.count(); ++r)
            sources << p.at(r, "VC_SOURCE").toString();
        QCOMPARE(sources.count(ImportCopyPrefix + QStringLiteral("乙账套")), 1);
    }

    // The bound: 10,000 rows are read, judged and stored in one call; one more is refused.
    void importLargeFile()
    {
        QString e;
        constexpr int kFunds = 2000;
        for (int i = 0; i < kFunds; ++i)
            QVERIFY2(m_server->addFund(3, QStringLiteral("L%1").arg(i), QStringLiteral("大批%1").arg(i), &e),
                     qPrintable(e));
        QVERIFY(m_server->grantBook(Maker, 3, RightMaintain, &e));
        QList<ImportSpec> rows;
        for (int i = 0; i < kFunds; ++i)
            for (const char *type : {"1", "2", "3", "4", "10"})
                rows << ImportSpec{"3", QStringLiteral("L%1").arg(i), "A1", type, "", QString::number(i % 1000), "1"};
        QCOMPARE(rows.size(), MaxImportRows);
        const Answer preview = callAsSent(Maker, ImportMethod, importParam(rows, true));
        expectOk(preview);
        QCOMPARE(preview.count(), MaxImportRows);
        for (int r = 0; r < preview.count(); ++r)
            QCOMPARE(preview.at(r, "L_ACTION").toInt(), int(ImportNew));
        QCOMPARE(callAsSent(Maker, ImportMethod, importParam(rows, false)).rc, MaxImportRows);
        QSqlQuery q(probe());
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM tajzsz WHERE l_ztbh = 3 AND state = 2")) && q.next());
        QCOMPARE(q.value(0).toInt(), MaxImportRows);

        rows << ImportSpec{"3", "L0", "A2", "1", "", "1", "1"};
        const Answer tooMany = callAsSent(Maker, ImportMethod, importParam(rows, true));
        QVERIFY(tooMany.rc < 0);
        QCOMPARE(tooMany.error, msg::ImportTooMany.arg(MaxImportRows));
    }
};

QTEST_GUILESS_MAIN(TestBusinessServer)
#include "tst_businessserver.moc"
