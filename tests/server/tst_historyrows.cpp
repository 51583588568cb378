// SPDX-License-Identifier: MIT
// The history is written without a JSON document per row: its stored settings are read in one
// pass, and on SQLite its rows are composed straight from the statement. Both must answer what
// reading each stored setting as a JSON document answered. The first test holds the reader
// against QJsonDocument on every form a stored setting may take (and checks which forms it takes
// itself); the second stores a history of varied steps, workflow changes among them, and compares
// TAJZSZ_History's answer byte for byte with the answer built from the same rows read as
// documents, on the engine of the environment.
#include "BusinessServer.h"
#include "QzWorkflow.h"
#include "SqlDialect.h"
#include "TestDatabase.h"
#include "internal/Administration.h"
#include "internal/MethodContext.h"
#include "internal/SettingRows.h"
#include "internal/SettingsResults.h"
#include "internal/StoredSetting.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace qz::business;

namespace {

struct Shape {
    const char *tag;
    // Null in the empty-text shape, so the code that stores it must turn it into an empty,
    // non-null string first; a null QString would otherwise be bound as SQL NULL.
    QString json;
    bool taken; // read by the reader itself, not by the document fallback
};

// Builds a Setting, lets its own toJson choose keys and types, and prints it compactly, so these
// shapes follow the real format if that changes. The fields without a parameter get fixed values,
// since the shapes do not vary them.
QString asWritten(const QString &jjdm, const QString &jgid, const QString &dyjj, int jzts, const QString &fhr)
{
    Setting s;
    s.jjdm = jjdm;
    s.jgid = jgid;
    s.ywlx = 3;
    s.dyjj = dyjj;
    s.jzts = jzts;
    s.jzrqlx = QStringLiteral("W");
    s.state = 2;
    s.llr = QStringLiteral("1001");
    s.fhr = fhr;
    return QString::fromUtf8(QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact));
}

// Every form the history's stored settings may take, the server's own and others.
QList<Shape> shapes()
{
    // The shapes are mostly raw literals, so that a backslash escape reaches the reader still
    // escaped rather than being resolved by the C++ compiler.
    const auto j = [](const char *utf8) { return QString::fromUtf8(utf8); };
    return {
        {"as written",
         asWritten(QStringLiteral("F1"), QStringLiteral("A1"), QStringLiteral("510300"), 7,
                   QStringLiteral("1002")),
         true},
        {"as written, empty texts", asWritten(QStringLiteral("F2"), QStringLiteral("ALL"), {}, 0, {}), true},
        {"as written, escapes and XML's characters",
         asWritten(QStringLiteral("F\"1\\<&>"), QStringLiteral("A/1\n\t\r"), QStringLiteral("'\u0001'"), -3,
                   QStringLiteral("\u4E2D\u6587")),
         true},
        {"as written, beyond the BMP", asWritten(QStringLiteral("基金😀"), QStringLiteral("A2"), {}, 1, {}),
         true},
        {"every escape", j(R"({"vc_jjdm":"\"\\\/\b\f\n\r\t","vc_llr":"x\u0041\u00e9\u4e2D"})"), true},
        {"a surrogate pair escaped", j(R"({"vc_jjdm":"\uD83D\uDE00","vc_fhr":"\ud83d\ude00z"})"), true},
        {"a NUL escaped", j(R"({"vc_jjdm":"\u0000","vc_dyjj":"a\u0000b"})"), true},
        {"unknown agent", j(R"({"vc_jjdm":"F1","vc_jgid":"NO-SUCH"})"), true},
        {"nulls", j(R"({"vc_jjdm":null,"vc_jgid":null,"l_ywlx":null,"l_jzts":null,"vc_fhr":null})"), true},
        {"other types", j(R"({"vc_jjdm":161001,"vc_jgid":true,"l_ywlx":"1","l_jzts":false,"vc_llr":[]})"),
         false},
        {"texts of other types", j(R"({"vc_jjdm":161001,"vc_jgid":true,"l_ywlx":"1","l_jzts":false})"), true},
        {"keys absent", j(R"({"vc_jjdm":"F1"})"), true},
        {"no keys", j("{}"), true},
        {"white space", j(" \t{ \"vc_jjdm\" : \"F1\" ,\n\"l_jzts\"\r: 3 , \"vc_jgid\":\"A1\"}\n "), true},
        {"other keys", j(R"({"state":2,"x":"y","l_version":7,"vc_jjdm":"F1","z":null,"w":true})"), true},
        {"numbers", j(R"({"l_ywlx":-0,"l_jzts":123456789})"), true},
        {"negative numbers", j(R"({"l_ywlx":-12,"l_jzts":-123456789})"), true},
        {"ten digits", j(R"({"l_jzts":1234567890})"), false},
        {"beyond int", j(R"({"l_jzts":3000000000,"l_ywlx":-3000000000})"), false},
        {"a fraction", j(R"({"l_jzts":2.0,"l_ywlx":2.5})"), false},
        {"an exponent", j(R"({"l_jzts":1e2})"), false},
        {"a leading zero", j(R"({"l_jzts":01,"vc_jjdm":"F1"})"), false},
        {"nested", j(R"({"vc_jjdm":"F1","x":{"a":1}})"), false},
        {"a repeated key", j(R"({"vc_jjdm":"A","vc_jjdm":"B"})"), false},
        {"a key escaped", j(R"({"vc\u005fjjdm":"F1"})"), false},
        {"a lone surrogate escaped", j(R"({"vc_jjdm":"\uD800x"})"), false},
        {"a low surrogate escaped", j(R"({"vc_jjdm":"\uDC00"})"), false},
        {"U+FFFE escaped", j(R"({"vc_jjdm":"a\uFFFEb"})"), false},
        {"a bad escape", j(R"({"vc_jjdm":"a\xb"})"), false},
        {"a short escape", j(R"({"vc_jjdm":"a\u12"})"), false},
        {"a raw tab", j("{\"vc_jjdm\":\"a\tb\"}"), false},
        {"a trailing comma", j(R"({"vc_jjdm":"F1",})"), false},
        {"garbage after", j(R"({"vc_jjdm":"F1"}x)"), false},
        {"unterminated", j(R"({"vc_jjdm":"F1)"), false},
        {"not JSON", j("（空）"), false},
        {"an array", j(R"([{"vc_jjdm":"F1"}])"), false},
        {"empty text", QString(), false},
    };
}

// Agent codes and names for the reader test, which runs without asking the database. A2's name
// carries a quote and an ampersand to exercise escaping, one entry sits under the empty code, and
// the shape with agent NO-SUCH deliberately finds nothing here.
QHash<QString, QString> testAgents()
{
    return {{QStringLiteral("A1"), QStringLiteral("代销一")},
            {QStringLiteral("A2"), QStringLiteral("代销\"二\"&")},
            {QStringLiteral(""), QStringLiteral("无代码")},
            {qz::workflow::GeneralAgent, qz::workflow::GeneralAgentName}};
}

// The definitions that fit a row holding a setting's values alone. A full history row has nine
// fields before them, so the 9 must move if a field is added or removed ahead of the setting's.
// The static copy keeps the returned reference valid.
const QVector<FieldDef> &settingValueFields()
{
    static const QVector<FieldDef> f = historyFields().mid(9, kSettingFieldCount);
    return f;
}

template <typename Ch> QStringList viewTexts(const StoredSettingView<Ch> &v)
{
    QStringList out;
    for (const StoredText<Ch> *t : {&v.jjdm, &v.jgid, &v.dyjj, &v.jzrqlx, &v.llr, &v.fhr}) {
        // The width of the character picks the decoding at compile time. Both branches go by
        // pointer and length, not by a terminator, so a text with a NUL inside, such as a, NUL, b,
        // is compared whole.
        if constexpr (sizeof(Ch) == 1)
            out << (t->isText ? QString::fromUtf8(t->p, t->n) : QStringLiteral("<none>"));
        else
            out << (t->isText ? QString(reinterpret_cast<const QChar *>(t->p), t->n)
                              : QStringLiteral("<none>"));
    }
    // The set flag is looked at before the value, so a key that is absent or null does not pass
    // for a stored 0.
    for (const StoredNumber *n : {&v.ywlx, &v.jzts})
        out << (n->set ? QString::number(n->value) : QStringLiteral("<none>"));
    return out;
}

} // namespace

// Qt Test runs initTestCase before the other slots wherever it is declared, and a skip or failure
// there keeps all the tests from running, including the writer and reader tests that never touch
// the database. The data slots fill the table of the test that shares their name.
class TestHistoryRows : public QObject {
    Q_OBJECT

private slots:
    // The history's text of a setting is written without a document: byte for byte what the
    // document writes, whatever its texts hold.
    void writerSameAsTheDocument_data()
    {
        // Column names and types must match the QFETCH calls in the test, and the columns must
        // exist before the first row is added.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        const auto u = [](std::initializer_list<char16_t> units) {
            return QString(reinterpret_cast<const QChar *>(units.begin()), qsizetype(units.size()));
        };
        QTest::newRow("plain") << QStringLiteral("161001") << 7;
        // A null QString and, in the next row, an empty one that is not null: a writer that tells
        // them apart must still print what the document prints.
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("empty, not null") << QStringLiteral("") << -1;
        QTest::newRow("quote, backslash, slash") << QStringLiteral("a\"b\\c/d") << 12;
        QTest::newRow("the named controls") << QStringLiteral("\b\f\n\r\t") << 999;
        // Units below 0x20 must be escaped in JSON, while 0x7f need not be, so this row holds both
        // sides of that limit. The number is the largest int.
        QTest::newRow("other controls") << u({0x0, 0x1, 0x1f, 0x7f, 'x'}) << 2147483647;
        // The smallest int is written as a subtraction because 2147483648 does not fit an int: its
        // negation would have a wider type and no longer match the int column.
        QTest::newRow("XML's characters") << QStringLiteral("<&>'") << -2147483647 - 1;
        // Characters that take two bytes in UTF-8, up to U+07FF, the last that does. The row with
        // 0x800 holds the first that takes three.
        QTest::newRow("Latin and Greek") << QStringLiteral("é\u00a0\u03a9\u07ff") << 3;
        QTest::newRow("Chinese") << QStringLiteral("代销机构一号") << 30;
        QTest::newRow("beyond the BMP") << QStringLiteral("基金😀𠀀") << 1;
        QTest::newRow("U+FFFF and U+FFFE") << u({0xffff, 0xfffe, 0x800}) << 4;
        QTest::newRow("a lone high surrogate") << u({'a', 0xd83d, 'b'}) << 5;
        QTest::newRow("a lone low surrogate") << u({0xde00, 'c'}) << 6;
        // The high surrogate ends the text, so a writer looking for its partner must check the
        // length first.
        QTest::newRow("a high surrogate last") << u({'d', 0xdbff}) << 8;
        // The first unit stands alone and the next two form a pair. A writer that skips two units
        // after any high surrogate would break the valid pair.
        QTest::newRow("two high surrogates") << u({0xd800, 0xd83d, 0xde00}) << 9;
    }

    void writerSameAsTheDocument()
    {
        QFETCH(QString, text);
        QFETCH(int, number);
        // The text in each text field in turn, the others plain; the number in each number field.
        for (int field = 0; field < 6; ++field) {
            Setting s;
            s.jjdm = QStringLiteral("F1");
            s.jgid = QStringLiteral("ALL");
            // The number visits the three int fields in rounds 0 to 2; in rounds 3 to 5 the text
            // alone moves. In round 2, for example, the text is in dyjj and the number in state.
            s.ywlx = field == 0 ? number : 3;
            s.dyjj = QStringLiteral("510300");
            s.jzts = field == 1 ? number : 7;
            s.jzrqlx = QStringLiteral("W");
            s.state = field == 2 ? number : 2;
            s.llr = QStringLiteral("1001");
            // Pointers into s, indexed by the round, so one assignment replaces the plain value of
            // one field. fhr has no plain value and stays as constructed until round 5.
            QString *texts[] = {&s.jjdm, &s.jgid, &s.dyjj, &s.jzrqlx, &s.llr, &s.fhr};
            *texts[field] = text;
            const QByteArray document = QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact);
            // Bytes alone are not enough: toUtf8 replaces a lone surrogate, so two different
            // strings can give equal bytes. The second comparison therefore holds the QString
            // itself to the decoded document.
            QCOMPARE(settingJson(s).toUtf8(), document);
            // The text the document's bytes decode to: what the history stored before.
            QCOMPARE(settingJson(s), QString::fromUtf8(document));
        }
    }

    void readerSameAsTheDocument_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("taken");
        for (const Shape &s : shapes())
            QTest::newRow(s.tag) << s.json << s.taken;
    }

    void readerSameAsTheDocument()
    {
        QFETCH(QString, json);
        QFETCH(bool, taken);
        const QHash<QString, QString> agents = testAgents();
        // Keeps the empty shape an empty text rather than a null one, as fill does when it stores
        // the same shape.
        const QVariant stored = json.isNull() ? QVariant(QString::fromLatin1("")) : QVariant(json);
        Row read, parsed;
        // Both calls append to an empty row from the same stored value and agents. This holds for
        // the refused shapes as well, where the fallback has to give the same fields as the parsed
        // document.
        appendSettingFields(read, stored, agents);
        appendParsedSettingFields(parsed, stored, agents);
        QCOMPARE(read.size(), kSettingFieldCount);
        // The rows are compared as rendered rowsets, so what counts is the text a client would
        // get, escaping included.
        QCOMPARE(rowset(settingValueFields(), {read}), rowset(settingValueFields(), {parsed}));

        // Both forms of the reader take the same texts, and read the same values from them.
        std::u16string wideScratch;
        // The views hold pointers rather than copies, so the scratch strings, json and utf8 must
        // all outlive the viewTexts calls below.
        std::string scratch;
        StoredSettingView<char16_t> wide;
        StoredSettingView<char> narrow;
        const QByteArray utf8 = json.toUtf8();
        // Taken is checked for each width on its own. A shape that moves from the reader to the
        // fallback, or back, fails here even though the rendered rows stay equal.
        QCOMPARE(readStoredSetting(reinterpret_cast<const char16_t *>(json.constData()), json.size(),
                                   &wideScratch, &wide),
                 taken);
        QCOMPARE(readStoredSetting(utf8.constData(), utf8.size(), &scratch, &narrow), taken);
        // A refused text promises nothing about its view, so the values are compared for the taken
        // shapes alone.
        if (taken) QCOMPARE(viewTexts(narrow), viewTexts(wide));
    }

    void initTestCase()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QVERIFY(m_dir.isValid());
        m_dbs = std::make_unique<qztest::TestDatabases>(qztest::engineFromEnvironment(), m_dir.path());
        // An engine that cannot be used in this environment skips the tests, while a problem with
        // one that should work fails them in the next check. cleanupTestCase still runs after a
        // skip, with m_server still null.
        if (!m_dbs->skipReason().isEmpty()) QSKIP(qPrintable(m_dbs->skipReason()));
        QVERIFY2(m_dbs->problem().isEmpty(), qPrintable(m_dbs->problem()));
        QString e;
        m_path = m_dbs->create(QStringLiteral("history"), &e);
        QVERIFY2(!m_path.isEmpty(), qPrintable(e));
        m_server = std::make_unique<qz::BusinessServer>(m_path);
        // The demo data: its steps were written by the system (初始化).
        QVERIFY2(m_server->initialize(true, &e), qPrintable(e));
        // The same codes and names as in testAgents, but stored in the database, where both the
        // server and agentNames find them for the answer test.
        QVERIFY2(m_server->addAgent(QStringLiteral("A1"), QStringLiteral("代销一"), &e), qPrintable(e));
        QVERIFY2(m_server->addAgent(QStringLiteral("A2"), QStringLiteral("代销\"二\"&"), &e), qPrintable(e));
        // A connection of the test's own to the server's database. fill writes through it and the
        // reference answer is read through it, independently of the server's calls.
        QVERIFY2(qztest::TestDatabases::openConnection(kProbe, m_path, &e), qPrintable(e));
        m_dialect = qz::SqlDialect::forDatabase(m_path, &e);
        QVERIFY2(m_dialect, qPrintable(e));
        // Keep this last: a failed QVERIFY inside fill returns from fill alone, so any statement
        // after it would run on a half-filled table.
        fill();
    }

    void cleanupTestCase()
    {
        // The server goes first and the probe connection next, so that neither still uses the
        // database when m_dbs is destroyed.
        m_server.reset();
        qztest::TestDatabases::closeConnection(kProbe);
        m_dbs.reset();
    }

    void answerSameAsTheDocumentPath_data()
    {
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("where"); // of the steps, on the reference's side
        // The fund code is not part of the SQL condition. The steps are selected by set, and
        // historyAnswer receives the code to narrow them.
        QTest::addColumn<QString>("fund");
        // Whether the workflow setting's changes belong in the answer: they do for a whole period,
        // but not when the request names one fund code or one setting.
        QTest::addColumn<bool>("workflowChanges");
        QTest::newRow("every set's period")
            << QStringLiteral("<Param FundID=\"0\"/>") << QString() << QString() << true;
        QTest::newRow("one set, from a day")
            << QStringLiteral("<Param FundID=\"1\" From=\"2025-03-01\"/>")
            << QStringLiteral("h.l_ztbh = 1 AND h.d_time >= '2025-03-01'") << QString() << true;
        QTest::newRow("one fund code") << QStringLiteral("<Param FundID=\"1\" JJDM=\"F1\"/>")
                                       << QStringLiteral("h.l_ztbh = 1") << QStringLiteral("F1") << false;
        // Once the XML entities are decoded, the code is the one in the shape with escapes and
        // XML's characters, so it must match after both XML and JSON decoding.
        QTest::newRow("one fund code escaped")
            << QStringLiteral("<Param FundID=\"1\" JJDM=\"F&quot;1\\&lt;&amp;&gt;\"/>")
            << QStringLiteral("h.l_ztbh = 1") << QStringLiteral("F\"1\\<&>") << false;
        QTest::newRow("one setting") << QStringLiteral("<Param FundID=\"1\" ItemID=\"9001\"/>")
                                     << QStringLiteral("h.l_ztbh = 1 AND h.l_bh = 9001") << QString()
                                     << false;
    }

    void answerSameAsTheDocumentPath()
    {
        QFETCH(QString, param);
        QFETCH(QString, where);
        QFETCH(QString, fund);
        QFETCH(bool, workflowChanges);
        Db db(kProbe, *m_dialect);
        // historySelect is given a condition in each case, so a request without limits gets one
        // that holds for each row.
        const QString stepsWhere = where.isEmpty() ? QStringLiteral("1 = 1") : where;
        // The order must be the server's, as the answers are compared as whole texts; the ID
        // settles steps of equal time.
        const QVector<Row> steps =
            db.select(historySelect(stepsWhere, QStringLiteral("ORDER BY h.d_time, h.l_id")));
        // Guards against a comparison of nearly empty answers. The narrowest request, setting 9001
        // in set 1, still finds 27 steps from fill's loop.
        QVERIFY(steps.size() > 20);
        QVector<Row> changes;
        if (workflowChanges) {
            // The date limit is repeated here because where names the steps' alias h. With the
            // limit, three of fill's five changes remain, which is just what the check below asks
            // for.
            changes = db.select(
                QStringLiteral("SELECT id, d_time, vc_os_user, vc_host, vc_before, vc_after FROM "
                               "qz_admin_log WHERE vc_action = ? AND vc_target = ?%1 ORDER BY d_time, id")
                    .arg(where.contains(QLatin1String("d_time"))
                             ? QStringLiteral(" AND d_time >= '2025-03-01'")
                             : QString()),
                {kAdminParamAction, qz::workflow::WorkflowParam});
            QVERIFY(changes.size() >= 3);
        }
        // The reference is composed by historyAnswer with the document parser handed in as the way
        // to read a setting, from rows selected over the probe connection.
        const QString expected =
            historyAnswer(steps, changes, fund, agentNames(db), appendParsedSettingFields);
        QString xml, e;
        // A negative result is an error, with its message in e. The same request is then made
        // through callUtf8, so the text answer and the byte answer are both held to the reference.
        QVERIFY2(m_server->call(1, QStringLiteral("TAJZSZ_History"), param, &xml, &e) >= 0, qPrintable(e));
        QCOMPARE(xml, expected);
        QByteArray bytes;
        QVERIFY2(m_server->callUtf8(1, QStringLiteral("TAJZSZ_History"), param, &bytes, &e) >= 0,
                 qPrintable(e));
        QCOMPARE(bytes, expected.toUtf8());
    }

private:
    // Steps of every kind over the stored shapes, written straight into the table, with the
    // workflow setting's changes among them.
    void fill()
    {
        QSqlDatabase probe = QSqlDatabase::database(kProbe);
        QSqlQuery q(probe);
        QVERIFY2(q.prepare(QStringLiteral("INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, "
                                          "l_state_before, l_state_after, vc_before, vc_after, vc_reason) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")),
                 qPrintable(q.lastError().text()));
        // Null variants that carry a type, bound as SQL NULL for a missing state, setting or
        // reason.
        const QVariant noInt(QMetaType::fromType<int>());
        const QVariant noText(QMetaType::fromType<QString>());
        const QStringList ops = {"ADD", "EDIT", "DEL", "VERIFY", "UNDO", "REJECT", "INIT", "MOVE"};
        // Seven states against eight operations: as the two counts share no factor, each operation
        // meets each state before, null included, as the shapes go by.
        const QList<QVariant> states = {noInt, 0, 1, 2, 3, 4, 5};
        const QList<QVariant> users = {1001, 1002, 0, 4242}; // 4242: no such user
        // Markup, a quote and a line break, so that the reason has to be escaped in the answer
        // too.
        const QList<QVariant> reasons = {noText, QStringLiteral("退回：<理由> & \"引号\"\n第二行"),
                                         QString()};
        const QList<Shape> all = shapes();
        // Runs on across both loops, so n is eight times the shape's index plus k. The 37 shapes
        // and 8 operations make 296 steps, and the remainders of n below vary the other columns.
        int n = 0;
        for (const Shape &s : all) {
            for (int k = 0; k < ops.size(); ++k, ++n) {
                const QVariant json = s.json.isNull() ? QVariant(QString::fromLatin1("")) : QVariant(s.json);
                // Another shape for the text before. For n = 17, 17 * 7 + 3 = 122, and 122 % 37 =
                // 11, the shape with absent keys, while the text after is shape 2.
                const QVariant other = all[(n * 7 + 3) % all.size()].json;
                // The same second now and then, so that the ID orders the steps.
                const QString time = QStringLiteral("2025-%1-%2T10:%3:00.%4")
                                         .arg(1 + n % 12, 2, 10, QLatin1Char('0'))
                                         .arg(1 + n % 28, 2, 10, QLatin1Char('0'))
                                         .arg((n / 3) % 60, 2, 10, QLatin1Char('0'))
                                         .arg(n % 4 ? 0 : n % 1000, 3, 10, QLatin1Char('0'));
                // Every fifth step goes to set 2, so a request for set 1 has something to leave
                // out.
                const int book = n % 5 == 4 ? 2 : 1;
                // Every ninth step shares setting 9001, which gives the one-setting request a
                // history of its own; the others get numbers by n, and n = 1 lands on 9001 as
                // well.
                const int bh = n % 9 == 0 ? 9001 : 9000 + n;
                // The order must follow the column list of the INSERT, as the values are bound by
                // position. For n = 17: user 1002, EDIT, set 1, setting 9017, state 2 before and 1
                // after.
                QVariantList values = {time,
                                       users[n % users.size()],
                                       ops[k],
                                       book,
                                       bh,
                                       states[n % states.size()],
                                       states[(n / 2 + k) % states.size()],
                                       n % 3 == 0 ? noText : other,
                                       n % 11 == 5 ? noText : json,
                                       reasons[n % reasons.size()]};
                for (const QVariant &v : values)
                    q.addBindValue(v);
                // exec also sets the bind position back to the first placeholder, so the next step
                // can bind its values on the same prepared statement.
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            }
        }
        if (!m_dbs->postgres()) {
            // SQLite keeps what does not fit a column's type as it is: steps of other storage classes.
            for (const char *sql :
                 {"INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, l_state_before, "
                  "l_state_after, "
                  "vc_after) VALUES ('2025-06-01T09:00:00.000', 'u1', 'ADD', 1, 9001, 'two', 1, "
                  "'{\"vc_jjdm\":\"F1\"}')",
                  "INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, l_state_after, vc_after) "
                  "VALUES ('2025-06-01T09:00:01.000', 1001, 'EDIT', 1, 9001, 2.5, X'7B7D')",
                  "INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, l_state_after, vc_after) "
                  "VALUES ('2025-06-01 09:00:02', 1001, X'414444', 1, 9001, 2, '{}')",
                  "INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, l_state_after, vc_after) "
                  "VALUES (20250601, 1001, 'VERIFY', 1, 9001, 1, '{\"vc_jjdm\":\"F1\",\"vc_fhr\":\"x\"}')",
                  "INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, l_state_after, vc_after) "
                  "VALUES ('2025-06-01T09:00:03.000', 1001, 'ADD', 1, 9001, 2, "
                  "CAST(X'7B2276635F6A6A646D223A2246FF227D' AS TEXT))"}) {
                // Running a statement given as text replaces the one prepared in q, so these rows
                // can only come after the loop.
                QVERIFY2(q.exec(QString::fromUtf8(sql)), qPrintable(q.lastError().text()));
            }
        }
        // The workflow setting switched off and on among the steps, once to what it was.
        QSqlQuery a(probe);
        // Action and target are bound from the same constants that the reference query filters by,
        // so a renamed constant cannot leave these rows unfound.
        QVERIFY(a.prepare(
            QStringLiteral("INSERT INTO qz_admin_log (d_time, vc_os_user, vc_host, vc_action, vc_target, "
                           "vc_before, vc_after) VALUES (?, 'admin', 'host', ?, ?, ?, ?)")));
        // The first two share a time, so their ID orders them, and the second changes nothing. The
        // others bring a missing text before, a value with spaces around it and a text that is not
        // JSON. The last two are later than any step of the loop above, whose days end at 28.
        const struct {
            const char *time, *before, *after;
        } changes[] = {{"2025-02-10T10:00:00.000", R"({"vc_value":"1"})", R"({"vc_value":"0"})"},
                       {"2025-02-10T10:00:00.000", R"({"vc_value":"0"})", R"({"vc_value":"0"})"},
                       {"2025-05-01T00:00:00.000", nullptr, R"({"vc_value":" 1 "})"},
                       {"2025-12-31T23:59:59.999", R"({"vc_value":"1"})", R"({"vc_value":"0"})"},
                       {"2099-01-01T00:00:00.000", R"({"vc_value":"0"})", "not json"}};
        for (const auto &c : changes) {
            // Bound in the order of the placeholders. A null before becomes SQL NULL, not an empty
            // text.
            for (const QVariant &v : {QVariant(QString::fromUtf8(c.time)), QVariant(kAdminParamAction),
                                      QVariant(qz::workflow::WorkflowParam),
                                      c.before ? QVariant(QString::fromUtf8(c.before)) : noText,
                                      QVariant(QString::fromUtf8(c.after))})
                a.addBindValue(v);
            QVERIFY2(a.exec(), qPrintable(a.lastError().text()));
        }
    }

    // One name for opening, using and closing the probe connection; Qt looks connections up by
    // name, so all of these must agree.
    static inline const QString kProbe = QStringLiteral("history-probe");
    // Declared first and so destroyed last: the directory handed to m_dbs outlives the databases,
    // the server and the dialect.
    QTemporaryDir m_dir;
    std::unique_ptr<qztest::TestDatabases> m_dbs;
    QString m_path;
    std::unique_ptr<qz::BusinessServer> m_server;
    // Each Db in the tests is built on a reference to this, so it must be set before the first
    // test runs.
    std::unique_ptr<qz::SqlDialect> m_dialect;
};

// Gives the test a core application without a GUI, so it runs without a display. The moc output is
// included after it because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestHistoryRows)
#include "tst_historyrows.moc"
