#include "BusinessServer.h"

#include "PasswordHash.h"
#include "RowsetXml.h"
#include "ServerSchema.h"
#include "SqlDialect.h"
#include "SqliteRowset.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QRandomGenerator>
#include <QThread>
#include <QUuid>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <cerrno>
#include <sqlite3.h>
#ifndef Q_OS_WIN
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace qz {

namespace {

const QString kFuncCode = QStringLiteral("TAJZSZ");
const QString kWorkflowParam = QStringLiteral("JCSZ_TAJZSZSFFH");
const QString kAllAgent = QStringLiteral("ALL");
const QString kAllAgentName = QStringLiteral("<通用配置>");

const QString kMsgWorkflowChanged = QStringLiteral("复核设置已改变，请重新打开窗口");
const QString kMsgPendingChanged = QStringLiteral("待复核记录已被修改，请刷新后重新复核");
const QString kMsgStale = QStringLiteral("记录已被他人修改，请刷新后重试");
const QString kMsgNotFound = QStringLiteral("记录不存在，可能已被他人删除，请刷新后重试");
const QString kMsgOwnChange = QStringLiteral("注意：当前操作员修改的部分不能复核");
const QString kMsgNotPending = QStringLiteral("该记录没有待复核的变更");
const QString kMsgNotYourReject = QStringLiteral("该退回记录不属于当前用户");

// Operation codes stored in the history.
const QString kOpReject = QStringLiteral("REJECT");
// The administration log's action for a system parameter, and its target for the workflow.
const QString kAdminParam = QStringLiteral("系统参数");

// A send-back's reason: 1 to this many characters once trimmed.
constexpr int kMaxReasonLength = 200;
// Most rows one period of the history answers.
constexpr int kMaxHistoryRows = 100000;
// Days a maker's send-backs stay listed.
constexpr int kRejectedListDays = 30;

enum GrantBit { GrantMaintain = 1, GrantDelete = 2, GrantVerify = 4 };
enum RecordState { StUnverified = 0, StVerified = 1, StNew = 2, StModified = 3, StDeleted = 4, StVoid = 5 };

// What a database error means for the call that met it.
enum class DbTrouble {
    None,   // a rule or a bad parameter
    Other,  // the database refused a statement
    Busy,   // another connection held a lock too long
    Retry,  // the engine rolled back a colliding transaction: run the method again
    Lost    // the connection is gone
};

struct Failure {
    int rc;
    QString message;
    DbTrouble trouble = DbTrouble::None;
    bool inCommit = false; // met while committing: the outcome of a write is unknown
};

[[noreturn]] void refuse(const QString &message)
{
    throw Failure{BusinessServer::Refused, message};
}

[[noreturn]] void badParam(const QString &message)
{
    throw Failure{BusinessServer::BadParameter, message};
}

using Row = QVector<QVariant>;

// A typed null the SQL drivers bind as NULL.
QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

QVariant textOrNull(const QString &s)
{
    return s.isEmpty() ? nullText() : QVariant(s);
}

// Thin access to one connection: positional parameters only, every failure thrown.
class Db {
public:
    // sqliteRows: a SQLite connection whose texts are UTF-8, so result sets are written straight
    // from its statements.
    Db(const QString &connection, const SqlDialect &dialect, bool sqliteRows = false)
        : m_db(QSqlDatabase::database(connection, false)), m_dialect(dialect), m_sqliteRows(sqliteRows)
    {
    }

    const SqlDialect &dialect() const { return m_dialect; }
    QSqlDatabase &handle() { return m_db; }

    QVector<Row> select(const QString &sql, const QVariantList &binds = {}) const
    {
        QSqlQuery q = run(sql, binds);
        QVector<Row> rows;
        const int n = q.record().count();
        while (q.next()) {
            Row r(n);
            for (int i = 0; i < n; ++i)
                r[i] = q.isNull(i) ? QVariant() : q.value(i);
            rows.append(r);
        }
        // A fetch that failed part way ends the loop as the last row would: never a short answer.
        if (q.lastError().type() != QSqlError::NoError)
            fail(q.lastError());
        q.finish();
        return rows;
    }

    // The rows of a query as the rowset XML of writer's fields, into *text, or into *utf8 when
    // it is given. On SQLite read with its own interface and written as they are read: no value
    // of a cell is held, and no text converted twice.
    void rowset(const QString &sql, const QVariantList &binds, const SqliteRowsetWriter &writer, QString *text,
                QByteArray *utf8) const
    {
        sqlite3 *h = m_sqliteRows ? sqliteHandle() : nullptr;
        if (!h) {
            const QString xml = WriteRowsetXml(writer.fields(), typedRows(writer.fields(), select(sql, binds)));
            if (utf8)
                *utf8 = xml.toUtf8();
            else
                *text = xml;
            return;
        }
        sqlite3_stmt *st = nullptr;
        const QByteArray sqlText = sql.toUtf8();
        int rc = sqlite3_prepare_v2(h, sqlText.constData(), int(sqlText.size()), &st, nullptr);
        if (rc != SQLITE_OK)
            failSqlite(h, QStringLiteral("Unable to execute statement"));
        for (int i = 0; i < binds.size() && rc == SQLITE_OK; ++i)
            rc = bindSqlite(st, i + 1, binds.at(i));
        if (rc == SQLITE_OK)
            rc = utf8 ? writer.write(st, utf8) : writer.write(st, text);
        if (rc != SQLITE_DONE) {
            // The part written is no answer; the error is the connection's, read before the
            // statement goes.
            const QString message = QString::fromUtf8(sqlite3_errmsg(h));
            const int code = sqlite3_extended_errcode(h);
            sqlite3_finalize(st);
            if (utf8)
                utf8->clear();
            else
                text->clear();
            fail(QSqlError(QStringLiteral("Unable to fetch row"), message, QSqlError::StatementError,
                           QString::number(code)));
        }
        sqlite3_finalize(st);
    }

    std::optional<Row> selectOne(const QString &sql, const QVariantList &binds = {}) const
    {
        const QVector<Row> rows = select(sql, binds);
        if (rows.isEmpty())
            return std::nullopt;
        return rows.first();
    }

    QVariant scalar(const QString &sql, const QVariantList &binds = {}) const
    {
        const auto row = selectOne(sql, binds);
        return row && !row->isEmpty() ? row->first() : QVariant();
    }

    int exec(const QString &sql, const QVariantList &binds = {}) const
    {
        QSqlQuery q = run(sql, binds);
        const int n = q.numRowsAffected();
        q.finish();
        return n;
    }

    // Statements without parameters (transaction control, DDL).
    void execPlain(const QString &sql) const
    {
        QSqlQuery q(m_db);
        if (!q.exec(sql))
            fail(q.lastError());
        q.finish();
    }

    [[noreturn]] void fail(const QSqlError &e) const
    {
        const QString text = e.text().trimmed();
        // A statement on a connection that is no longer open fails without any text (Qt's driver
        // only warns), so a closed connection or an error without text means the connection is
        // gone whatever the code says; it is reopened before the next statement.
        if (!m_db.isValid() || !m_db.isOpen() || text.isEmpty() || m_dialect.isConnectionLost(e))
            throw Failure{BusinessServer::DatabaseFailure,
                          text.isEmpty() ? QStringLiteral("与数据库的连接已中断，请稍后重试")
                                         : QStringLiteral("与数据库的连接已中断，请稍后重试（%1）").arg(text),
                          DbTrouble::Lost};
        if (m_dialect.isRetryable(e))
            throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("数据库并发冲突，请稍后重试"), DbTrouble::Retry};
        if (m_dialect.isBusy(e))
            throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("数据库正忙，请稍后重试"), DbTrouble::Busy};
        if (m_dialect.isDiskFull(e))
            throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("磁盘空间不足，无法保存更改"), DbTrouble::Other};
        if (m_dialect.isReadOnly(e))
            throw Failure{BusinessServer::DatabaseFailure,
                          QStringLiteral("数据库只读或没有写入权限，无法保存更改（%1）").arg(text), DbTrouble::Other};
        throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("数据库错误：%1").arg(text), DbTrouble::Other};
    }

private:
    sqlite3 *sqliteHandle() const
    {
        const QVariant v = m_db.driver() ? m_db.driver()->handle() : QVariant();
        if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
            return nullptr;
        return *static_cast<sqlite3 *const *>(v.constData());
    }

    [[noreturn]] void failSqlite(sqlite3 *h, const QString &what) const
    {
        fail(QSqlError(what, QString::fromUtf8(sqlite3_errmsg(h)), QSqlError::StatementError,
                       QString::number(sqlite3_extended_errcode(h))));
    }

    // A parameter bound as Qt's SQLite driver binds it.
    static int bindSqlite(sqlite3_stmt *st, int i, const QVariant &v)
    {
        if (v.isNull())
            return sqlite3_bind_null(st, i);
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Bool:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Char:
            return sqlite3_bind_int64(st, i, v.toLongLong());
        case QMetaType::Double:
            return sqlite3_bind_double(st, i, v.toDouble());
        default: {
            const QString t = v.toString();
            return sqlite3_bind_text16(st, i, t.constData(), int(t.size() * 2), SQLITE_TRANSIENT);
        }
        }
    }

    QSqlQuery run(const QString &sql, const QVariantList &binds) const
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            fail(q.lastError());
        for (const QVariant &v : binds)
            q.addBindValue(v);
        if (!q.exec())
            fail(q.lastError());
        return q;
    }

    QSqlDatabase m_db;
    const SqlDialect &m_dialect;
    bool m_sqliteRows;
};

// One transaction; rolled back unless committed.
class Transaction {
public:
    Transaction(Db &db, bool write) : m_db(db)
    {
        const QStringList begin = write ? db.dialect().beginWrite() : db.dialect().beginRead();
        try {
            for (int i = 0; i < begin.size(); ++i) {
                m_db.execPlain(begin[i]);
                m_active = true; // from the first statement on, a failure must roll back
            }
        } catch (...) {
            // No destructor runs for a constructor that throws: a transaction begun but not
            // locked (the write lock timed out) would stay open on the connection.
            rollback();
            throw;
        }
    }
    ~Transaction() { rollback(); }
    void commit()
    {
        try {
            m_db.execPlain(m_db.dialect().commit());
        } catch (Failure &f) {
            f.inCommit = true;
            throw;
        }
        m_active = false;
    }

private:
    void rollback()
    {
        if (m_active) {
            QSqlQuery q(m_db.handle());
            q.exec(m_db.dialect().rollback());
            m_active = false;
        }
    }

    Db &m_db;
    bool m_active = false;
};

// ---- parameters ------------------------------------------------------------------------

[[noreturn]] void malformed(const QString &what, qsizetype position)
{
    badParam(QStringLiteral("参数格式错误：%1（位置%2）").arg(what).arg(position + 1));
}

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// The checks that the parser below leaves out, so that only well-formed XML is acted on: every
// character one XML allows, only the predefined entities and references to allowed characters,
// no document type (it could declare entities), no "<" in an attribute value, one root element
// and nothing but white space after it. Positions count UTF-16 units from the start of text.
void checkWellFormed(const QString &text, qsizetype offset)
{
    enum class In { Text, Tag, Value, Skip };
    In in = In::Text;
    QChar quote;
    QString skipUntil;       // end of a comment, CDATA section or processing instruction
    bool endTag = false;     // the tag being read is "</...>"
    int depth = 0;
    int roots = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        char32_t code = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(ch, text.at(i + 1));
        else if (ch.isSurrogate())
            code = 0xFFFF; // a lone half of a pair
        if (!isXmlChar(code))
            malformed(QStringLiteral("不允许的字符 U+%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper(), offset + i);
        if (code > 0xFFFF)
            ++i;
        if (in == In::Skip) {
            if (text.mid(i, skipUntil.size()) == skipUntil) {
                i += skipUntil.size() - 1;
                in = In::Text;
            }
            continue;
        }
        if (ch == QLatin1Char('&') && in != In::Tag) {
            if (in == In::Text && depth == 0)
                malformed(QStringLiteral("根元素之外不能有文本"), offset + i);
            const qsizetype semi = text.indexOf(QLatin1Char(';'), i + 1);
            const QString ref = semi > i ? text.mid(i + 1, semi - i - 1) : QString();
            bool ok = false;
            if (ref.startsWith(QLatin1String("#x"))) {
                const uint v = ref.mid(2).toUInt(&ok, 16);
                ok = ok && ref.size() > 2 && ref.size() <= 8 && isXmlChar(v);
            } else if (ref.startsWith(QLatin1Char('#'))) {
                const uint v = ref.mid(1).toUInt(&ok, 10);
                ok = ok && ref.size() > 1 && ref.size() <= 8 && isXmlChar(v);
            } else {
                static const QStringList predefined = {QStringLiteral("amp"), QStringLiteral("lt"), QStringLiteral("gt"),
                                                       QStringLiteral("quot"), QStringLiteral("apos")};
                ok = predefined.contains(ref);
            }
            if (!ok)
                malformed(QStringLiteral("无效的实体或字符引用"), offset + i);
            i = semi;
            continue;
        }
        switch (in) {
        case In::Text:
            if (ch == QLatin1Char('<')) {
                const QStringView rest = QStringView(text).mid(i);
                if (rest.startsWith(QLatin1String("<!--"))) {
                    in = In::Skip, skipUntil = QStringLiteral("-->"), i += 3;
                } else if (rest.startsWith(QLatin1String("<![CDATA["))) {
                    if (depth == 0)
                        malformed(QStringLiteral("根元素之外不能有文本"), offset + i);
                    in = In::Skip, skipUntil = QStringLiteral("]]>"), i += 8;
                } else if (rest.startsWith(QLatin1String("<?"))) {
                    in = In::Skip, skipUntil = QStringLiteral("?>"), i += 1;
                } else if (rest.startsWith(QLatin1String("<!"))) {
                    malformed(QStringLiteral("不接受文档类型声明"), offset + i);
                } else {
                    endTag = rest.startsWith(QLatin1String("</"));
                    if (!endTag && depth == 0 && ++roots > 1)
                        malformed(QStringLiteral("只能有一个根元素"), offset + i);
                    in = In::Tag;
                }
            } else if (depth == 0 && !ch.isSpace()) {
                malformed(roots ? QStringLiteral("根元素之后不能有其他内容") : QStringLiteral("根元素之前不能有文本"),
                          offset + i);
            }
            break;
        case In::Tag:
            if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
                quote = ch;
                in = In::Value;
            } else if (ch == QLatin1Char('>')) {
                if (endTag)
                    --depth;
                else if (text.at(i - 1) != QLatin1Char('/'))
                    ++depth;
                in = In::Text;
            }
            break;
        case In::Value:
            if (ch == quote)
                in = In::Tag;
            else if (ch == QLatin1Char('<'))
                malformed(QStringLiteral("属性值中不能有“<”"), offset + i);
            break;
        case In::Skip:
            break;
        }
    }
}

QString parseStatusText(pugi::xml_parse_status status)
{
    switch (status) {
    case pugi::status_bad_pi: return QStringLiteral("处理指令格式错误");
    case pugi::status_bad_comment: return QStringLiteral("注释格式错误");
    case pugi::status_bad_cdata: return QStringLiteral("CDATA段格式错误");
    case pugi::status_bad_doctype: return QStringLiteral("不接受文档类型声明");
    case pugi::status_bad_pcdata: return QStringLiteral("文本格式错误");
    case pugi::status_bad_start_element: return QStringLiteral("起始标记格式错误");
    case pugi::status_bad_attribute: return QStringLiteral("属性格式错误");
    case pugi::status_bad_end_element: return QStringLiteral("结束标记格式错误");
    case pugi::status_end_element_mismatch: return QStringLiteral("起始标记与结束标记不匹配");
    case pugi::status_no_document_element: return QStringLiteral("缺少根元素");
    default: return QStringLiteral("无法解析");
    }
}

// Offset of a byte position of the UTF-8 text as a position in the text itself.
qsizetype textPosition(const QByteArray &utf8, ptrdiff_t byteOffset)
{
    return QString::fromUtf8(utf8.left(qsizetype(std::max<ptrdiff_t>(0, byteOffset)))).size();
}

// The parameter text of a call, parsed once and only when well-formed. Attribute names match
// exactly as sent.
class Params {
public:
    explicit Params(const QString &text)
    {
        m_text = text.trimmed();
        if (m_text.isEmpty())
            return;
        qsizetype lead = 0;
        while (lead < text.size() && text.at(lead).isSpace())
            ++lead;
        checkWellFormed(m_text, lead);
        const QByteArray utf8 = m_text.toUtf8();
        const pugi::xml_parse_result r = m_doc.load_buffer(utf8.constData(), size_t(utf8.size()),
                                                           pugi::parse_default, pugi::encoding_utf8);
        if (!r)
            malformed(parseStatusText(r.status), lead + textPosition(utf8, r.offset));
        m_root = m_doc.document_element();
        // The parser keeps a repeated attribute; which of them a method would read is arbitrary.
        std::vector<pugi::xml_node> open{m_root};
        while (!open.empty()) {
            const pugi::xml_node node = open.back();
            open.pop_back();
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
                for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
                    if (std::strcmp(a.name(), b.name()) == 0) {
                        // Points at the repeated one: the second occurrence of the name in the tag.
                        const QString name = QString::fromUtf8(b.name());
                        const QRegularExpression re(QStringLiteral("\\s%1\\s*=").arg(QRegularExpression::escape(name)));
                        const qsizetype from = textPosition(utf8, node.offset_debug());
                        const auto first = re.match(m_text, from);
                        const auto second = re.match(m_text, first.hasMatch() ? first.capturedEnd() : from);
                        malformed(QStringLiteral("属性%1重复").arg(name),
                                  lead + (second.hasMatch() ? second.capturedStart() + 1 : from));
                    }
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
                if (child.type() == pugi::node_element)
                    open.push_back(child);
        }
    }

    bool isEmpty() const { return !m_root; }
    pugi::xml_node root() const { return m_root; }
    void requireRoot() const
    {
        if (!m_root)
            badParam(QStringLiteral("缺少参数"));
    }

    static std::optional<QString> attrOf(const pugi::xml_node &node, const char *name)
    {
        const pugi::xml_attribute a = node.attribute(name);
        if (!a)
            return std::nullopt;
        return QString::fromUtf8(a.value());
    }
    static QString requiredOf(const pugi::xml_node &node, const char *name)
    {
        auto v = attrOf(node, name);
        if (!v)
            badParam(QStringLiteral("缺少参数 %1").arg(QLatin1String(name)));
        return *v;
    }
    static int requiredIntOf(const pugi::xml_node &node, const char *name)
    {
        const QString v = requiredOf(node, name);
        bool ok = false;
        const int n = v.trimmed().toInt(&ok);
        if (!ok)
            badParam(QStringLiteral("参数 %1 必须是整数：%2").arg(QLatin1String(name), v));
        return n;
    }

    std::optional<QString> attr(const char *name) const { return attrOf(m_root, name); }
    QString required(const char *name) const
    {
        requireRoot();
        return requiredOf(m_root, name);
    }
    int requiredInt(const char *name) const
    {
        requireRoot();
        return requiredIntOf(m_root, name);
    }
    std::vector<pugi::xml_node> children(const char *name) const
    {
        std::vector<pugi::xml_node> out;
        for (pugi::xml_node n = m_root.child(name); n; n = n.next_sibling(name))
            out.push_back(n);
        return out;
    }

private:
    QString m_text;
    pugi::xml_document m_doc;
    pugi::xml_node m_root;
};

// One stored setting row.
struct Setting {
    int book = 0;
    int bh = 0;
    int pending = 0;
    QString jjdm;
    QString jgid;
    int ywlx = 0;
    QString dyjj;
    int jzts = 0;
    QString jzrqlx;
    int state = StVerified;
    QString llr;
    QString fhr;
    int version = 1; // the key's version, the same on both of its rows

    QJsonObject toJson() const
    {
        return QJsonObject{
            {QStringLiteral("vc_jjdm"), jjdm},   {QStringLiteral("vc_jgid"), jgid},
            {QStringLiteral("l_ywlx"), ywlx},    {QStringLiteral("vc_dyjj"), dyjj},
            {QStringLiteral("l_jzts"), jzts},    {QStringLiteral("vc_jzrqlx"), jzrqlx},
            {QStringLiteral("state"), state},    {QStringLiteral("vc_llr"), llr},
            {QStringLiteral("vc_fhr"), fhr},
        };
    }
};

const QString kSettingColumns = QStringLiteral(
    "l_ztbh, l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, vc_dyjj, l_jzts, vc_jzrqlx, state, vc_llr, vc_fhr, l_version");

Setting settingFromRow(const Row &r)
{
    Setting s;
    s.book = r[0].toInt();
    s.bh = r[1].toInt();
    s.pending = r[2].toInt();
    s.jjdm = r[3].toString();
    s.jgid = r[4].toString();
    s.ywlx = r[5].toInt();
    s.dyjj = r[6].toString();
    s.jzts = r[7].toInt();
    s.jzrqlx = r[8].toString();
    s.state = r[9].toInt();
    s.llr = r[10].toString();
    s.fhr = r[11].toString();
    s.version = r[12].toInt();
    return s;
}

// The rows of one key: at most one verified (or void) row and at most one pending row.
struct KeyRows {
    std::optional<Setting> settled; // state 1 or 5
    std::optional<Setting> pending; // state 0, 2, 3 or 4
    bool exists() const { return settled || pending; }
    // The key's state: its pending row's when it has one, else its settled row's.
    int state() const { return pending ? pending->state : settled->state; }
    int version() const { return std::max(settled ? settled->version : 0, pending ? pending->version : 0); }
};

struct Values {
    QString dyjj;
    int jzts = 0;
    QString jzrqlx;
};

struct Ctx {
    Db &db;
    int user;
    QString userText;
    int workflowSetting;
    bool workflowOn;
    QString nowText;
    int formGrantMask = -1; // the user's right on the settings window, read once per call
    // Set when the caller takes the answer as UTF-8: a method may write its rowset here
    // instead of into its text.
    QByteArray *utf8 = nullptr;

    QString now()
    {
        if (nowText.isEmpty())
            nowText = db.scalar(db.dialect().currentTimeQuery()).toString();
        return nowText;
    }
};

using Handler = std::function<int(Ctx &, const Params &, QString *)>;

// ---- helpers over the tables ---------------------------------------------------------

int readWorkflowSetting(Db &db)
{
    const auto row = db.selectOne(QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?"),
                                  {0, kWorkflowParam});
    if (!row || (*row)[0].isNull())
        return 1;
    bool ok = false;
    const int v = (*row)[0].toString().trimmed().toInt(&ok);
    return ok ? v : 1;
}

int bookGrant(Db &db, int user, int book)
{
    return db.scalar(QStringLiteral("SELECT l_grant FROM qz_book_grant WHERE l_user = ? AND l_book = ?"), {user, book})
        .toInt();
}

std::optional<int> bookType(Db &db, int book)
{
    const QVariant v = db.scalar(QStringLiteral("SELECT l_type FROM qz_book WHERE l_id = ?"), {book});
    if (!v.isValid())
        return std::nullopt;
    return v.toInt();
}

QString grantName(int bit)
{
    switch (bit) {
    case GrantMaintain: return QStringLiteral("维护");
    case GrantDelete: return QStringLiteral("删除");
    case GrantVerify: return QStringLiteral("复核");
    default: return QStringLiteral("操作");
    }
}

void requireBook(Db &db, int book)
{
    if (!bookType(db, book))
        refuse(QStringLiteral("账套%1不存在").arg(book));
}

int formGrant(Ctx &c)
{
    if (c.formGrantMask < 0)
        c.formGrantMask =
            c.db.scalar(QStringLiteral("SELECT l_grant FROM qz_form_grant WHERE l_user = ? AND vc_func = ?"),
                        {c.user, kFuncCode})
                .toInt();
    return c.formGrantMask;
}

bool hasBit(int grant, int bit)
{
    return bit == 0 ? grant != 0 : (grant & bit) != 0;
}

// The right on the settings window, which every settings method needs beside the account set's.
// bit 0: any right.
void requireFormGrant(Ctx &c, int bit)
{
    if (hasBit(formGrant(c), bit))
        return;
    if (bit == 0)
        refuse(QStringLiteral("您没有TA结转设置窗口的权限"));
    refuse(QStringLiteral("您没有TA结转设置窗口的%1权限").arg(grantName(bit)));
}

// Users and account sets are listed only to users who hold some right.
void requireSomeRight(Ctx &c)
{
    if (!c.db.selectOne(QStringLiteral("SELECT 1 FROM qz_book_grant WHERE l_user = ? AND l_grant <> 0"), {c.user})
        && !c.db.selectOne(QStringLiteral("SELECT 1 FROM qz_form_grant WHERE l_user = ? AND l_grant <> 0"), {c.user}))
        refuse(QStringLiteral("您没有任何权限，请联系系统管理员"));
}

// bit 0: any right.
void requireGrant(Ctx &c, int book, int bit)
{
    requireBook(c.db, book);
    const int g = bookGrant(c.db, c.user, book);
    if (bit == 0 ? g == 0 : (g & bit) == 0) {
        if (bit == 0)
            refuse(QStringLiteral("您没有账套%1的权限").arg(book));
        refuse(QStringLiteral("您没有账套%1的%2权限").arg(book).arg(grantName(bit)));
    }
    requireFormGrant(c, bit);
}

void checkVerifyFlag(const Ctx &c, const Params &p)
{
    const QString v = p.required("Verify").trimmed();
    if (v != QLatin1String("0") && v != QLatin1String("1"))
        badParam(QStringLiteral("参数 Verify 必须是0或1：%1").arg(v));
    if ((v == QLatin1String("1")) != c.workflowOn)
        refuse(kMsgWorkflowChanged);
}

// The version a changing call carries must be the key's own: whoever loaded the key before its
// last change is refused, so no change overwrites or approves one its author never saw. A call
// without a version is refused the same way.
void requireVersion(const pugi::xml_node &node, const KeyRows &k, bool verifying)
{
    const auto sent = Params::attrOf(node, "Version");
    bool ok = false;
    const int v = sent ? sent->trimmed().toInt(&ok) : 0;
    if (!ok || v != k.version())
        refuse(verifying ? kMsgPendingChanged : kMsgStale);
}

KeyRows loadKey(Db &db, int book, int bh)
{
    KeyRows k;
    const auto rows = db.select(
        QStringLiteral("SELECT %1 FROM tajzsz WHERE l_ztbh = ? AND l_bh = ?").arg(kSettingColumns), {book, bh});
    for (const Row &r : rows) {
        Setting s = settingFromRow(r);
        if (s.pending)
            k.pending = s;
        else
            k.settled = s;
    }
    return k;
}

void insertSetting(Db &db, const Setting &s, const QString &now)
{
    db.exec(QStringLiteral("INSERT INTO tajzsz (%1, d_xgsj) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .arg(kSettingColumns),
            {s.book, s.bh, s.pending, s.jjdm, s.jgid, s.ywlx, s.dyjj, s.jzts, s.jzrqlx, s.state, textOrNull(s.llr),
             textOrNull(s.fhr), s.version, now});
}

// Rewrites the row stored under (book, bh, oldPending) with the values of s.
void updateSetting(Db &db, const Setting &s, int oldPending, const QString &now)
{
    db.exec(QStringLiteral("UPDATE tajzsz SET l_pending = ?, vc_dyjj = ?, l_jzts = ?, vc_jzrqlx = ?, state = ?, "
                           "vc_llr = ?, vc_fhr = ?, d_xgsj = ? WHERE l_ztbh = ? AND l_bh = ? AND l_pending = ?"),
            {s.pending, s.dyjj, s.jzts, s.jzrqlx, s.state, textOrNull(s.llr), textOrNull(s.fhr), now, s.book, s.bh,
             oldPending});
}

// Every change of a key raises its version on whatever rows it still has, in the change's own
// transaction, so that a call carrying the version it loaded fails once anything moved.
void raiseVersion(Db &db, int book, int bh, int version)
{
    db.exec(QStringLiteral("UPDATE tajzsz SET l_version = ? WHERE l_ztbh = ? AND l_bh = ?"), {version, book, bh});
}

void deleteSetting(Db &db, const Setting &s)
{
    db.exec(QStringLiteral("DELETE FROM tajzsz WHERE l_ztbh = ? AND l_bh = ? AND l_pending = ?"),
            {s.book, s.bh, s.pending});
}

QString jsonText(const Setting *s)
{
    if (!s)
        return {};
    return QString::fromUtf8(QJsonDocument(s->toJson()).toJson(QJsonDocument::Compact));
}

// reason and maker: of a send-back only (the maker is the pending row's VC_LLR then).
void writeHistory(Ctx &c, const QString &op, int book, int bh, const Setting *before, const Setting *after,
                  const QString &reason = QString(), const QString &maker = QString())
{
    c.db.exec(QStringLiteral("INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, l_state_before, "
                             "l_state_after, vc_before, vc_after, vc_reason, vc_maker) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {c.now(), c.user, op, book, bh, before ? QVariant(before->state) : QVariant(QMetaType::fromType<int>()),
               after ? QVariant(after->state) : QVariant(QMetaType::fromType<int>()), textOrNull(jsonText(before)),
               textOrNull(jsonText(after)), textOrNull(reason), textOrNull(maker)});
}

// The time of the verification that made the key's verified row; null once it is changed
// without one.
void setVerifiedTime(Db &db, int book, int bh, const QVariant &time)
{
    db.exec(QStringLiteral("UPDATE tajzsz SET d_fhsj = ? WHERE l_ztbh = ? AND l_bh = ? AND l_pending = 0"),
            {time, book, bh});
}

int nextNumber(Db &db, int book)
{
    const QVariant next = db.scalar(QStringLiteral("SELECT l_next FROM tajzsz_seq WHERE l_ztbh = ?"), {book});
    if (next.isValid()) {
        const int n = next.toInt();
        db.exec(QStringLiteral("UPDATE tajzsz_seq SET l_next = ? WHERE l_ztbh = ?"), {n + 1, book});
        return n;
    }
    // First number of a set: past every number it ever used, history included.
    const int a = db.scalar(QStringLiteral("SELECT MAX(l_bh) FROM tajzsz WHERE l_ztbh = ?"), {book}).toInt();
    const int b = db.scalar(QStringLiteral("SELECT MAX(l_bh) FROM tajzsz_history WHERE l_ztbh = ?"), {book}).toInt();
    const int n = std::max(a, b) + 1;
    db.exec(QStringLiteral("INSERT INTO tajzsz_seq (l_ztbh, l_next) VALUES (?, ?)"), {book, n + 1});
    return n;
}

// Days, date type and corresponding fund of a save, checked.
Values readValues(const Params &p)
{
    Values v;
    v.dyjj = p.attr("DYJJ").value_or(QString()).trimmed();
    if (v.dyjj.size() > 6)
        refuse(QStringLiteral("对应基金最多6个字符：%1").arg(v.dyjj));
    const QString days = p.required("JZTS").trimmed();
    bool ok = false;
    v.jzts = days.toInt(&ok);
    if (!ok || v.jzts < 0 || v.jzts > 999)
        refuse(QStringLiteral("结转天数必须是0到999之间的整数：%1").arg(days));
    v.jzrqlx = p.required("vc_jzrqlx").trimmed();
    if (v.jzrqlx != QLatin1String("1") && v.jzrqlx != QLatin1String("W") && v.jzrqlx != QLatin1String("Z"))
        refuse(QStringLiteral("结转日期类型必须是1、W或Z：%1").arg(v.jzrqlx));
    return v;
}

bool sameValues(const Params &p, const Setting &s)
{
    const auto dyjj = p.attr("DYJJ");
    const auto days = p.attr("JZTS");
    const auto type = p.attr("vc_jzrqlx");
    if (!dyjj || !days || !type)
        return false;
    bool ok = false;
    const int n = days->trimmed().toInt(&ok);
    return ok && n == s.jzts && dyjj->trimmed() == s.dyjj && type->trimmed() == s.jzrqlx;
}

// ---- result sets ---------------------------------------------------------------------

FieldDef field(const QString &name, FieldType type, int maxLength = 0)
{
    FieldDef f;
    f.name = name;
    f.type = type;
    f.maxLength = maxLength;
    return f;
}

const QVector<FieldDef> &settingFields()
{
    static const QVector<FieldDef> fields = {
        field(QStringLiteral("L_ZTBH"), FieldType::Integer),
        field(QStringLiteral("L_BH"), FieldType::Integer),
        field(QStringLiteral("vc_jjdm"), FieldType::String, 20),
        field(QStringLiteral("fjjjmc"), FieldType::String, 100),
        field(QStringLiteral("VC_JGID"), FieldType::String, 20),
        field(QStringLiteral("VC_JGNAME"), FieldType::String, 100),
        field(QStringLiteral("L_YWLX"), FieldType::Integer),
        field(QStringLiteral("VC_DYJJ"), FieldType::String, 6),
        field(QStringLiteral("L_JZTS"), FieldType::Integer),
        field(QStringLiteral("vc_jzrqlx"), FieldType::String, 1),
        field(QStringLiteral("state"), FieldType::Integer),
        field(QStringLiteral("VC_LLR"), FieldType::String, 20),
        field(QStringLiteral("VC_FHR"), FieldType::String, 20),
        field(QStringLiteral("L_VERSION"), FieldType::Integer),
    };
    return fields;
}

// The list's and the item's: the setting's fields, then when its row last changed and when the
// verification that made a verified row happened.
const QVector<FieldDef> &listFields()
{
    static const QVector<FieldDef> fields = settingFields() + QVector<FieldDef>{
        field(QStringLiteral("D_XGSJ"), FieldType::DateTime),
        field(QStringLiteral("D_FHSJ"), FieldType::DateTime),
    };
    return fields;
}

QString rowset(const QVector<FieldDef> &fields, const QVector<Row> &rows)
{
    return WriteRowsetXml(fields, typedRows(fields, rows));
}

const SqliteRowsetWriter &listWriter()
{
    static const SqliteRowsetWriter writer(listFields());
    return writer;
}

const SqliteRowsetWriter &settingWriter()
{
    static const SqliteRowsetWriter writer(settingFields());
    return writer;
}

// times: with the columns of listFields().
QString settingSelect(const SqlDialect &d, const QString &where, bool times = false)
{
    return QStringLiteral(
               "SELECT s.l_ztbh, s.l_bh, s.vc_jjdm, f.vc_name, s.vc_jgid, "
               "CASE WHEN s.vc_jgid = ? THEN ? ELSE a.vc_jgmc END, s.l_ywlx, s.vc_dyjj, s.l_jzts, s.vc_jzrqlx, "
               "s.state, s.vc_llr, s.vc_fhr, s.l_version%4 FROM tajzsz s "
               "LEFT JOIN qz_fund f ON f.l_ztbh = s.l_ztbh AND f.vc_code = s.vc_jjdm "
               "LEFT JOIN qz_agent a ON a.vc_jgdm = s.vc_jgid WHERE %1 "
               "ORDER BY s.l_ztbh, %2, %3, s.l_ywlx, s.l_bh, s.state")
        .arg(where, d.orderText(QStringLiteral("s.vc_jjdm")), d.orderText(QStringLiteral("s.vc_jgid")),
             times ? QStringLiteral(", s.d_xgsj, CASE WHEN s.l_pending = 0 THEN s.d_fhsj END") : QString());
}

QString placeholders(int n)
{
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// Most account-set numbers one call may list.
constexpr int kMaxListedNumbers = 1000;

// A list of account-set numbers as a call sends it ("1,2,3"): whole numbers from 0 up, empty
// parts skipped, repeats dropped (the first place kept), at most kMaxListedNumbers distinct.
// Linear in the text.
QList<int> numberList(const QString &text)
{
    QList<int> numbers;
    QSet<int> seen;
    for (const QStringView part : QStringView(text).split(u',')) {
        const QStringView t = part.trimmed();
        if (t.isEmpty())
            continue;
        bool ok = false;
        const int n = t.toInt(&ok);
        if (!ok || n < 0)
            badParam(QStringLiteral("账套编号无效：%1")
                         .arg(t.size() > 20 ? t.left(20).toString() + QStringLiteral("…") : t.toString()));
        if (seen.contains(n))
            continue;
        if (numbers.size() >= kMaxListedNumbers)
            badParam(QStringLiteral("账套编号过多（最多%1个）").arg(kMaxListedNumbers));
        seen.insert(n);
        numbers << n;
    }
    return numbers;
}

// The bound value of SqlDialect::inIntegerList.
QString integerListValue(const QList<int> &numbers)
{
    QString s = QStringLiteral("[");
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        if (i)
            s += QLatin1Char(',');
        s += QString::number(numbers[i]);
    }
    return s + QLatin1Char(']');
}

// Account sets of the user with any right (mask bit 0) or with the given bit.
QList<int> userBooks(Db &db, int user, int bit)
{
    QList<int> books;
    const auto rows = db.select(
        QStringLiteral("SELECT l_book, l_grant FROM qz_book_grant WHERE l_user = ? ORDER BY l_book"), {user});
    for (const Row &r : rows) {
        const int g = r[1].toInt();
        if (bit == 0 ? g != 0 : (g & bit) != 0)
            books << r[0].toInt();
    }
    return books;
}

// ---- the methods ---------------------------------------------------------------------

int mList(Ctx &c, const Params &p, QString *out)
{
    checkVerifyFlag(c, p);
    requireFormGrant(c, 0);
    const QString fundText = p.required("FundID");
    const QList<int> mine = userBooks(c.db, c.user, 0);
    const QSet<int> mineSet(mine.begin(), mine.end());
    QList<int> books;
    QSet<int> taken;
    for (const int b : numberList(fundText)) {
        if (b == 0) { // the "<全部>" entry of the selector
            for (int m : mine)
                if (!taken.contains(m)) {
                    taken.insert(m);
                    books << m;
                }
        } else if (mineSet.contains(b) && !taken.contains(b)) {
            taken.insert(b);
            books << b;
        }
    }
    if (books.isEmpty()) {
        *out = rowset(listFields(), {});
        return 0;
    }
    c.db.rowset(settingSelect(c.db.dialect(), c.db.dialect().inIntegerList(QStringLiteral("s.l_ztbh")), true),
                {kAllAgent, kAllAgentName, integerListValue(books)}, listWriter(), out, c.utf8);
    return 0;
}

int mPendingList(Ctx &c, const Params &, QString *out)
{
    const QList<int> books = userBooks(c.db, c.user, GrantVerify);
    // Asked by the host for every user: without the window's verify right the list is empty.
    if (c.workflowOn && !books.isEmpty() && hasBit(formGrant(c), GrantVerify)) {
        QVariantList binds{kAllAgent, kAllAgentName};
        for (int b : books)
            binds << b;
        QString where = QStringLiteral("s.l_pending = 1 AND s.l_ztbh IN (%1)").arg(placeholders(books.size()));
        if (c.workflowSetting == 2) {
            where += QStringLiteral(" AND (s.vc_llr IS NULL OR s.vc_llr <> ?)");
            binds << c.userText;
        }
        c.db.rowset(settingSelect(c.db.dialect(), where), binds, settingWriter(), out, c.utf8);
        return 0;
    }
    *out = rowset(settingFields(), {});
    return 0;
}

int mItem(Ctx &c, const Params &p, QString *out)
{
    checkVerifyFlag(c, p);
    const int book = p.requiredInt("FundID");
    const int bh = p.requiredInt("ItemID");
    const auto action = p.attr("Action");
    if (action && *action != QLatin1String("View") && *action != QLatin1String("Edit"))
        badParam(QStringLiteral("参数 Action 必须是View或Edit：%1").arg(*action));
    requireGrant(c, book, action && *action == QLatin1String("Edit") ? GrantMaintain : 0);
    // Settled row first, then the pending one.
    QString sql = settingSelect(c.db.dialect(), QStringLiteral("s.l_ztbh = ? AND s.l_bh = ?"), true);
    sql.replace(QStringLiteral("ORDER BY s.l_ztbh"), QStringLiteral("ORDER BY s.l_pending, s.l_ztbh"));
    const QVector<Row> rows = c.db.select(sql, {kAllAgent, kAllAgentName, book, bh});
    if (rows.isEmpty())
        refuse(kMsgNotFound);
    *out = rowset(listFields(), rows);
    return 0;
}

int mAdd(Ctx &c, const Params &p, QString *)
{
    checkVerifyFlag(c, p);
    const int book = p.requiredInt("FundID");
    requireGrant(c, book, GrantMaintain);
    const QString jjdm = p.required("JJDM").trimmed();
    const QString jgid = p.required("JGID").trimmed();
    const int ywlx = p.requiredInt("YWLX");
    if (jjdm.isEmpty())
        refuse(QStringLiteral("请选择分级基金代码"));
    if (!c.db.selectOne(QStringLiteral("SELECT 1 FROM qz_fund WHERE l_ztbh = ? AND vc_code = ?"), {book, jjdm}))
        refuse(QStringLiteral("分级基金代码%1不属于账套%2").arg(jjdm).arg(book));
    if (jgid.isEmpty())
        refuse(QStringLiteral("请选择销售商"));
    if (jgid != kAllAgent && !c.db.selectOne(QStringLiteral("SELECT 1 FROM qz_agent WHERE vc_jgdm = ?"), {jgid}))
        refuse(QStringLiteral("销售商%1不存在").arg(jgid));
    static const QSet<int> types{1, 2, 3, 4, 10, 11};
    if (!types.contains(ywlx))
        refuse(QStringLiteral("业务类型无效：%1").arg(ywlx));
    if (ywlx == 11 && bookType(c.db, book).value_or(0) != 5)
        refuse(QStringLiteral("业务类型“赎回收益”只适用于类型为5的账套"));
    const Values v = readValues(p);
    const int live = c.db.scalar(QStringLiteral("SELECT COUNT(*) FROM tajzsz WHERE l_ztbh = ? AND vc_jjdm = ? "
                                                "AND vc_jgid = ? AND l_ywlx = ? AND state <> ?"),
                                 {book, jjdm, jgid, ywlx, int(StVoid)})
                         .toInt();
    if (live > 0)
        refuse(QStringLiteral("该账套已有相同分级基金代码、销售商和业务类型的设置"));

    Setting s;
    s.book = book;
    s.bh = nextNumber(c.db, book);
    s.pending = c.workflowOn ? 1 : 0;
    s.jjdm = jjdm;
    s.jgid = jgid;
    s.ywlx = ywlx;
    s.dyjj = v.dyjj;
    s.jzts = v.jzts;
    s.jzrqlx = v.jzrqlx;
    s.state = c.workflowOn ? StNew : StVerified;
    s.llr = c.userText;
    insertSetting(c.db, s, c.now());
    writeHistory(c, QStringLiteral("ADD"), book, s.bh, nullptr, &s);
    return s.bh;
}

// While the workflow is off, changes left pending from when it was on block direct changes:
// nobody may verify or withdraw them then, and overwriting would lose them silently.
void refuseLeftoverPending(const Ctx &c, const KeyRows &k)
{
    if (!c.workflowOn && k.pending)
        refuse(QStringLiteral("该记录尚有待复核的变更，请先开启复核流程处理后再修改"));
}

int mEdit(Ctx &c, const Params &p, QString *)
{
    checkVerifyFlag(c, p);
    const int book = p.requiredInt("FundID");
    const int bh = p.requiredInt("ItemID");
    const int xgbz = p.requiredInt("XGBZ");
    requireGrant(c, book, GrantMaintain);
    const KeyRows k = loadKey(c.db, book, bh);
    if (!k.exists())
        refuse(kMsgNotFound);
    refuseLeftoverPending(c, k);
    if (xgbz != k.state())
        refuse(kMsgStale);
    requireVersion(p.root(), k, false);
    if (k.state() == StVoid)
        refuse(QStringLiteral("作废的记录不能修改"));
    if (k.state() == StDeleted)
        refuse(QStringLiteral("该记录已提交删除，待复核，不能修改"));
    const Values v = readValues(p);

    const Setting before = k.pending ? *k.pending : *k.settled;
    Setting after = before;
    after.dyjj = v.dyjj;
    after.jzts = v.jzts;
    after.jzrqlx = v.jzrqlx;
    after.llr = c.userText;
    after.version = k.version() + 1;
    if (!c.workflowOn) {
        after.fhr.clear();
        updateSetting(c.db, after, before.pending, c.now());
        setVerifiedTime(c.db, book, bh, nullText());
    } else if (k.state() == StVerified) {
        after.pending = 1;
        after.state = StModified;
        after.fhr.clear();
        insertSetting(c.db, after, c.now());
    } else {
        updateSetting(c.db, after, before.pending, c.now());
    }
    raiseVersion(c.db, book, bh, after.version);
    writeHistory(c, QStringLiteral("EDIT"), book, bh, &before, &after);
    return 0;
}

int mVerify(Ctx &c, const Params &p, QString *)
{
    p.requireRoot();
    const bool single = p.attr("XGBZ").has_value();
    if (!single && !p.attr("state"))
        badParam(QStringLiteral("缺少参数 XGBZ 或 state"));
    // The batch form carries no Verify; the call is then bound to the server's setting alone.
    if (single || p.attr("Verify"))
        checkVerifyFlag(c, p);
    if (!c.workflowOn)
        refuse(QStringLiteral("复核流程未启用，不能复核"));
    const int book = p.requiredInt("FundID");
    const int bh = p.requiredInt("ItemID");
    const int sentState = p.requiredInt(single ? "XGBZ" : "state");
    requireGrant(c, book, GrantVerify);
    const KeyRows k = loadKey(c.db, book, bh);
    if (!k.exists())
        refuse(kMsgNotFound);
    if (sentState != k.state())
        refuse(kMsgStale);
    if (!k.pending)
        refuse(kMsgNotPending);
    requireVersion(p.root(), k, true);
    const Setting pend = *k.pending;
    if (c.workflowSetting == 2 && pend.llr == c.userText)
        refuse(kMsgOwnChange);
    if (single && !sameValues(p, pend) && !(k.settled && sameValues(p, *k.settled)))
        refuse(kMsgPendingChanged);

    const int version = k.version() + 1;
    if (pend.state == StDeleted) {
        deleteSetting(c.db, pend);
        writeHistory(c, QStringLiteral("VERIFY"), book, bh, &pend, nullptr);
    } else if (k.settled) {
        // A modification: its values go onto the verified row, which stays the one row.
        const Setting before = *k.settled;
        Setting after = before;
        after.dyjj = pend.dyjj;
        after.jzts = pend.jzts;
        after.jzrqlx = pend.jzrqlx;
        after.llr = pend.llr;
        after.fhr = c.userText;
        after.state = StVerified;
        deleteSetting(c.db, pend);
        updateSetting(c.db, after, 0, c.now());
        setVerifiedTime(c.db, book, bh, c.now());
        raiseVersion(c.db, book, bh, version);
        writeHistory(c, QStringLiteral("VERIFY"), book, bh, &pend, &after); // before: what was approved
    } else {
        Setting after = pend;
        after.pending = 0;
        after.state = StVerified;
        after.fhr = c.userText;
        updateSetting(c.db, after, 1, c.now());
        setVerifiedTime(c.db, book, bh, c.now());
        raiseVersion(c.db, book, bh, version);
        writeHistory(c, QStringLiteral("VERIFY"), book, bh, &pend, &after);
    }
    return 0;
}

struct ItemRef {
    int book;
    int bh;
    pugi::xml_node node;
};

std::vector<ItemRef> readItems(const Params &p)
{
    p.requireRoot();
    std::vector<ItemRef> items;
    for (const pugi::xml_node &n : p.children("Item"))
        items.push_back({Params::requiredIntOf(n, "FundID"), Params::requiredIntOf(n, "ItemID"), n});
    if (items.empty())
        badParam(QStringLiteral("未指定记录"));
    return items;
}

// Runs fn on each item; a refusal names the item when the call carries several.
template<typename Fn>
void forEachItem(const std::vector<ItemRef> &items, Fn fn)
{
    for (size_t i = 0; i < items.size(); ++i) {
        try {
            fn(items[i]);
        } catch (Failure &f) {
            if (items.size() > 1 && f.rc == BusinessServer::Refused)
                f.message = QStringLiteral("第%1条记录（账套%2，编号%3）：%4")
                                .arg(i + 1)
                                .arg(items[i].book)
                                .arg(items[i].bh)
                                .arg(f.message);
            throw;
        }
    }
}

int mDel(Ctx &c, const Params &p, QString *)
{
    checkVerifyFlag(c, p);
    const auto items = readItems(p);
    forEachItem(items, [&](const ItemRef &it) {
        requireGrant(c, it.book, GrantDelete);
        const KeyRows k = loadKey(c.db, it.book, it.bh);
        if (!k.exists())
            refuse(kMsgNotFound);
        refuseLeftoverPending(c, k);
        if (k.state() == StVoid)
            refuse(QStringLiteral("作废的记录不能删除"));
        if (k.state() == StModified)
            refuse(QStringLiteral("该记录有待复核的修改，请先复核或撤回后再删除"));
        if (k.state() != StVerified)
            refuse(kMsgStale);
        requireVersion(it.node, k, false);
        const Setting before = *k.settled;
        if (c.workflowOn) {
            Setting after = before;
            after.pending = 1;
            after.state = StDeleted;
            after.llr = c.userText;
            after.version = k.version() + 1;
            updateSetting(c.db, after, 0, c.now());
            raiseVersion(c.db, it.book, it.bh, after.version);
            writeHistory(c, QStringLiteral("DEL"), it.book, it.bh, &before, &after);
        } else {
            deleteSetting(c.db, before);
            writeHistory(c, QStringLiteral("DEL"), it.book, it.bh, &before, nullptr);
        }
    });
    return int(items.size());
}

// VC_LLR of a verified row before it was marked for deletion, from the history.
QString modifierBeforeDeletion(Ctx &c, const Setting &s)
{
    const QVariant before = c.db.scalar(
        QStringLiteral("SELECT vc_before FROM tajzsz_history WHERE l_ztbh = ? AND l_bh = ? AND vc_op = ? "
                       "ORDER BY l_id DESC"),
        {s.book, s.bh, QStringLiteral("DEL")});
    if (!before.isValid())
        return s.llr;
    const QJsonObject o = QJsonDocument::fromJson(before.toString().toUtf8()).object();
    return o.value(QStringLiteral("vc_llr")).toString(s.llr);
}

// Takes a key's pending change away as a withdrawal does: a creation removed, a modification's
// row removed leaving the verified one, a deletion back to verified with its earlier modifier.
void withdrawPending(Ctx &c, const KeyRows &k, const QString &op, const QString &reason = QString(),
                     const QString &maker = QString())
{
    const Setting pend = *k.pending;
    if (pend.state == StDeleted) {
        Setting after = pend;
        after.pending = 0;
        after.state = StVerified;
        after.llr = modifierBeforeDeletion(c, pend);
        updateSetting(c.db, after, 1, c.now());
        raiseVersion(c.db, pend.book, pend.bh, k.version() + 1);
        writeHistory(c, op, pend.book, pend.bh, &pend, &after, reason, maker);
    } else {
        deleteSetting(c.db, pend);
        raiseVersion(c.db, pend.book, pend.bh, k.version() + 1);
        writeHistory(c, op, pend.book, pend.bh, &pend, k.settled ? &*k.settled : nullptr, reason, maker);
    }
}

int mUndo(Ctx &c, const Params &p, QString *)
{
    checkVerifyFlag(c, p);
    if (!c.workflowOn)
        refuse(QStringLiteral("复核流程未启用，不能撤回"));
    const auto items = readItems(p);
    forEachItem(items, [&](const ItemRef &it) {
        requireGrant(c, it.book, GrantMaintain);
        const KeyRows k = loadKey(c.db, it.book, it.bh);
        if (!k.exists())
            refuse(kMsgNotFound);
        if (!k.pending)
            refuse(kMsgStale);
        requireVersion(it.node, k, false);
        if (k.pending->llr != c.userText)
            refuse(QStringLiteral("只有最后修改该记录的操作员才能撤回"));
        withdrawPending(c, k, QStringLiteral("UNDO"));
    });
    return int(items.size());
}

int mReject(Ctx &c, const Params &p, QString *)
{
    p.requireRoot();
    if (!c.workflowOn)
        refuse(QStringLiteral("复核流程未启用，不能退回"));
    const int book = p.requiredInt("FundID");
    const int bh = p.requiredInt("ItemID");
    const int sentState = p.requiredInt("state");
    requireGrant(c, book, GrantVerify);
    const KeyRows k = loadKey(c.db, book, bh);
    if (!k.exists())
        refuse(kMsgNotFound);
    if (!k.pending)
        refuse(kMsgNotPending);
    if (sentState != k.state())
        refuse(kMsgStale);
    // The checker judged one content: sent back is only what they saw.
    requireVersion(p.root(), k, true);
    const QString maker = k.pending->llr;
    if (c.workflowSetting == 2 && maker == c.userText)
        refuse(QStringLiteral("注意：当前操作员修改的部分不能退回，请撤回"));
    const QString reason = p.attr("Reason").value_or(QString()).trimmed();
    if (reason.isEmpty())
        refuse(QStringLiteral("请填写退回原因"));
    if (reason.size() > kMaxReasonLength)
        refuse(QStringLiteral("退回原因最多%1个字符").arg(kMaxReasonLength));
    withdrawPending(c, k, kOpReject, reason, maker);
    return 0;
}

int mJJTZLX(Ctx &c, const Params &p, QString *out)
{
    const int book = p.requiredInt("FundID");
    requireGrant(c, book, 0);
    *out = rowset({field(QStringLiteral("l_jjtzlx"), FieldType::Integer)}, {{bookType(c.db, book).value_or(0)}});
    return 0;
}

int mXssList(Ctx &c, const Params &, QString *out)
{
    requireFormGrant(c, 0);
    const auto rows = c.db.select(QStringLiteral("SELECT vc_jgdm, vc_jgmc FROM qz_agent ORDER BY %1")
                                      .arg(c.db.dialect().orderText(QStringLiteral("vc_jgdm"))));
    *out = rowset({field(QStringLiteral("vc_jgdm"), FieldType::String, 20),
                   field(QStringLiteral("VC_JGMC"), FieldType::String, 100)},
                  rows);
    return 0;
}

int mFjjjdmList(Ctx &c, const Params &p, QString *out)
{
    const int book = p.requiredInt("FundID");
    requireGrant(c, book, 0);
    const auto rows = c.db.select(QStringLiteral("SELECT vc_code, vc_name FROM qz_fund WHERE l_ztbh = ? ORDER BY %1")
                                      .arg(c.db.dialect().orderText(QStringLiteral("vc_code"))),
                                  {book});
    *out = rowset({field(QStringLiteral("vc_code"), FieldType::String, 20),
                   field(QStringLiteral("VC_name"), FieldType::String, 100)},
                  rows);
    return 0;
}

int mBookList(Ctx &c, const Params &p, QString *out)
{
    requireSomeRight(c);
    const QString ids = p.attr("FundID").value_or(QString()).trimmed();
    QVector<Row> rows;
    if (ids.isEmpty()) {
        rows = c.db.select(QStringLiteral("SELECT l_id, vc_name FROM qz_book ORDER BY l_id"));
    } else {
        const QList<int> books = numberList(ids);
        if (!books.isEmpty())
            rows = c.db.select(QStringLiteral("SELECT l_id, vc_name FROM qz_book WHERE %1 ORDER BY l_id")
                                   .arg(c.db.dialect().inIntegerList(QStringLiteral("l_id"))),
                               {integerListValue(books)});
    }
    *out = rowset({field(QStringLiteral("l_id"), FieldType::Integer),
                   field(QStringLiteral("vc_name"), FieldType::String, 100)},
                  rows);
    return 0;
}

int mSysParam(Ctx &c, const Params &p, QString *out)
{
    const QString fundText = p.attr("FundID").value_or(QString()).trimmed();
    bool ok = true;
    const int book = fundText.isEmpty() ? 0 : fundText.toInt(&ok);
    if (!ok)
        badParam(QStringLiteral("账套编号无效：%1").arg(fundText));
    const QString name = p.required("Param").trimmed().toUpper();
    if (name.isEmpty())
        badParam(QStringLiteral("缺少参数名"));
    const QString def = p.attr("Default").value_or(QString());
    const QString sql = QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?");
    auto row = c.db.selectOne(sql, {book, name});
    if (!row && book != 0) // a set without its own value takes the system-wide one
        row = c.db.selectOne(sql, {0, name});
    const QVariant value = row ? (*row)[0] : QVariant(def);
    *out = rowset({field(QStringLiteral("vc_value"), FieldType::String, 255)}, {{value}});
    return 0;
}

int mUserList(Ctx &c, const Params &, QString *out)
{
    requireSomeRight(c);
    const auto rows = c.db.select(QStringLiteral("SELECT l_id, vc_name FROM qz_user ORDER BY l_id"));
    *out = rowset({field(QStringLiteral("l_id"), FieldType::Integer),
                   field(QStringLiteral("vc_name"), FieldType::String, 64)},
                  rows);
    return 0;
}

int mUserBookList(Ctx &c, const Params &, QString *out)
{
    const auto rows = c.db.select(QStringLiteral("SELECT b.l_id, b.vc_name, b.l_type, g.l_grant FROM qz_book b "
                                                 "JOIN qz_book_grant g ON g.l_book = b.l_id "
                                                 "WHERE g.l_user = ? AND g.l_grant <> 0 ORDER BY b.l_id"),
                                  {c.user});
    *out = rowset({field(QStringLiteral("l_id"), FieldType::Integer),
                   field(QStringLiteral("vc_name"), FieldType::String, 100),
                   field(QStringLiteral("l_type"), FieldType::Integer),
                   field(QStringLiteral("l_grant"), FieldType::Integer)},
                  rows);
    return 0;
}

int mFormGrant(Ctx &c, const Params &p, QString *out)
{
    const QString func = p.required("FuncCode").trimmed();
    const int g = c.db.scalar(QStringLiteral("SELECT l_grant FROM qz_form_grant WHERE l_user = ? AND vc_func = ?"),
                              {c.user, func})
                      .toInt();
    *out = rowset({field(QStringLiteral("l_grant"), FieldType::Integer)}, {{g}});
    return 0;
}

int mDatabaseDate(Ctx &c, const Params &, QString *out)
{
    const QDateTime now = QDateTime::fromString(c.now(), Qt::ISODateWithMs);
    *out = rowset({field(QStringLiteral("d_now"), FieldType::DateTime)},
                  {{now.isValid() ? QVariant(now) : QVariant(QDateTime::currentDateTime())}});
    return 0;
}

// ---- history -------------------------------------------------------------------------

// The name an operator reads for a stored step. Steps with the workflow off act on verified
// rows directly: a creation or an edit that leaves state 1, a deletion that leaves nothing.
QString historyOpName(const QString &op, const QVariant &stateAfter)
{
    if (op == QLatin1String("ADD"))
        return stateAfter.toInt() == StVerified ? QStringLiteral("直接新增") : QStringLiteral("新增");
    if (op == QLatin1String("EDIT"))
        return stateAfter.toInt() == StVerified ? QStringLiteral("直接修改") : QStringLiteral("修改");
    if (op == QLatin1String("DEL"))
        return stateAfter.isNull() ? QStringLiteral("直接删除") : QStringLiteral("删除");
    if (op == QLatin1String("VERIFY"))
        return QStringLiteral("复核");
    if (op == QLatin1String("UNDO"))
        return QStringLiteral("撤回");
    if (op == kOpReject)
        return QStringLiteral("退回");
    if (op == QLatin1String("INIT"))
        return QStringLiteral("初始化");
    return op;
}

const QVector<FieldDef> &historyFields()
{
    static const QVector<FieldDef> fields = {
        field(QStringLiteral("L_ID"), FieldType::Integer),
        field(QStringLiteral("D_TIME"), FieldType::DateTime),
        field(QStringLiteral("VC_OP"), FieldType::String, 10),
        field(QStringLiteral("L_USER"), FieldType::Integer),
        field(QStringLiteral("VC_USERNAME"), FieldType::String, 320),
        field(QStringLiteral("L_ZTBH"), FieldType::Integer),
        field(QStringLiteral("L_BH"), FieldType::Integer),
        field(QStringLiteral("L_STATE_BEFORE"), FieldType::Integer),
        field(QStringLiteral("L_STATE_AFTER"), FieldType::Integer),
        field(QStringLiteral("vc_jjdm"), FieldType::String, 20),
        field(QStringLiteral("VC_JGID"), FieldType::String, 20),
        field(QStringLiteral("VC_JGNAME"), FieldType::String, 100),
        field(QStringLiteral("L_YWLX"), FieldType::Integer),
        field(QStringLiteral("VC_DYJJ"), FieldType::String, 6),
        field(QStringLiteral("L_JZTS"), FieldType::Integer),
        field(QStringLiteral("vc_jzrqlx"), FieldType::String, 1),
        field(QStringLiteral("VC_LLR"), FieldType::String, 20),
        field(QStringLiteral("VC_FHR"), FieldType::String, 20),
        field(QStringLiteral("VC_REASON"), FieldType::String, kMaxReasonLength),
    };
    return fields;
}

// Agent names by code, "ALL" as the common setting.
QHash<QString, QString> agentNames(Db &db)
{
    QHash<QString, QString> names;
    for (const Row &r : db.select(QStringLiteral("SELECT vc_jgdm, vc_jgmc FROM qz_agent")))
        names.insert(r[0].toString(), r[1].toString());
    names.insert(kAllAgent, kAllAgentName);
    return names;
}

QVariant textOrNullValue(const QJsonValue &v)
{
    const QString s = v.toString();
    return s.isEmpty() ? QVariant() : QVariant(s);
}

// The setting's fields as a history row stored them (JSON), appended to row: fund, agent, its
// name, type, corresponding fund, days, date type, modifier, verifier. Nulls when none.
void appendSettingFields(Row &row, const QVariant &json, const QHash<QString, QString> &agents)
{
    if (json.isNull() || !json.isValid()) {
        for (int i = 0; i < 9; ++i)
            row << QVariant();
        return;
    }
    const QJsonObject o = QJsonDocument::fromJson(json.toString().toUtf8()).object();
    const QString jgid = o.value(QStringLiteral("vc_jgid")).toString();
    const QJsonValue ywlx = o.value(QStringLiteral("l_ywlx"));
    const QJsonValue jzts = o.value(QStringLiteral("l_jzts"));
    row << textOrNullValue(o.value(QStringLiteral("vc_jjdm"))) << textOrNullValue(jgid)
        << (agents.contains(jgid) ? QVariant(agents.value(jgid)) : QVariant())
        << (ywlx.isDouble() ? QVariant(ywlx.toInt()) : QVariant()) << textOrNullValue(o.value(QStringLiteral("vc_dyjj")))
        << (jzts.isDouble() ? QVariant(jzts.toInt()) : QVariant())
        << textOrNullValue(o.value(QStringLiteral("vc_jzrqlx"))) << textOrNullValue(o.value(QStringLiteral("vc_llr")))
        << textOrNullValue(o.value(QStringLiteral("vc_fhr")));
}

// An optional date attribute (yyyy-MM-dd).
std::optional<QDate> dateParam(const Params &p, const char *name)
{
    const QString text = p.attr(name).value_or(QString()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        badParam(QStringLiteral("参数 %1 必须是日期（yyyy-MM-dd）：%2").arg(QLatin1String(name), text.left(20)));
    return d;
}

// The value of JCSZ_TAJZSZSFFH an administration log row's JSON holds; unset counts as 1.
QString workflowValueOf(const QVariant &json)
{
    if (!json.isValid() || json.isNull())
        return QStringLiteral("1");
    const QJsonValue v = QJsonDocument::fromJson(json.toString().toUtf8()).object().value(QStringLiteral("vc_value"));
    return v.isString() ? v.toString().trimmed() : QStringLiteral("1");
}

[[noreturn]] void refuseTooMuchHistory()
{
    refuse(QStringLiteral("所选期间的变更记录超过%1条，请缩短期间或减少账套后重试").arg(kMaxHistoryRows));
}

// One setting (FundID and ItemID) or account sets over a period (FundID a list, 0 for all the
// user's sets; From, To and User optional). Only sets the user holds some right on answer; the
// period form also shows the changes of the workflow setting, which change what later steps mean.
int mHistory(Ctx &c, const Params &p, QString *out)
{
    p.requireRoot();
    const bool single = p.attr("ItemID").has_value();
    const auto from = dateParam(p, "From");
    const auto to = dateParam(p, "To");
    if (from && to && *from > *to)
        refuse(QStringLiteral("开始日期不能晚于结束日期"));
    std::optional<int> user;
    if (const QString u = p.attr("User").value_or(QString()).trimmed(); !u.isEmpty())
        user = p.requiredInt("User");

    QString where;
    QVariantList binds;
    if (single) {
        const int book = p.requiredInt("FundID");
        const int bh = p.requiredInt("ItemID");
        requireGrant(c, book, 0);
        where = QStringLiteral("h.l_ztbh = ? AND h.l_bh = ?");
        binds << book << bh;
    } else {
        requireFormGrant(c, 0);
        const QList<int> mine = userBooks(c.db, c.user, 0);
        const QSet<int> mineSet(mine.begin(), mine.end());
        QList<int> books;
        QSet<int> taken;
        for (const int b : numberList(p.required("FundID"))) {
            for (const int m : b == 0 ? mine : QList<int>{b})
                if (mineSet.contains(m) && !taken.contains(m)) {
                    taken.insert(m);
                    books << m;
                }
        }
        if (books.isEmpty()) {
            *out = rowset(historyFields(), {});
            return 0;
        }
        where = c.db.dialect().inIntegerList(QStringLiteral("h.l_ztbh"));
        binds << integerListValue(books);
    }
    // Times are texts of one format, so a date compares as their prefix.
    QString timeWhere;
    QVariantList timeBinds;
    if (from) {
        timeWhere += QStringLiteral(" AND %1 >= ?");
        timeBinds << from->toString(Qt::ISODate);
    }
    if (to) {
        timeWhere += QStringLiteral(" AND %1 < ?");
        timeBinds << to->addDays(1).toString(Qt::ISODate);
    }
    const QString historyTimes = QString(timeWhere).replace(QStringLiteral("%1"), QStringLiteral("h.d_time"));
    where += historyTimes;
    binds += timeBinds;
    if (user) {
        where += QStringLiteral(" AND h.l_user = ?");
        binds << *user;
    }
    binds << kMaxHistoryRows + 1;
    const QVector<Row> steps = c.db.select(
        QStringLiteral("SELECT h.l_id, h.d_time, h.vc_op, h.l_user, u.vc_name, h.l_ztbh, h.l_bh, h.l_state_before, "
                       "h.l_state_after, h.vc_before, h.vc_after, h.vc_reason FROM tajzsz_history h "
                       "LEFT JOIN qz_user u ON u.l_id = h.l_user WHERE %1 ORDER BY h.d_time, h.l_id LIMIT ?")
            .arg(where),
        binds);
    if (steps.size() > kMaxHistoryRows)
        refuseTooMuchHistory();

    QVector<Row> settings;
    if (!single) {
        QVariantList adminBinds{kAdminParam, kWorkflowParam};
        adminBinds += timeBinds;
        adminBinds << kMaxHistoryRows + 1;
        settings = c.db.select(
            QStringLiteral("SELECT id, d_time, vc_os_user, vc_host, vc_before, vc_after FROM qz_admin_log "
                           "WHERE vc_action = ? AND vc_target = ?%1 ORDER BY d_time, id LIMIT ?")
                .arg(QString(timeWhere).replace(QStringLiteral("%1"), QStringLiteral("d_time"))),
            adminBinds);
    }

    const QHash<QString, QString> agents = agentNames(c.db);
    QVector<Row> rows;
    rows.reserve(steps.size());
    qsizetype s = 0;
    const auto settingRow = [&](const Row &a) -> std::optional<Row> {
        const QString before = workflowValueOf(a[4]);
        const QString after = workflowValueOf(a[5]);
        if (before == after)
            return std::nullopt; // set again to what it was: nothing changed
        // The log's own ID, negated, so that it never meets a step's.
        Row r{-a[0].toLongLong(), a[1], QStringLiteral("复核设置"), QVariant(),
              QStringLiteral("%1@%2").arg(a[2].toString(), a[3].toString()), 0, QVariant(), QVariant(), QVariant()};
        for (int i = 0; i < 9; ++i)
            r << QVariant();
        r << QStringLiteral("%1→%2").arg(before, after);
        return r;
    };
    for (const Row &h : steps) {
        // Workflow changes up to this step's time come before it.
        for (; s < settings.size() && settings[s][1].toString() <= h[1].toString(); ++s)
            if (auto r = settingRow(settings[s]))
                rows << *r;
        const QString op = h[2].toString();
        Row r{h[0], h[1], historyOpName(op, h[8]), h[3], h[4], h[5], h[6], h[7], h[8]};
        // What the step left, or what it took away: a withdrawal's and a send-back's pending row,
        // a deletion's row.
        const bool took = op == QLatin1String("UNDO") || op == kOpReject || h[10].isNull();
        appendSettingFields(r, took ? h[9] : h[10], agents);
        r << h[11];
        rows << r;
    }
    for (; s < settings.size(); ++s)
        if (auto r = settingRow(settings[s]))
            rows << *r;
    if (rows.size() > kMaxHistoryRows)
        refuseTooMuchHistory();
    *out = rowset(historyFields(), rows);
    return 0;
}

// The caller's changes sent back in the last days (by the database clock) that they have not
// dismissed, of the account sets they hold some right on; newest first.
int mRejectedList(Ctx &c, const Params &, QString *out)
{
    static const QVector<FieldDef> fields = {
        field(QStringLiteral("L_ID"), FieldType::Integer),
        field(QStringLiteral("D_TIME"), FieldType::DateTime),
        field(QStringLiteral("L_ZTBH"), FieldType::Integer),
        field(QStringLiteral("VC_ZTMC"), FieldType::String, 100),
        field(QStringLiteral("L_BH"), FieldType::Integer),
        field(QStringLiteral("vc_jjdm"), FieldType::String, 20),
        field(QStringLiteral("VC_JGID"), FieldType::String, 20),
        field(QStringLiteral("VC_JGNAME"), FieldType::String, 100),
        field(QStringLiteral("L_YWLX"), FieldType::Integer),
        field(QStringLiteral("L_STATE"), FieldType::Integer),
        field(QStringLiteral("VC_REASON"), FieldType::String, kMaxReasonLength),
        field(QStringLiteral("L_USER"), FieldType::Integer),
        field(QStringLiteral("VC_USERNAME"), FieldType::String, 64),
    };
    QVector<Row> rows;
    const QList<int> books = userBooks(c.db, c.user, 0);
    // Asked by the shell for every user: without the window's right the list is empty.
    if (!books.isEmpty() && hasBit(formGrant(c), 0)) {
        const QDateTime now = QDateTime::fromString(c.now(), Qt::ISODateWithMs);
        const QString since = now.addDays(-kRejectedListDays).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        const QVector<Row> found = c.db.select(
            QStringLiteral("SELECT h.l_id, h.d_time, h.l_ztbh, b.vc_name, h.l_bh, h.vc_before, h.l_state_before, "
                           "h.vc_reason, h.l_user, u.vc_name FROM tajzsz_history h "
                           "LEFT JOIN qz_book b ON b.l_id = h.l_ztbh LEFT JOIN qz_user u ON u.l_id = h.l_user "
                           "WHERE h.vc_maker = ? AND h.d_time >= ? AND h.vc_op = ? AND %1 AND NOT EXISTS "
                           "(SELECT 1 FROM qz_reject_dismissed d WHERE d.l_user = ? AND d.l_history_id = h.l_id) "
                           "ORDER BY h.d_time DESC, h.l_id DESC")
                .arg(c.db.dialect().inIntegerList(QStringLiteral("h.l_ztbh"))),
            {c.userText, since, kOpReject, integerListValue(books), c.user});
        const QHash<QString, QString> agents = agentNames(c.db);
        for (const Row &h : found) {
            Row setting;
            appendSettingFields(setting, h[5], agents);
            rows << Row{h[0], h[1], h[2], h[3], h[4], setting[0], setting[1], setting[2], setting[3],
                        h[6], h[7], h[8], h[9]};
        }
    }
    *out = rowset(fields, rows);
    return 0;
}

// Takes one send-back off its maker's list; the history stays as it is. Twice is fine.
int mRejectedDismiss(Ctx &c, const Params &p, QString *)
{
    const int id = p.requiredInt("ID");
    const auto row = c.db.selectOne(QStringLiteral("SELECT vc_op, vc_maker FROM tajzsz_history WHERE l_id = ?"), {id});
    if (!row || (*row)[0].toString() != kOpReject || (*row)[1].toString() != c.userText)
        refuse(kMsgNotYourReject);
    if (!c.db.selectOne(QStringLiteral("SELECT 1 FROM qz_reject_dismissed WHERE l_user = ? AND l_history_id = ?"),
                        {c.user, id}))
        c.db.exec(QStringLiteral("INSERT INTO qz_reject_dismissed (l_user, l_history_id) VALUES (?, ?)"), {c.user, id});
    return 0;
}

struct MethodInfo {
    Handler handler;
    bool writes;
};

const std::map<QString, MethodInfo> &methods()
{
    static const std::map<QString, MethodInfo> table = {
        {QStringLiteral("TAJZSZ_List"), {mList, false}},
        {QStringLiteral("TAJZSZ_Item"), {mItem, false}},
        {QStringLiteral("TAJZSZ_Add"), {mAdd, true}},
        {QStringLiteral("TAJZSZ_Edit"), {mEdit, true}},
        {QStringLiteral("TAJZSZ_Verify"), {mVerify, true}},
        {QStringLiteral("TAJZSZ_Del"), {mDel, true}},
        {QStringLiteral("TAJZSZ_Undo"), {mUndo, true}},
        {QStringLiteral("TAJZSZ_PendingList"), {mPendingList, false}},
        {QStringLiteral("TASZ_JJTZLX"), {mJJTZLX, false}},
        {QStringLiteral("TASZ_GetXssList"), {mXssList, false}},
        {QStringLiteral("TASZ_GetFjjjdmList"), {mFjjjdmList, false}},
        {QStringLiteral("GetGLZT_MOM_List"), {mBookList, false}},
        {QStringLiteral("Get_Account_SysParam"), {mSysParam, false}},
        {QStringLiteral("Get_User_List"), {mUserList, false}},
        {QStringLiteral("GetUserBookList"), {mUserBookList, false}},
        {QStringLiteral("Get_Form_Grant"), {mFormGrant, false}},
        {QStringLiteral("Get_Database_Date"), {mDatabaseDate, false}},
        {QStringLiteral("TAJZSZ_Reject"), {mReject, true}},
        {QStringLiteral("TAJZSZ_History"), {mHistory, false}},
        {QStringLiteral("TAJZSZ_RejectedList"), {mRejectedList, false}},
        {QStringLiteral("TAJZSZ_RejectedDismiss"), {mRejectedDismiss, true}},
    };
    return table;
}

// The system parameter QZ_PBKDF2_ITERATIONS sets the work of new password hashes.
int configuredIterations(Db &db)
{
    return db.scalar(QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?"),
                     {0, QStringLiteral("QZ_PBKDF2_ITERATIONS")})
        .toInt();
}

// ---- demo data -------------------------------------------------------------------------

const QVector<BusinessServer::DemoUser> &demoUserTable()
{
    static const QVector<BusinessServer::DemoUser> users = {
        {1, QStringLiteral("系统管理员"), 7},
        {1001, QStringLiteral("经办员"), GrantMaintain | GrantDelete},
        {1002, QStringLiteral("复核员"), GrantVerify},
        {1003, QStringLiteral("业务主管"), 7},
    };
    return users;
}

QString demoPassword()
{
    const QString p = qEnvironmentVariable("QZ_DEMO_PASSWORD");
    return p.isEmpty() ? QStringLiteral("demo") : p;
}

bool insertIfAbsent(Db &db, const QString &existsSql, const QVariantList &key, const QString &insertSql,
                    const QVariantList &values)
{
    if (db.selectOne(existsSql, key))
        return false;
    db.exec(insertSql, values);
    return true;
}

void addDemoData(Db &db)
{
    struct Book { int id; const char *name; int type; QStringList funds; QStringList fundNames; };
    const QList<Book> books = {
        {1, "稳健增长分级基金", 1, {"161001", "161002", "161003"}, {"稳健增长A", "稳健增长B", "稳健增长母基金"}},
        {2, "MOM多元配置基金", 5, {"162001", "162002", "162003"}, {"多元配置A", "多元配置B", "多元配置母基金"}},
        {3, "货币市场分级基金", 1, {"163001", "163002"}, {"货币A级", "货币B级"}},
    };
    const QList<QPair<QString, QString>> agents = {
        {"001", "中国工商银行"}, {"002", "中国农业银行"}, {"003", "中国银行"},   {"004", "中国建设银行"},
        {"005", "交通银行"},     {"006", "招商银行"},     {"007", "中信证券"},   {"008", "国泰君安证券"},
        {"009", "华泰证券"},     {"010", "广发证券"},     {"011", "天天基金网"}, {"012", "蚂蚁基金"},
    };
    for (const Book &b : books) {
        insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_book WHERE l_id = ?"), {b.id},
                       QStringLiteral("INSERT INTO qz_book (l_id, vc_name, l_type) VALUES (?, ?, ?)"),
                       {b.id, QString::fromUtf8(b.name), b.type});
        for (int i = 0; i < b.funds.size(); ++i)
            insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_fund WHERE l_ztbh = ? AND vc_code = ?"),
                           {b.id, b.funds[i]},
                           QStringLiteral("INSERT INTO qz_fund (l_ztbh, vc_code, vc_name) VALUES (?, ?, ?)"),
                           {b.id, b.funds[i], b.fundNames[i]});
    }
    for (const auto &a : agents)
        insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_agent WHERE vc_jgdm = ?"), {a.first},
                       QStringLiteral("INSERT INTO qz_agent (vc_jgdm, vc_jgmc) VALUES (?, ?)"), {a.first, a.second});
    const int iterations = pbkdf2Iterations(configuredIterations(db));
    for (const auto &u : demoUserTable()) {
        if (!db.selectOne(QStringLiteral("SELECT 1 FROM qz_user WHERE l_id = ?"), {u.id})) {
            const QString hash = hashPassword(demoPassword(), iterations);
            if (hash.isEmpty())
                refuse(QStringLiteral("无法生成密码散列"));
            db.exec(QStringLiteral("INSERT INTO qz_user (l_id, vc_name, vc_password) VALUES (?, ?, ?)"),
                    {u.id, u.name, hash});
        }
        for (const Book &b : books)
            insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_book_grant WHERE l_user = ? AND l_book = ?"),
                           {u.id, b.id},
                           QStringLiteral("INSERT INTO qz_book_grant (l_user, l_book, l_grant) VALUES (?, ?, ?)"),
                           {u.id, b.id, u.mask});
        insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_form_grant WHERE l_user = ? AND vc_func = ?"),
                       {u.id, kFuncCode},
                       QStringLiteral("INSERT INTO qz_form_grant (l_user, vc_func, l_grant) VALUES (?, ?, ?)"),
                       {u.id, kFuncCode, u.mask});
    }
    insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?"),
                   {0, kWorkflowParam},
                   QStringLiteral("INSERT INTO qz_sysparam (l_ztbh, vc_name, vc_value) VALUES (?, ?, ?)"),
                   {0, kWorkflowParam, QStringLiteral("1")});

    // The settings only once, so that later changes by the users are never duplicated.
    if (!insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_config WHERE vc_name = ?"), {QStringLiteral("demo_settings")},
                        QStringLiteral("INSERT INTO qz_config (vc_name, vc_value) VALUES (?, ?)"),
                        {QStringLiteral("demo_settings"), QStringLiteral("1")}))
        return;
    const QString now = db.scalar(db.dialect().currentTimeQuery()).toString();
    Ctx ctx{db, 0, QStringLiteral("0"), 1, true, now};
    const QList<int> states = {1, 1, 2, 3, 1, 4, 0, 1, 5, 3, 2, 1};
    const QStringList agentCodes = {"ALL", "001", "002", "003", "006", "007"};
    const QStringList dateTypes = {"1", "W", "Z"};
    for (const Book &b : books) {
        QList<int> types = {1, 2, 3, 4, 10};
        if (b.type == 5)
            types << 11;
        for (int i = 0; i < states.size(); ++i) {
            Setting s;
            s.book = b.id;
            s.bh = nextNumber(db, b.id);
            s.jjdm = b.funds[i % b.funds.size()];
            s.jgid = agentCodes[(i / b.funds.size()) % agentCodes.size()];
            s.ywlx = types[i % types.size()];
            s.dyjj = s.ywlx == 3 ? QStringLiteral("510300") : QString();
            s.jzts = (i * 7 + b.id) % 30;
            s.jzrqlx = dateTypes[i % dateTypes.size()];
            const int state = states[i];
            const QString maker = i % 2 ? QStringLiteral("1003") : QStringLiteral("1001");
            s.llr = maker;
            if (state == StVerified || state == StModified || state == StVoid) {
                s.state = state == StVoid ? StVoid : StVerified;
                s.fhr = QStringLiteral("1002");
                insertSetting(db, s, now);
                writeHistory(ctx, QStringLiteral("INIT"), s.book, s.bh, nullptr, &s);
                if (state == StModified) {
                    Setting m = s;
                    m.pending = 1;
                    m.state = StModified;
                    m.jzts = s.jzts + 1;
                    m.fhr.clear();
                    insertSetting(db, m, now);
                    writeHistory(ctx, QStringLiteral("INIT"), m.book, m.bh, &s, &m);
                }
            } else {
                s.pending = 1;
                s.state = state;
                if (state == StDeleted)
                    s.fhr = QStringLiteral("1002");
                insertSetting(db, s, now);
                writeHistory(ctx, QStringLiteral("INIT"), s.book, s.bh, nullptr, &s);
            }
        }
    }
}

QAtomicInt g_connectionSerial;

// The writers of one SQLite file in this process take turns in the order they came. Left to
// SQLite's busy handler they sleep and try again with growing pauses, so with many clients a
// writer could wait for seconds while later ones got through; SQLite admits one writer at a
// time anyway.
class WriteTurns {
public:
    static WriteTurns &of(const QString &file)
    {
        static std::mutex guard;
        static std::map<QString, std::unique_ptr<WriteTurns>> files;
        const std::lock_guard<std::mutex> lock(guard);
        auto &turns = files[file];
        if (!turns)
            turns = std::make_unique<WriteTurns>();
        return *turns;
    }
    void acquire()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const quint64 ticket = m_next++;
        m_cond.wait(lock, [&] { return m_serving == ticket; });
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_serving;
        }
        m_cond.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    quint64 m_next = 0;
    quint64 m_serving = 0;
};

class WriteTurn {
public:
    explicit WriteTurn(WriteTurns *turns) : m_turns(turns)
    {
        if (m_turns)
            m_turns->acquire();
    }
    ~WriteTurn()
    {
        if (m_turns)
            m_turns->release();
    }
    WriteTurn(const WriteTurn &) = delete;
    WriteTurn &operator=(const WriteTurn &) = delete;

private:
    WriteTurns *m_turns;
};

// SQLite counts every allocation under one process-wide mutex unless told not to; with several
// workers that mutex was where most of the server's time went. Only possible before SQLite
// starts, so a process whose first connection came from elsewhere keeps the statistics.
void switchOffSqliteMemoryStatistics()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
// Whether Qt's SQLite driver runs on the SQLite library this process links, so that its
// connection handles may be used with the library's own interface: a driver with a copy of
// SQLite built in hands out handles of that copy.
bool driverSharesSqlite(const QSqlDriver *driver)
{
#ifdef Q_OS_WIN
    Q_UNUSED(driver);
    return false;
#else
    static const bool shared = [driver] {
        Dl_info info {};
        // The driver's meta-object lies in its plugin.
        if (!driver || !dladdr(driver->metaObject(), &info) || !info.dli_fname)
            return false;
        void *plugin = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (!plugin)
            return false;
        const void *open = dlsym(plugin, "sqlite3_open_v2");
        dlclose(plugin);
        return open == reinterpret_cast<const void *>(&sqlite3_open_v2);
    }();
    return shared;
#endif
}

// For the server's metrics: connections open in this process and transactions run again.
QAtomicInt g_openConnections;
QAtomicInteger<quint64> g_retries;

} // namespace

// ---- the server ------------------------------------------------------------------------

struct BusinessServer::Private {
    QString database;
    QString connection;
    std::unique_ptr<SqlDialect> dialect;
    bool open = false;
    bool broken = false;
    bool sqliteRows = false; // SQLite with UTF-8 texts: result sets written from its statements
    WriteTurns *writeTurns = nullptr; // SQLite: this process's writers of the file take turns // the connection was lost; reopened before the next call
    // Who runs the administration calls, for their log.
    QString osUser = QStringLiteral("unknown");
    QString host = QStringLiteral("unknown");

    // How often one method is run in all when the engine asks for it again.
    static constexpr int kMaxAttempts = 6;

    QString shownName() const { return dialect ? dialect->displayName(database) : database; }

    // Adds, opens and prepares the connection under its name; false with *error.
    bool connect(QString *error)
    {
        if (dialect->name() == QLatin1String("sqlite")) {
            switchOffSqliteMemoryStatistics();
            writeTurns = &WriteTurns::of(QFileInfo(database).absoluteFilePath());
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(dialect->driver(), connection);
        if (!db.isValid()) {
            if (error)
                *error = QStringLiteral("缺少数据库驱动：%1").arg(dialect->driver());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
            return false;
        }
        bool ok = dialect->configure(db, database, error);
        if (ok && !db.open()) {
            const QString text = db.lastError().text().trimmed();
            if (error)
                *error = text.isEmpty() ? QStringLiteral("无法打开数据库%1").arg(shownName())
                                        : QStringLiteral("无法打开数据库%1：%2").arg(shownName(), text);
            ok = false;
        }
        if (ok)
            ok = dialect->prepareConnection(db, error);
        if (ok && dialect->name() == QLatin1String("sqlite")) {
            QSqlQuery q(db);
            sqliteRows = driverSharesSqlite(db.driver()) && q.exec(QStringLiteral("PRAGMA encoding")) && q.next()
                && q.value(0).toString() == QLatin1String("UTF-8");
        }
        if (ok)
            g_openConnections.fetchAndAddRelaxed(1);
        if (!ok) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
            // A file that may not be written fails in many places with SQLite's own words.
            const QString readOnly = fileReadOnlyReason();
            if (error && !readOnly.isEmpty())
                *error = readOnly;
        }
        return ok;
    }

    // Why this process may not write the SQLite file or its folder (the write-ahead log and its
    // index are files beside it); empty when it may, and for other engines.
    QString fileReadOnlyReason() const
    {
        if (!dialect || dialect->name() != QLatin1String("sqlite"))
            return {};
        const QFileInfo info(database);
        const QString file = info.absoluteFilePath();
#ifdef Q_OS_WIN
        if (info.exists() && !info.isWritable())
            return QStringLiteral("数据库文件 %1 只读：本进程没有写入权限").arg(QDir::toNativeSeparators(file));
        return {};
#else
        const auto why = [](int code) {
            switch (code) {
            case EROFS: return QStringLiteral("所在文件系统以只读方式挂载");
            case EACCES: return QStringLiteral("本进程没有写入权限");
            case EPERM: return QStringLiteral("已被设为不可更改");
            default: return QString::fromLocal8Bit(std::strerror(code));
            }
        };
        if (info.exists() && ::access(QFile::encodeName(file).constData(), W_OK) != 0)
            return QStringLiteral("数据库文件 %1 只读：%2").arg(file, why(errno));
        const QString folder = info.absolutePath();
        if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
            return QStringLiteral("数据库文件 %1 只读：所在文件夹 %2 不可写（%3），无法建立日志文件")
                .arg(file, folder, why(errno));
        return {};
#endif
    }

    // Whether the connection is known to be closed (the driver saw it go) before a statement.
    bool connectionClosed() const
    {
        return !QSqlDatabase::database(connection, false).isOpen();
    }

    void disconnect()
    {
        // Only a connection that connect() left open is still registered under its name.
        if (QSqlDatabase::contains(connection))
            g_openConnections.fetchAndAddRelaxed(-1);
        {
            QSqlDatabase db = QSqlDatabase::database(connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
    }

    bool reconnect(QString *error)
    {
        disconnect();
        if (!connect(error))
            return false;
        broken = false;
        return true;
    }

    // Whether a failed attempt is run again: when the engine rolled it back for colliding with
    // another transaction, when a busy answer came at once (the engine did not wait at all), or
    // when the connection was lost before the commit (nothing was applied). The whole method
    // runs again from the start, so its checks see the other transaction's result.
    bool again(const Failure &f, bool write, int attempt, qint64 elapsedMs)
    {
        if (f.trouble == DbTrouble::Lost) {
            broken = true;
            if (attempt >= 2 || (write && f.inCommit))
                return false; // a commit that may have gone through is never repeated
            return reconnect(nullptr);
        }
        if (attempt >= kMaxAttempts)
            return false;
        if (f.trouble == DbTrouble::Retry)
            return true;
        return f.trouble == DbTrouble::Busy && elapsedMs < dialect->lockWaitMs() / 4;
    }

    static void pause(int attempt)
    {
        // Spread the colliding writers apart a little more each time.
        const int ms = int(QRandomGenerator::global()->bounded(5, 20)) * attempt;
        QThread::msleep(ulong(ms));
    }

    // Runs fn in one transaction, again when again() says so; the last failure is thrown.
    void transact(bool write, const std::function<void(Db &)> &fn)
    {
        if (!open)
            throw Failure{DatabaseFailure, QStringLiteral("数据库未打开")};
        // A connection lost earlier, or one the driver has seen close since, is opened again
        // first; while the database stays away every call tries once more.
        if (broken || connectionClosed()) {
            broken = true;
            QString e;
            if (!reconnect(&e))
                throw Failure{DatabaseFailure,
                              e.isEmpty() ? QStringLiteral("无法连接数据库，请稍后重试")
                                          : QStringLiteral("无法连接数据库，请稍后重试（%1）").arg(e),
                              DbTrouble::Lost};
        }
        for (int attempt = 1;; ++attempt) {
            QElapsedTimer timer;
            timer.start();
            try {
                const WriteTurn turn(write ? writeTurns : nullptr);
                Db db(connection, *dialect, sqliteRows);
                Transaction t(db, write);
                fn(db);
                t.commit();
                return;
            } catch (const Failure &f) {
                if (f.trouble == DbTrouble::None || !again(f, write, attempt, timer.elapsed()))
                    throw;
            }
            g_retries.fetchAndAddRelaxed(1);
            pause(attempt);
        }
    }

    // Runs fn in one write transaction; false with *error on any failure.
    bool write(const std::function<void(Db &)> &fn, QString *error)
    {
        try {
            transact(true, fn);
            return true;
        } catch (const Failure &f) {
            if (error)
                *error = f.message;
            return false;
        }
    }
};

BusinessServer::BusinessServer(const QString &database) : d(std::make_unique<Private>())
{
    d->database = database;
    d->connection = QStringLiteral("qzserver-%1-%2")
                        .arg(g_connectionSerial.fetchAndAddRelaxed(1))
                        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

BusinessServer::~BusinessServer()
{
    close();
}

QVector<BusinessServer::DemoUser> BusinessServer::demoUsers()
{
    return demoUserTable();
}

QString BusinessServer::demoPassword()
{
    return qz::demoPassword();
}

int BusinessServer::schemaVersion()
{
    return ServerSchema::currentVersion();
}

QStringList BusinessServer::methodNames()
{
    QStringList names;
    for (const auto &m : methods())
        names << m.first;
    return names;
}

QString BusinessServer::databaseName() const
{
    return d->database;
}

QString BusinessServer::displayName() const
{
    if (d->dialect)
        return d->shownName();
    // An address refused (a password in it, say) is still named, without any of its parts.
    if (PostgresDialect::isAddress(d->database))
        return PostgresDialect().displayName(d->database);
    QString e;
    const auto dialect = SqlDialect::forDatabase(d->database, &e);
    return dialect ? dialect->displayName(d->database) : QString();
}

QStringList BusinessServer::fileWarnings() const
{
    QString e;
    const auto dialect = d->dialect ? nullptr : SqlDialect::forDatabase(d->database, &e);
    const SqlDialect *used = d->dialect ? d->dialect.get() : dialect.get();
    return used ? used->fileWarnings(d->database) : QStringList();
}

QString BusinessServer::engineName() const
{
    return d->dialect ? d->dialect->name() : QString();
}

bool BusinessServer::isOpen() const
{
    return d->open;
}

bool BusinessServer::open(QString *error)
{
    if (d->open)
        return true;
    d->dialect = SqlDialect::forDatabase(d->database, error);
    if (!d->dialect)
        return false;
    if (!d->connect(error))
        return false;
    d->open = true;
    d->broken = false;
    QString upgradeError;
    const bool upgraded = d->write([&](Db &db) {
        QString e;
        if (!ServerSchema::upgrade(db.handle(), *d->dialect, &e))
            throw Failure{DatabaseFailure, e};
    }, &upgradeError);
    if (!upgraded) {
        const QString readOnly = d->fileReadOnlyReason();
        if (error)
            *error = readOnly.isEmpty() ? upgradeError : readOnly;
        close();
        return false;
    }
    return true;
}

void BusinessServer::close()
{
    if (!d->open)
        return;
    d->open = false;
    d->disconnect();
}

LoginResult BusinessServer::login(int userId, const QString &password)
{
    LoginResult r;
    QVariant name, stored;
    bool disabled = false;
    qint64 sessionsFrom = 0;
    int iterations = 0;
    try {
        // Reads only: a log-in needs nothing written, so it works on a full disk too.
        d->transact(false, [&](Db &db) {
            const auto row = db.selectOne(
                QStringLiteral("SELECT vc_name, vc_password, l_disabled, l_sessions_from FROM qz_user WHERE l_id = ?"),
                {userId});
            name = row ? (*row)[0] : QVariant();
            stored = row ? (*row)[1] : QVariant();
            disabled = row && (*row)[2].toInt() != 0;
            sessionsFrom = row ? (*row)[3].toLongLong() : 0;
            // Read for every user, so that a known and an unknown one cost the same queries.
            iterations = pbkdf2Iterations(configuredIterations(db));
        });
    } catch (const Failure &f) {
        r.error = f.message;
        r.unavailable = true;
        return r;
    }
    // The hash is checked outside the transaction: it takes a while on purpose. An unknown
    // user is checked against a stand-in hash of the same work, so that the answer's time does
    // not tell which user IDs exist.
    const bool known = stored.isValid() && !stored.isNull();
    const QString against = known ? stored.toString() : dummyPasswordHash(iterations);
    const bool match = verifyPassword(password, against);
    if (!known || !match) {
        r.error = QStringLiteral("用户名或密码错误");
        return r;
    }
    // Told only to whoever knows the password.
    if (disabled) {
        r.error = QStringLiteral("该用户已停用");
        return r;
    }
    r.rc = userId;
    r.userName = name.toString();
    r.sessionsFrom = sessionsFrom;
    return r;
}

namespace {
const QString kMsgSessionEnded = QStringLiteral("会话已结束，请重新登录");

bool sessionEndedIn(Db &db, const SessionRef &s, const Row &user)
{
    return user[0].toInt() != 0 || s.authTime < user[1].toLongLong()
        || db.selectOne(QStringLiteral("SELECT 1 FROM qz_session_end WHERE vc_nonce = ?"), {s.nonce});
}

// The calling user exists and, when the call comes with a session, that session is still live:
// checked inside the call's own transaction, so a session ended before it began never acts.
void requireCaller(Db &db, int userId, const SessionRef *session)
{
    const auto user =
        db.selectOne(QStringLiteral("SELECT l_disabled, l_sessions_from FROM qz_user WHERE l_id = ?"), {userId});
    if (!user)
        throw Failure{BusinessServer::UnknownUser, QStringLiteral("用户%1不存在").arg(userId)};
    if (session && sessionEndedIn(db, *session, *user))
        throw Failure{BusinessServer::SessionEnded, kMsgSessionEnded};
}
} // namespace

int BusinessServer::call(int userId, const QString &method, const QString &param, QString *resultXml,
                         QString *error, const SessionRef *session)
{
    return run(userId, method, param, resultXml, nullptr, error, session);
}

int BusinessServer::callUtf8(int userId, const QString &method, const QString &param, QByteArray *resultXml,
                             QString *error, const SessionRef *session)
{
    QByteArray ignored;
    return run(userId, method, param, nullptr, resultXml ? resultXml : &ignored, error, session);
}

int BusinessServer::run(int userId, const QString &method, const QString &param, QString *resultXml,
                        QByteArray *resultUtf8, QString *error, const SessionRef *session)
{
    QString result;
    QByteArray bytes; // what a method wrote as UTF-8 itself
    QString message;
    int rc = 0;
    const auto it = methods().find(method);
    if (!d->open) {
        rc = DatabaseFailure;
        message = QStringLiteral("数据库未打开");
    } else if (it == methods().end()) {
        rc = UnknownMethod;
        message = QStringLiteral("未知的业务方法：%1").arg(method);
    } else {
        try {
            const Params params(param);
            d->transact(it->second.writes, [&](Db &db) {
                result.clear();
                bytes.clear();
                requireCaller(db, userId, session);
                const int setting = readWorkflowSetting(db);
                Ctx ctx{db, userId, QString::number(userId), setting, setting != 3, QString()};
                ctx.utf8 = resultUtf8 ? &bytes : nullptr;
                rc = it->second.handler(ctx, params, &result);
            });
        } catch (const Failure &f) {
            rc = f.rc;
            message = f.message;
            result.clear();
            bytes.clear();
        } catch (const std::exception &e) {
            rc = DatabaseFailure;
            message = QStringLiteral("服务器内部错误：%1").arg(QString::fromLocal8Bit(e.what()));
            result.clear();
            bytes.clear();
        }
    }
    // A large answer filled this connection's page cache; with a connection per worker that
    // memory would stay held long after the answer was sent.
    if ((result.size() > (1 << 20) || bytes.size() > (1 << 20)) && d->writeTurns) {
        QSqlQuery shrink(QSqlDatabase::database(d->connection, false));
        shrink.exec(QStringLiteral("PRAGMA shrink_memory"));
    }
    if (resultXml)
        *resultXml = result;
    if (resultUtf8)
        *resultUtf8 = bytes.isEmpty() ? result.toUtf8() : bytes;
    if (error)
        *error = rc < 0 ? message : QString();
    return rc;
}

bool BusinessServer::initialize(bool demo, QString *error)
{
    if (!open(error))
        return false;
    if (!demo)
        return true;
    return d->write([&](Db &db) {
        addDemoData(db);
    }, error);
}

bool BusinessServer::initializeAsOwner(const QString &ownerDatabase, bool demo, QString *error)
{
    QString e;
    const auto dialect = SqlDialect::forDatabase(d->database, &e);
    if (dialect && !dialect->hasRoles())
        e = QStringLiteral("所有者角色（--owner）只用于 PostgreSQL 数据库；SQLite 数据库文件不需要它");
    BusinessServer owner(ownerDatabase);
    if (e.isEmpty())
        owner.d->dialect = SqlDialect::forOwner(ownerDatabase, &e);
    const QString role = e.isEmpty() ? dialect->roleOf(d->database) : QString();
    if (e.isEmpty()) {
        PostgresDialect::Address app, own;
        PostgresDialect::parseAddress(d->database, &app, nullptr);
        PostgresDialect::parseAddress(ownerDatabase, &own, nullptr);
        if (app.database != own.database)
            e = QStringLiteral("所有者地址的数据库%1与 --db 的数据库%2不同").arg(own.database, app.database);
    }
    if (!e.isEmpty()) {
        if (error)
            *error = e;
        return false;
    }
    if (!owner.d->connect(error))
        return false;
    owner.d->open = true;
    return owner.d->write([&](Db &db) {
        QString why;
        if (!ServerSchema::upgradeAsOwner(db.handle(), db.dialect(), role, &why))
            throw Failure{DatabaseFailure, why};
        if (demo)
            addDemoData(db);
    }, error);
}

// ---- administration --------------------------------------------------------------------

namespace {
bool failWith(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool exists(Db &db, const QString &sql, const QVariantList &binds)
{
    return db.selectOne(sql, binds).has_value();
}

// The database clock, shared by every application server on the database.
qint64 databaseMillis(Db &db)
{
    return db.scalar(db.dialect().epochMillisQuery()).toLongLong();
}

QString jsonOf(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// One row of the administration log, in the change's own transaction. before and after are
// JSON texts, empty for nothing; never a password or its hash.
void logAdmin(Db &db, const QString &osUser, const QString &host, const QString &action, const QString &target,
              const QString &before, const QString &after)
{
    db.exec(QStringLiteral("INSERT INTO qz_admin_log (d_time, vc_os_user, vc_host, vc_action, vc_target, vc_before, "
                           "vc_after) VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {db.scalar(db.dialect().currentTimeQuery()).toString(), osUser.left(64), host.left(255), action,
             target.left(200), textOrNull(before), textOrNull(after)});
}

// Sessions of the user from now on: every token issued before the next second is ended, and
// every one issued before this, since a server issues a log-in's time as max(now, sessions-from)
// (so a log-in right after still counts) and such a time may lie ahead of the clock.
void restartSessions(Db &db, int id)
{
    const qint64 last = db.scalar(QStringLiteral("SELECT l_sessions_from FROM qz_user WHERE l_id = ?"), {id}).toLongLong();
    const qint64 from = std::max(databaseMillis(db) / 1000 + 1, last + 1);
    db.exec(QStringLiteral("UPDATE qz_user SET l_sessions_from = ? WHERE l_id = ?"), {from, id});
}
} // namespace

bool BusinessServer::addUser(int id, const QString &name, const QString &password, QString *error)
{
    if (id <= 0)
        return failWith(error, QStringLiteral("用户编号必须是正整数"));
    if (name.trimmed().isEmpty() || name.trimmed().size() > 64)
        return failWith(error, QStringLiteral("用户名不能为空，且最多64个字符"));
    if (password.isEmpty())
        return failWith(error, QStringLiteral("密码不能为空"));
    return d->write([&](Db &db) {
        if (exists(db, QStringLiteral("SELECT 1 FROM qz_user WHERE l_id = ?"), {id}))
            refuse(QStringLiteral("用户%1已存在").arg(id));
        const QString hash = hashPassword(password, pbkdf2Iterations(configuredIterations(db)));
        if (hash.isEmpty())
            refuse(QStringLiteral("无法生成密码散列"));
        db.exec(QStringLiteral("INSERT INTO qz_user (l_id, vc_name, vc_password) VALUES (?, ?, ?)"),
                {id, name.trimmed(), hash});
        logAdmin(db, d->osUser, d->host, QStringLiteral("新增用户"), QString::number(id), QString(),
                 jsonOf({{QStringLiteral("l_id"), id}, {QStringLiteral("vc_name"), name.trimmed()}}));
    }, error);
}

bool BusinessServer::setPassword(int id, const QString &password, QString *error)
{
    if (password.isEmpty())
        return failWith(error, QStringLiteral("密码不能为空"));
    return d->write([&](Db &db) {
        const QString hash = hashPassword(password, pbkdf2Iterations(configuredIterations(db)));
        if (hash.isEmpty())
            refuse(QStringLiteral("无法生成密码散列"));
        if (db.exec(QStringLiteral("UPDATE qz_user SET vc_password = ? WHERE l_id = ?"), {hash, id}) <= 0)
            refuse(QStringLiteral("用户%1不存在").arg(id));
        restartSessions(db, id);
        // That it changed, never what to.
        logAdmin(db, d->osUser, d->host, QStringLiteral("修改密码"), QString::number(id), QString(),
                 jsonOf({{QStringLiteral("vc_password"), QStringLiteral("已修改")}}));
    }, error);
}

namespace {
QString disabledJson(const QVariant &v)
{
    return v.isValid() ? jsonOf({{QStringLiteral("l_disabled"), v.toInt()}}) : QString();
}
} // namespace

bool BusinessServer::disableUser(int id, QString *error)
{
    return d->write([&](Db &db) {
        const QVariant before = db.scalar(QStringLiteral("SELECT l_disabled FROM qz_user WHERE l_id = ?"), {id});
        if (db.exec(QStringLiteral("UPDATE qz_user SET l_disabled = 1 WHERE l_id = ?"), {id}) <= 0)
            refuse(QStringLiteral("用户%1不存在").arg(id));
        restartSessions(db, id);
        logAdmin(db, d->osUser, d->host, QStringLiteral("停用用户"), QString::number(id), disabledJson(before),
                 disabledJson(1));
    }, error);
}

bool BusinessServer::enableUser(int id, QString *error)
{
    return d->write([&](Db &db) {
        const QVariant before = db.scalar(QStringLiteral("SELECT l_disabled FROM qz_user WHERE l_id = ?"), {id});
        if (db.exec(QStringLiteral("UPDATE qz_user SET l_disabled = 0 WHERE l_id = ?"), {id}) <= 0)
            refuse(QStringLiteral("用户%1不存在").arg(id));
        logAdmin(db, d->osUser, d->host, QStringLiteral("启用用户"), QString::number(id), disabledJson(before),
                 disabledJson(0));
    }, error);
}

bool BusinessServer::grantBook(int userId, int book, int mask, QString *error)
{
    if (mask < 0 || mask > 7)
        return failWith(error, QStringLiteral("权限掩码必须是0到7之间的整数（1维护，2删除，4复核）"));
    return d->write([&](Db &db) {
        if (!exists(db, QStringLiteral("SELECT 1 FROM qz_user WHERE l_id = ?"), {userId}))
            refuse(QStringLiteral("用户%1不存在").arg(userId));
        if (!exists(db, QStringLiteral("SELECT 1 FROM qz_book WHERE l_id = ?"), {book}))
            refuse(QStringLiteral("账套%1不存在").arg(book));
        const QVariant before = db.scalar(
            QStringLiteral("SELECT l_grant FROM qz_book_grant WHERE l_user = ? AND l_book = ?"), {userId, book});
        if (db.exec(QStringLiteral("UPDATE qz_book_grant SET l_grant = ? WHERE l_user = ? AND l_book = ?"),
                    {mask, userId, book})
            <= 0)
            db.exec(QStringLiteral("INSERT INTO qz_book_grant (l_user, l_book, l_grant) VALUES (?, ?, ?)"),
                    {userId, book, mask});
        logAdmin(db, d->osUser, d->host, QStringLiteral("账套权限"), QStringLiteral("用户%1 账套%2").arg(userId).arg(book),
                 before.isValid() ? jsonOf({{QStringLiteral("l_grant"), before.toInt()}}) : QString(),
                 jsonOf({{QStringLiteral("l_grant"), mask}}));
    }, error);
}

bool BusinessServer::grantForm(int userId, int mask, QString *error)
{
    return grantForm(userId, kFuncCode, mask, error);
}

bool BusinessServer::grantForm(int userId, const QString &funcCode, int mask, QString *error)
{
    if (mask < 0 || mask > 7)
        return failWith(error, QStringLiteral("权限掩码必须是0到7之间的整数（1维护，2删除，4复核）"));
    const QString func = funcCode.trimmed();
    if (func.isEmpty())
        return failWith(error, QStringLiteral("功能代码不能为空"));
    return d->write([&](Db &db) {
        if (!exists(db, QStringLiteral("SELECT 1 FROM qz_user WHERE l_id = ?"), {userId}))
            refuse(QStringLiteral("用户%1不存在").arg(userId));
        const QVariant before = db.scalar(
            QStringLiteral("SELECT l_grant FROM qz_form_grant WHERE l_user = ? AND vc_func = ?"), {userId, func});
        if (db.exec(QStringLiteral("UPDATE qz_form_grant SET l_grant = ? WHERE l_user = ? AND vc_func = ?"),
                    {mask, userId, func})
            <= 0)
            db.exec(QStringLiteral("INSERT INTO qz_form_grant (l_user, vc_func, l_grant) VALUES (?, ?, ?)"),
                    {userId, func, mask});
        logAdmin(db, d->osUser, d->host, QStringLiteral("窗口权限"), QStringLiteral("用户%1 功能%2").arg(userId).arg(func),
                 before.isValid() ? jsonOf({{QStringLiteral("l_grant"), before.toInt()}}) : QString(),
                 jsonOf({{QStringLiteral("l_grant"), mask}}));
    }, error);
}

bool BusinessServer::addBook(int id, const QString &name, int type, QString *error)
{
    if (id <= 0)
        return failWith(error, QStringLiteral("账套编号必须是正整数"));
    if (name.trimmed().isEmpty() || name.trimmed().size() > 100)
        return failWith(error, QStringLiteral("账套名称不能为空，且最多100个字符"));
    return d->write([&](Db &db) {
        if (exists(db, QStringLiteral("SELECT 1 FROM qz_book WHERE l_id = ?"), {id}))
            refuse(QStringLiteral("账套%1已存在").arg(id));
        db.exec(QStringLiteral("INSERT INTO qz_book (l_id, vc_name, l_type) VALUES (?, ?, ?)"),
                {id, name.trimmed(), type});
        logAdmin(db, d->osUser, d->host, QStringLiteral("新增账套"), QString::number(id), QString(),
                 jsonOf({{QStringLiteral("l_id"), id}, {QStringLiteral("vc_name"), name.trimmed()},
                         {QStringLiteral("l_type"), type}}));
    }, error);
}

bool BusinessServer::addFund(int book, const QString &code, const QString &name, QString *error)
{
    const QString c = code.trimmed();
    if (c.isEmpty() || c.size() > 20)
        return failWith(error, QStringLiteral("分级基金代码不能为空，且最多20个字符"));
    if (name.trimmed().isEmpty() || name.trimmed().size() > 100)
        return failWith(error, QStringLiteral("分级基金名称不能为空，且最多100个字符"));
    return d->write([&](Db &db) {
        if (!exists(db, QStringLiteral("SELECT 1 FROM qz_book WHERE l_id = ?"), {book}))
            refuse(QStringLiteral("账套%1不存在").arg(book));
        if (exists(db, QStringLiteral("SELECT 1 FROM qz_fund WHERE l_ztbh = ? AND vc_code = ?"), {book, c}))
            refuse(QStringLiteral("账套%1已有分级基金代码%2").arg(book).arg(c));
        db.exec(QStringLiteral("INSERT INTO qz_fund (l_ztbh, vc_code, vc_name) VALUES (?, ?, ?)"),
                {book, c, name.trimmed()});
        logAdmin(db, d->osUser, d->host, QStringLiteral("新增分级基金"), QStringLiteral("账套%1 %2").arg(book).arg(c),
                 QString(),
                 jsonOf({{QStringLiteral("l_ztbh"), book}, {QStringLiteral("vc_code"), c},
                         {QStringLiteral("vc_name"), name.trimmed()}}));
    }, error);
}

bool BusinessServer::addAgent(const QString &code, const QString &name, QString *error)
{
    const QString c = code.trimmed();
    if (c.isEmpty() || c.size() > 20)
        return failWith(error, QStringLiteral("销售商代码不能为空，且最多20个字符"));
    if (c.compare(kAllAgent, Qt::CaseInsensitive) == 0)
        return failWith(error, QStringLiteral("销售商代码ALL留给通用配置，不能使用"));
    if (name.trimmed().isEmpty() || name.trimmed().size() > 100)
        return failWith(error, QStringLiteral("销售商名称不能为空，且最多100个字符"));
    return d->write([&](Db &db) {
        if (exists(db, QStringLiteral("SELECT 1 FROM qz_agent WHERE vc_jgdm = ?"), {c}))
            refuse(QStringLiteral("销售商%1已存在").arg(c));
        db.exec(QStringLiteral("INSERT INTO qz_agent (vc_jgdm, vc_jgmc) VALUES (?, ?)"), {c, name.trimmed()});
        logAdmin(db, d->osUser, d->host, QStringLiteral("新增销售商"), c, QString(),
                 jsonOf({{QStringLiteral("vc_jgdm"), c}, {QStringLiteral("vc_jgmc"), name.trimmed()}}));
    }, error);
}

bool BusinessServer::setParam(const QString &name, const QString &value, QString *error)
{
    const QString n = name.trimmed().toUpper();
    if (n.isEmpty() || n.size() > 64)
        return failWith(error, QStringLiteral("参数名不能为空，且最多64个字符"));
    if (n == kWorkflowParam && value != QLatin1String("1") && value != QLatin1String("2")
        && value != QLatin1String("3"))
        return failWith(error, QStringLiteral("%1 只能是1、2或3（1、2启用复核，2不允许修改人复核，3不启用复核）")
                                   .arg(kWorkflowParam));
    if (value.size() > 255)
        return failWith(error, QStringLiteral("参数值最多255个字符"));
    if (n == QLatin1String("QZ_PBKDF2_ITERATIONS") && value.toInt() < 10000)
        return failWith(error, QStringLiteral("QZ_PBKDF2_ITERATIONS 不能小于10000"));
    return d->write([&](Db &db) {
        const auto before =
            db.selectOne(QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?"), {0, n});
        if (db.exec(QStringLiteral("UPDATE qz_sysparam SET vc_value = ? WHERE l_ztbh = ? AND vc_name = ?"),
                    {value, 0, n})
            <= 0)
            db.exec(QStringLiteral("INSERT INTO qz_sysparam (l_ztbh, vc_name, vc_value) VALUES (?, ?, ?)"),
                    {0, n, value});
        const auto valueJson = [](const QVariant &v) {
            return jsonOf({{QStringLiteral("vc_value"), v.isNull() ? QJsonValue() : QJsonValue(v.toString())}});
        };
        logAdmin(db, d->osUser, d->host, kAdminParam, n, before ? valueJson((*before)[0]) : QString(),
                 valueJson(value));
    }, error);
}

void BusinessServer::setAdministrator(const QString &osUser, const QString &host)
{
    d->osUser = osUser.trimmed().isEmpty() ? QStringLiteral("unknown") : osUser.trimmed();
    d->host = host.trimmed().isEmpty() ? QStringLiteral("unknown") : host.trimmed();
}

bool BusinessServer::adminLog(const QDate &from, const QDate &to, QVector<AdminLogEntry> *rows, QString *error)
{
    QString where = QStringLiteral("1 = 1");
    QVariantList binds;
    if (from.isValid()) {
        where += QStringLiteral(" AND d_time >= ?");
        binds << from.toString(Qt::ISODate);
    }
    if (to.isValid()) {
        where += QStringLiteral(" AND d_time < ?");
        binds << to.addDays(1).toString(Qt::ISODate);
    }
    try {
        d->transact(false, [&](Db &db) {
            rows->clear();
            for (const Row &r : db.select(QStringLiteral("SELECT id, d_time, vc_os_user, vc_host, vc_action, vc_target, "
                                                         "vc_before, vc_after FROM qz_admin_log WHERE %1 "
                                                         "ORDER BY d_time, id")
                                              .arg(where),
                                          binds))
                rows->append({r[0].toLongLong(), r[1].toString(), r[2].toString(), r[3].toString(), r[4].toString(),
                              r[5].toString(), r[6].toString(), r[7].toString()});
        });
    } catch (const Failure &f) {
        return failWith(error, f.message);
    }
    return true;
}

// ---- sessions --------------------------------------------------------------------------

namespace {
// Nonces of ended sessions are kept this long past their token's expiry, for servers whose
// clock runs behind the database's.
constexpr qint64 kSessionEndMarginSeconds = 300;

// Thrown out of a check's transaction so that it is rolled back, never committed.
struct CheckDone {};
} // namespace

int BusinessServer::checkSession(int userId, const SessionRef &s, QString *error)
{
    int live = 0;
    try {
        d->transact(false, [&](Db &db) {
            const auto user = db.selectOne(
                QStringLiteral("SELECT l_disabled, l_sessions_from FROM qz_user WHERE l_id = ?"), {userId});
            live = user && !sessionEndedIn(db, s, *user) ? 1 : 0;
        });
    } catch (const Failure &f) {
        if (error)
            *error = f.message;
        return -1;
    }
    return live;
}

bool BusinessServer::endSession(int userId, const SessionRef &s, qint64 expires, QString *error)
{
    if (s.nonce.isEmpty() || s.nonce.size() > 64)
        return failWith(error, QStringLiteral("会话标识无效"));
    return d->write([&](Db &db) {
        const qint64 now = databaseMillis(db) / 1000;
        db.exec(QStringLiteral("DELETE FROM qz_session_end WHERE l_expires < ?"), {now - kSessionEndMarginSeconds});
        if (!exists(db, QStringLiteral("SELECT 1 FROM qz_session_end WHERE vc_nonce = ?"), {s.nonce}))
            db.exec(QStringLiteral("INSERT INTO qz_session_end (vc_nonce, l_user, l_expires) VALUES (?, ?, ?)"),
                    {s.nonce, userId, expires});
    }, error);
}

bool BusinessServer::checkWritable(QString *error)
{
    if (!d->open)
        return failWith(error, QStringLiteral("数据库未打开"));
    const QString readOnly = d->fileReadOnlyReason();
    if (!readOnly.isEmpty())
        return failWith(error, readOnly);
    // What the business methods and the log-in bookkeeping change.
    static const QList<QPair<QString, QString>> rights = {
        {QStringLiteral("tajzsz"), QStringLiteral("INSERT")},
        {QStringLiteral("tajzsz"), QStringLiteral("UPDATE")},
        {QStringLiteral("tajzsz"), QStringLiteral("DELETE")},
        {QStringLiteral("tajzsz_seq"), QStringLiteral("INSERT")},
        {QStringLiteral("tajzsz_seq"), QStringLiteral("UPDATE")},
        {QStringLiteral("tajzsz_history"), QStringLiteral("INSERT")},
        {QStringLiteral("qz_login_failure"), QStringLiteral("INSERT")},
        {QStringLiteral("qz_login_failure"), QStringLiteral("UPDATE")},
        {QStringLiteral("qz_login_failure"), QStringLiteral("DELETE")},
        {QStringLiteral("qz_session_end"), QStringLiteral("INSERT")},
        {QStringLiteral("qz_session_end"), QStringLiteral("DELETE")},
        {QStringLiteral("qz_reject_dismissed"), QStringLiteral("INSERT")},
        {QStringLiteral("qz_admin_log"), QStringLiteral("INSERT")},
    };
    QStringList missing;
    try {
        d->transact(true, [&](Db &db) {
            missing.clear();
            const QString sql = db.dialect().missingWriteRightsQuery(int(rights.size()));
            if (!sql.isEmpty()) {
                QVariantList binds;
                for (const auto &r : rights)
                    binds << r.first << r.second;
                for (const Row &r : db.select(sql, binds))
                    missing << r.value(0).toString();
            }
            throw CheckDone{};
        });
    } catch (const CheckDone &) {
    } catch (const Failure &f) {
        const QString again = d->fileReadOnlyReason();
        return failWith(error, !again.isEmpty() ? again
                               : QStringLiteral("数据库 %1 不能写入：%2").arg(displayName(), f.message));
    }
    if (missing.contains(QLatin1String("read-only")))
        return failWith(error, QStringLiteral("数据库 %1 只读：连接到的服务器只接受只读事务（备用服务器，或设置了 "
                                              "default_transaction_read_only）")
                                   .arg(displayName()));
    if (!missing.isEmpty())
        return failWith(error, QStringLiteral("数据库 %1 只读：当前数据库角色没有这些写入权限：%2")
                                   .arg(displayName(), missing.join(QStringLiteral("，"))));
    return true;
}

// ---- failed log-ins ----------------------------------------------------------------------

namespace {
// Rows of users who have not failed for this long are dropped once the table has grown.
constexpr qint64 kFailureKeptMs = 15 * 60 * 1000;
constexpr qint64 kFailureRowsBeforeCleanup = 10000;
} // namespace

qint64 BusinessServer::beginLoginAttempt(int userId, int baseDelayMs, QString *error)
{
    Q_UNUSED(baseDelayMs);
    return failedLoginDelay(userId, error);
}

qint64 BusinessServer::recordFailedLogin(int userId, int baseDelayMs, int maxDelayMs, QString *error)
{
    qint64 delay = 0;
    const bool ok = d->write([&](Db &db) {
        const qint64 now = databaseMillis(db);
        // An unknown ID is answered as a first failure but leaves nothing behind, so that trying
        // many IDs cannot grow the table.
        const bool known = exists(db, QStringLiteral("SELECT 1 FROM qz_user WHERE l_id = ?"), {userId});
        const int failures = known ? db.scalar(QStringLiteral("SELECT l_failures FROM qz_login_failure WHERE l_user = ?"),
                                               {userId})
                                             .toInt()
                + 1
                                   : 1;
        delay = std::max(0, baseDelayMs);
        for (int i = 1; i < failures && delay < maxDelayMs; ++i)
            delay *= 2;
        delay = std::min<qint64>(delay, std::max(0, maxDelayMs));
        if (!known)
            return;
        if (db.exec(QStringLiteral("UPDATE qz_login_failure SET l_failures = ?, l_not_before = ?, l_checking_until = ? "
                                   "WHERE l_user = ?"),
                    {failures, now + delay, qint64(0), userId})
            <= 0)
            db.exec(QStringLiteral("INSERT INTO qz_login_failure (l_user, l_failures, l_not_before, l_checking_until) "
                                   "VALUES (?, ?, ?, ?)"),
                    {userId, failures, now + delay, qint64(0)});
        if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM qz_login_failure")).toLongLong() >= kFailureRowsBeforeCleanup)
            db.exec(QStringLiteral("DELETE FROM qz_login_failure WHERE l_not_before < ?"), {now - kFailureKeptMs});
    }, error);
    return ok ? delay : -1;
}

bool BusinessServer::clearFailedLogins(int userId, QString *error)
{
    // Most log-ins follow no failure: they take no write lock and write nothing.
    bool any = true;
    try {
        d->transact(false, [&](Db &db) {
            any = exists(db, QStringLiteral("SELECT 1 FROM qz_login_failure WHERE l_user = ?"), {userId});
        });
    } catch (const Failure &f) {
        if (error)
            *error = f.message;
        return false;
    }
    return !any || d->write([&](Db &db) {
        db.exec(QStringLiteral("DELETE FROM qz_login_failure WHERE l_user = ?"), {userId});
    }, error);
}

bool BusinessServer::cancelLoginAttempt(int userId, QString *error)
{
    Q_UNUSED(userId);
    Q_UNUSED(error);
    return true;
}

qint64 BusinessServer::failedLoginDelay(int userId, QString *error)
{
    qint64 wait = 0;
    try {
        d->transact(false, [&](Db &db) {
            const qint64 now = databaseMillis(db);
            const QVariant notBefore =
                db.scalar(QStringLiteral("SELECT l_not_before FROM qz_login_failure WHERE l_user = ?"), {userId});
            wait = notBefore.isValid() ? std::max<qint64>(0, notBefore.toLongLong() - now) : 0;
        });
    } catch (const Failure &f) {
        if (error)
            *error = f.message;
        return -1;
    }
    return wait;
}

bool BusinessServer::healthCheck(QString *error)
{
    try {
        // A real table, so that a file that lost its schema or cannot be read does not pass.
        d->transact(false, [&](Db &db) { db.scalar(QStringLiteral("SELECT MAX(version) FROM schema_version"), {}); });
    } catch (const Failure &f) {
        if (error)
            *error = f.message;
        return false;
    }
    return true;
}

quint64 BusinessServer::databaseRetries()
{
    return g_retries.loadRelaxed();
}

int BusinessServer::openConnections()
{
    return g_openConnections.loadRelaxed();
}

} // namespace qz
