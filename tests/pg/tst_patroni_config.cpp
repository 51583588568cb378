// SPDX-License-Identifier: MIT
// The Patroni configuration the shared-install guide gives (docs/patroni/db1.yml) passes
// Patroni's own validator, asks for synchronous replication, and a broken copy does not pass.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Runs the patroni program on the guide's sample file and on damaged copies of it, and judges by
// exit code and output. Both kinds of run go through validate(), while sample() supplies the text
// that is searched for settings or altered into a copy. initTestCase must pass first, since the
// other tests need patroni on the path, a readable sample and a writable temporary directory.
class TestPatroniConfig : public QObject {
    Q_OBJECT

private:
    QString m_sample = QStringLiteral(QZ_SOURCE_DIR "/docs/patroni/db1.yml");
    QTemporaryDir m_dir;

    // Patroni's exit code and what it said.
    int validate(const QString &file, QString *said)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral("patroni"), {QStringLiteral("--validate-config"), file});
        // False after 60 s and also when patroni could not start; both give -1 and leave *said
        // untouched.
        if (!p.waitForFinished(60000))
            return -1;
        *said = QString::fromLocal8Bit(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString sample()
    {
        QFile f(m_sample);
        // An unreadable file gives an empty string, which initTestCase turns into a failure.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("patroni")).isEmpty(),
                 "patroni is not installed (scripts/install-deps.sh installs it)");
        QVERIFY2(!sample().isEmpty(), qPrintable(m_sample));
    }

    void sampleIsValid()
    {
        QString said;
        QCOMPARE(validate(m_sample, &said), 0);
        QVERIFY2(said.trimmed().isEmpty(), qPrintable(said));
    }

    // What the guide relies on: a synchronous standby, and the primary not stopping when it is lost.
    void sampleReplicatesSynchronously()
    {
        const QString s = sample();
        // The multiline option lets ^ and $ match at line ends, and the leading spaces pin the
        // nesting depth, so the same key under another parent at another depth does not count.
        for (const char *line : {"^    synchronous_mode: true$", "^    synchronous_mode_strict: false$",
                                 "^        synchronous_commit: \"on\"$", "^      use_pg_rewind: true$"})
            QVERIFY2(s.contains(QRegularExpression(QLatin1String(line), QRegularExpression::MultilineOption)), line);
        QFile guide(QStringLiteral(QZ_SOURCE_DIR "/docs/shared-install.md"));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(guide.readAll()).contains(QStringLiteral("docs/patroni/db1.yml")));
    }

    void brokenCopyRefused_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("listen address") << "  listen: 0.0.0.0:5432" << "  listen: nowhere";
        QTest::newRow("binaries") << "  bin_dir: /usr/lib/postgresql/15/bin" << "  bin_dir: /nonexistent/bin";
        QTest::newRow("etcd host") << "    - 10.0.0.13:2379" << "    - 10.0.0.13:notaport";
    }

    void brokenCopyRefused()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QString s = sample();
        // Without this check a changed sample would make the replacement do nothing, and the copy
        // would still be valid.
        QVERIFY2(s.contains(from), qPrintable(from));
        s.replace(from, to);
        const QString path = m_dir.filePath(QStringLiteral("broken.yml"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(s.toUtf8());
        f.close();
        QString said;
        // A run that timed out or crashed gives -1 and passes here too; the demand for output
        // below rules out a patroni that never started.
        QVERIFY(validate(path, &said) != 0);
        QVERIFY2(!said.isEmpty(), "Patroni says nothing of what is wrong");
    }
};

QTEST_GUILESS_MAIN(TestPatroniConfig)
#include "tst_patroni_config.moc"
