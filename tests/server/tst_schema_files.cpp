// SPDX-License-Identifier: MIT
// Databases as the releases before this one wrote them: tests/data/schema/vN.db, made by each
// schema version's own qzbm (init --demo), one per version the code has had. Opened by this
// build, each is upgraded after a verified backup beside it, and every row it held is still
// there with its values. A schema change without its file fails here.
#include "BusinessServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

namespace {

// Every table's rows, each as its columns' texts in rowid order: only through SQLite, read-only.
using Content = QMap<QString, QStringList>;

bool readContent(const QString &file, Content *content, int *version, QString *error)
{
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_close(h);
        return false;
    }
    const auto rows = [&](const QString &sql, QStringList *out) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(h)) + QStringLiteral(": ") + sql;
            return false;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList cells;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                cells << (sqlite3_column_type(st, i) == SQLITE_NULL
                              ? QStringLiteral("<null>")
                              : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i))));
            out->append(cells.join(QLatin1Char('\t')));
        }
        sqlite3_finalize(st);
        return true;
    };
    QStringList tables;
    bool ok = rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"), &tables);
    for (int i = 0; ok && i < tables.size(); ++i) {
        QStringList columns;
        ok = rows(QStringLiteral("SELECT name FROM pragma_table_info('%1') ORDER BY cid").arg(tables[i]), &columns);
        QStringList data{columns.join(QLatin1Char(','))};
        ok = ok && rows(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(tables[i]), &data);
        content->insert(tables[i], data);
    }
    QStringList v;
    ok = ok && rows(QStringLiteral("SELECT MAX(version) FROM schema_version"), &v);
    *version = v.value(0).toInt();
    sqlite3_close(h);
    return ok;
}

// The rows of an older table read through its own columns only (an upgrade may add columns).
QStringList projected(const QStringList &newer, const QStringList &olderColumns)
{
    const QStringList columns = newer.value(0).split(QLatin1Char(','));
    QList<int> keep;
    for (const QString &c : olderColumns)
        keep << int(columns.indexOf(c));
    QStringList out{olderColumns.join(QLatin1Char(','))};
    for (const QString &row : newer.mid(1)) {
        const QStringList cells = row.split(QLatin1Char('\t'));
        QStringList kept;
        for (int k : keep)
            kept << (k >= 0 ? cells.value(k) : QStringLiteral("<missing column>"));
        out << kept.join(QLatin1Char('\t'));
    }
    return out;
}

} // namespace

class TestSchemaFiles : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    static QString folder() { return qEnvironmentVariable("QZ_TEST_DATA") + QStringLiteral("/schema"); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
    }

    // One file for every version from the first released one to this build's.
    void everyVersionHasItsFile()
    {
        for (int v = 2; v <= qz::BusinessServer::schemaVersion(); ++v)
            QVERIFY2(QFileInfo::exists(folder() + QStringLiteral("/v%1.db").arg(v)),
                     qPrintable(QStringLiteral("tests/data/schema/v%1.db is missing: make it with that version's qzbm init --demo").arg(v)));
    }

    void upgradedWithEveryRow_data()
    {
        QTest::addColumn<int>("version");
        for (int v = 2; v <= qz::BusinessServer::schemaVersion(); ++v)
            QTest::newRow(qPrintable(QStringLiteral("v%1").arg(v))) << v;
    }
    void upgradedWithEveryRow()
    {
        QFETCH(int, version);
        const QString stored = folder() + QStringLiteral("/v%1.db").arg(version);
        QVERIFY(QFileInfo::exists(stored));
        // A copy to work on: the stored file stays as the release wrote it.
        const QString db = m_dir.filePath(QStringLiteral("v%1.db").arg(version));
        QVERIFY(QFile::copy(stored, db));
        QVERIFY(QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner));
        Content before;
        int was = 0;
        QString error;
        QVERIFY2(readContent(db, &before, &was, &error), qPrintable(error));
        QCOMPARE(was, version);
        QVERIFY(before.value(QStringLiteral("tajzsz")).size() > 1);
        QVERIFY(before.value(QStringLiteral("tajzsz_history")).size() > 1);

        Content upgraded;
        int now = 0;
        {
            qz::BusinessServer server(db);
            QVERIFY2(server.open(&error), qPrintable(error));
            const QString current = QString::number(qz::BusinessServer::schemaVersion());
            if (version == qz::BusinessServer::schemaVersion()) {
                QVERIFY(server.upgradeNote().isEmpty());
            } else {
                static const QRegularExpression note(QStringLiteral("^schema upgraded from version (\\d+) to (\\d+); backup (.+)$"));
                const auto m = note.match(server.upgradeNote());
                QVERIFY2(m.hasMatch(), qPrintable(server.upgradeNote()));
                QCOMPARE(m.captured(1).toInt(), version);
                QCOMPARE(m.captured(2), current);
                // The backup is the file as it was.
                Content copy;
                int copyVersion = 0;
                QVERIFY2(readContent(m.captured(3), &copy, &copyVersion, &error), qPrintable(error));
                QCOMPARE(copyVersion, version);
                QCOMPARE(copy, before);
                QVERIFY(m.captured(3).startsWith(db + QStringLiteral(".before-upgrade-v%1-").arg(version)));
            }
            QVERIFY2(readContent(db, &upgraded, &now, &error), qPrintable(error));
            // The demo users still log in (which may rehash their passwords), and the settings are listed.
            const qz::LoginResult login = server.login(1001, QStringLiteral("demo"));
            QVERIFY2(login.rc == 1001, qPrintable(login.error));
            QString xml;
            QVERIFY2(server.call(1001, QStringLiteral("TAJZSZ_List"), QStringLiteral("<Param FundID=\"1,2,3\" Verify=\"1\"/>"), &xml, &error) >= 0,
                     qPrintable(error));
            QVERIFY(xml.contains(QLatin1String("<z:row")));
        }

        const Content &after = upgraded;
        QCOMPARE(now, qz::BusinessServer::schemaVersion());
        // Every table the older file had, every row of it, every value of its columns.
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.key() == QLatin1String("schema_version"))
                continue;
            QVERIFY2(after.contains(it.key()), qPrintable(it.key()));
            QStringList olderRows = it.value();
            const QStringList olderColumns = olderRows.takeFirst().split(QLatin1Char(','));
            QStringList newer = projected(after.value(it.key()), olderColumns);
            newer.removeFirst();
            // An upgrade may add rows (the audit chain's anchor); none of the old may go.
            QVERIFY2(newer.size() >= olderRows.size(), qPrintable(it.key()));
            for (const QString &row : olderRows)
                QVERIFY2(newer.contains(row), qPrintable(it.key() + QStringLiteral(": ") + row));
        }
        QCOMPARE(after.value(QStringLiteral("schema_version")).size(), before.value(QStringLiteral("schema_version")).size()
                                                                           + qz::BusinessServer::schemaVersion() - version);
    }
    // An upgrade cut off part-way (here its last step fails on a table in the way, as a crash
    // or a kill would cut it) leaves the file as the older release wrote it: the steps run in
    // one transaction. Once the cause is gone the same file upgrades.
    void upgradeCutOffLeavesTheFileAsItWas()
    {
        const int previous = qz::BusinessServer::schemaVersion() - 1;
        const QString db = m_dir.filePath(QStringLiteral("cut-v%1.db").arg(previous));
        QVERIFY(QFile::copy(folder() + QStringLiteral("/v%1.db").arg(previous), db));
        QVERIFY(QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner));
        const auto exec = [&](const char *sql) {
            sqlite3 *h = nullptr;
            const bool ok = sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
                && sqlite3_exec(h, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_close(h);
            return ok;
        };
        // The newest step's last statement creates an index of this name: the steps before it
        // run, then it fails.
        QVERIFY(exec("CREATE INDEX qz_admin_log_target ON tajzsz (l_bh)"));
        Content before;
        int was = 0;
        QString error;
        QVERIFY2(readContent(db, &before, &was, &error), qPrintable(error));
        QCOMPARE(was, previous);
        {
            qz::BusinessServer server(db);
            QVERIFY(!server.open(&error));
        }
        Content after;
        int now = 0;
        QVERIFY2(readContent(db, &after, &now, &error), qPrintable(error));
        QCOMPARE(now, previous);
        QCOMPARE(after, before);

        QVERIFY(exec("DROP INDEX qz_admin_log_target"));
        qz::BusinessServer server(db);
        QVERIFY2(server.open(&error), qPrintable(error));
        QVERIFY2(readContent(db, &after, &now, &error), qPrintable(error));
        QCOMPARE(now, qz::BusinessServer::schemaVersion());
        QCOMPARE(after.value(QStringLiteral("tajzsz")), before.value(QStringLiteral("tajzsz")));
    }
};

QTEST_MAIN(TestSchemaFiles)
#include "tst_schema_files.moc"
