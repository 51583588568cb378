// SPDX-License-Identifier: MIT
// The list frame's find command: the filter dialog, then the rows that fail a condition are
// removed from the data set the grid shows (a disconnected copy; the next refresh reads them
// all again).
#include "Base_ListFrame.h"

#include "BaseListFrame_Select.h"
#include "TCurrencyEdit.h"
#include "Variants.h"
#include "qzcalendar.h"
#include "qzctrls.h"
#include "qzdateutils.h"
#include "qzwaitform.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

const QString kNumber = QStringLiteral("number");
const QString kDate = QStringLiteral("date");
const QString kString = QStringLiteral("string");

// A plain decimal number: optional sign, digits with at most one point, an optional exponent;
// no digit grouping, no letters, not empty.
bool readPlainNumber(QStringView s, double &out)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && s[i] >= u'0' && s[i] <= u'9') {
        ++i;
        ++digits;
    }
    if (i < n && s[i] == u'.') {
        ++i;
        while (i < n && s[i] >= u'0' && s[i] <= u'9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < n && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        qsizetype exp = 0;
        while (i < n && s[i] >= u'0' && s[i] <= u'9') {
            ++i;
            ++exp;
        }
        if (exp == 0)
            return false;
    }
    if (i != n)
        return false;
    bool ok = false;
    out = QLocale::c().toDouble(s, &ok);
    return ok;
}

// One condition with its value prepared once, tested against many row texts.
class TMatcher {
public:
    TMatcher(const QString &Value, bool StripDashes, const QString &Code) : m_strip(StripDashes)
    {
        m_value = Value.trimmed();
        if (m_strip)
            m_value.remove(u'-');
        bool ok = false;
        const int code = Code.trimmed().toInt(&ok);
        m_code = ok ? code : -1;
        if (m_code == 6 || m_code == 7)
            m_valueIsNumber = readPlainNumber(m_value, m_number);
    }

    // Codes 6 and 7 on a number read straight from a numeric value: the same answer as its text.
    bool comparesNumbers() const { return m_code == 6 || m_code == 7; }
    bool testNumber(double x) const
    {
        const bool finite = std::isfinite(x);
        return m_valueIsNumber & finite & (m_code == 6 ? x > m_number : x < m_number);
    }

    bool test(QStringView Text) const
    {
        QStringView t = Text.trimmed();
        QString stripped;
        if (m_strip && t.contains(u'-')) {
            stripped = t.toString();
            stripped.remove(u'-');
            t = stripped;
        }
        switch (m_code) {
        case 0:
            return t == m_value;
        case 1:
            return t != m_value;
        case 2:
            return !m_value.isEmpty() && t.startsWith(m_value);
        case 3:
            return m_value.isEmpty() || t.endsWith(m_value);
        case 4:
            return !m_value.isEmpty() && t.contains(m_value);
        case 5:
            return m_value.isEmpty() || !t.contains(m_value);
        case 6:
        case 7: {
            double x = 0;
            if (!m_valueIsNumber || !readPlainNumber(t, x))
                return false;
            return m_code == 6 ? x > m_number : x < m_number;
        }
        default:
            return true; // no condition
        }
    }

private:
    QString m_value;
    bool m_strip;
    int m_code = -1;
    bool m_valueIsNumber = false;
    double m_number = 0;
};

// One condition row of the dialog, ready for the walk.
struct TRowCondition {
    int field = -1;         // in the recordset
    bool byCodes = false;   // a code column: the row's code must be one of codes
    QSet<QString> codes;
    bool dateOnly = false;  // a date field: the row's date without its time of day
    bool numeric = false;   // a number field
    std::unique_ptr<TMatcher> matcher;

    // Read from the column itself where the value's text is known without making it: an integer
    // code column (the codes that are an integer's own text), a number compared as a number, a
    // text field.
    enum class Fast { None, IntCodes, Number, Text } fast = Fast::None;
    std::vector<qint64> intCodes;
    qint64 codeBase = 0;
    std::vector<quint8> codeTable; // codeTable[v - codeBase]: v is one of intCodes
    bool nullHolds = false; // the answer for a Null value (its text is empty)

    void prepare(const FieldDef &def)
    {
        // (32-bit integers only: they are exact as the double the column hands out.)
        if (byCodes && def.type == FieldType::Integer) {
            fast = Fast::IntCodes;
            for (const QString &c : std::as_const(codes)) {
                bool ok = false;
                const qint64 v = c.toLongLong(&ok);
                if (ok && QString::number(v) == c)
                    intCodes.push_back(v);
            }
            nullHolds = codes.contains(QString());
            // Codes close together (the usual small numbers): one look-up in a table of them.
            if (!intCodes.empty()) {
                const auto [lo, hi] = std::minmax_element(intCodes.begin(), intCodes.end());
                if (*hi - *lo < 4096) {
                    codeBase = *lo;
                    codeTable.assign(size_t(*hi - *lo + 1), 0);
                    for (const qint64 c : intCodes)
                        codeTable[size_t(c - codeBase)] = 1;
                }
            }
        } else if (!byCodes && numeric && matcher->comparesNumbers() && def.type != FieldType::Boolean
                   && def.type != FieldType::String && def.type != FieldType::DateTime) {
            fast = Fast::Number;
            nullHolds = false;
        } else if (!byCodes && !numeric && !dateOnly && def.type == FieldType::String) {
            fast = Fast::Text;
            nullHolds = matcher->test(QString());
        }
    }

    bool holds(const Recordset &rs, int row) const
    {
        const QVariant v = rs.valueAt(row, field);
        if (byCodes)
            return codes.contains(VarToStr(v));
        if (numeric && matcher->comparesNumbers())
            return v.isValid() && matcher->testNumber(v.toDouble());
        if (dateOnly) {
            const QDateTime dt = qzVarToDateTime(v);
            return matcher->test(v.isValid() && dt.isValid() ? qzDateToStr(dt.date()) : VarToStr(v));
        }
        return matcher->test(VarToStr(v));
    }

    // Clears ok[i] of the rows [first, first + count) that fail, looking only at those still ok.
    struct Buffers {
        std::vector<double> numbers;
        std::vector<QStringView> texts;
        std::vector<quint8> nulls;
    };
    void test(const Recordset &rs, int first, int count, quint8 *ok, Buffers &b) const
    {
        b.nulls.resize(size_t(count));
        switch (fast) {
        case Fast::IntCodes:
        case Fast::Number:
            b.numbers.resize(size_t(count));
            if (!rs.numbersAt(field, first, count, b.numbers.data(), b.nulls.data()))
                break;
            // Cheap tests: every row, without branching on the answers (rows already failed stay so).
            if (fast == Fast::Number) {
                for (int i = 0; i < count; ++i)
                    ok[i] &= quint8(b.nulls[size_t(i)] ? nullHolds : matcher->testNumber(b.numbers[size_t(i)]));
            } else if (!codeTable.empty()) {
                const quint64 last = codeTable.size() - 1;
                for (int i = 0; i < count; ++i) {
                    const quint64 at = quint64(qint64(b.numbers[size_t(i)]) - codeBase);
                    const bool hit = at <= last && codeTable[at <= last ? at : 0];
                    ok[i] &= quint8(b.nulls[size_t(i)] ? nullHolds : hit);
                }
            } else {
                for (int i = 0; i < count; ++i) {
                    const qint64 v = qint64(b.numbers[size_t(i)]);
                    bool hit = false;
                    for (const qint64 c : intCodes)
                        hit |= v == c;
                    ok[i] &= quint8(b.nulls[size_t(i)] ? nullHolds : hit);
                }
            }
            return;
        case Fast::Text:
            b.texts.resize(size_t(count));
            if (!rs.textsAt(field, first, count, b.texts.data(), b.nulls.data()))
                break;
            for (int i = 0; i < count; ++i)
                if (ok[i])
                    ok[i] = b.nulls[size_t(i)] ? nullHolds : matcher->test(b.texts[size_t(i)]);
            return;
        case Fast::None: break;
        }
        for (int i = 0; i < count; ++i)
            if (ok[i])
                ok[i] = holds(rs, first + i);
    }
};

int s_findWaitDelay = 300;

// Restores the data set's display and closes the wait message however the walk ends. The
// message waits until the walk has taken longer than the delay (as a progress dialog's minimum
// duration): a walk over a few thousand rows is done before a window could be seen.
class TFindWalkGuard {
public:
    explicit TFindWalkGuard(TADODataSet *ds) : m_ds(ds)
    {
        m_ds->disableControls();
        m_clock.start();
    }
    ~TFindWalkGuard()
    {
        m_ds->enableControls();
        if (m_shown)
            CloseWaitForm();
    }
    TFindWalkGuard(const TFindWalkGuard &) = delete;
    TFindWalkGuard &operator=(const TFindWalkGuard &) = delete;

    // Called along the walk: shows the wait message once the delay has passed.
    void poll()
    {
        if (!m_shown && m_clock.elapsed() >= s_findWaitDelay) {
            m_shown = true;
            ShowWaitForm(QStringLiteral("正在努力为您筛选数据，请稍候..."));
        }
    }
    // The walk is done: its success replaces the wait message, when that was shown.
    void succeeded()
    {
        poll();
        if (m_shown)
            ShowWaitForm(QStringLiteral("筛选数据成功"));
    }

private:
    TADODataSet *m_ds;
    QElapsedTimer m_clock;
    bool m_shown = false;
};

QString fieldTypeOf(const FieldDef &def, const TColumnEh *column)
{
    switch (def.type) {
    case FieldType::Integer:
    case FieldType::BigInt:
    case FieldType::Decimal:
    case FieldType::Double:
        return column->PickList().isEmpty() ? kNumber : kString;
    case FieldType::DateTime:
        return kDate;
    default:
        return kString;
    }
}

// The find command's body, installed into the frame when the module loads.
const bool s_findInstalled = [] {
    TBaseListFrame::SetFindHandler([](TBaseListFrame *Frame) { Frame->FindRows(Frame->acFind); });
    return true;
}();

} // namespace

bool TBaseListFrame::MatchCondition(const QString &Value, const QString &Text, bool StripDashes, const QString &Code)
{
    return TMatcher(Value, StripDashes, Code).test(Text);
}

QStringList TBaseListFrame::MatchingCodes(TColumnEh *Column, const QString &Code, const QString &Value)
{
    QStringList codes;
    if (!Column)
        return codes;
    const QStringList texts = Column->PickList();
    const QStringList keys = Column->KeyList();
    const TMatcher matcher(Value, false, Code);
    for (int p = 0; p < texts.size(); ++p)
        if (p < keys.size() && matcher.test(texts.at(p)))
            codes << keys.at(p);
    return codes;
}

QList<int> TBaseListFrame::FindOfferedColumns(QStringList *Types) const
{
    QList<int> offered;
    TADODataSet *ds = DataSet();
    const int columns = DBGridEh1->ColumnCount();
    if (Types) {
        Types->clear();
        for (int i = 0; i <= columns; ++i)
            Types->append(QString());
    }
    if (!ds || !ds->active())
        return offered;
    for (int i = 0; i < columns; ++i) {
        const TColumnEh *c = DBGridEh1->Column(i);
        if (!c->Visible() || c->Checkboxes() || c->FieldName().isEmpty() || !ds->hasField(c->FieldName()))
            continue;
        if (Types)
            (*Types)[offered.size()] = fieldTypeOf(ds->fieldDef(c->FieldName()), c);
        offered << i;
    }
    return offered;
}

void TBaseListFrame::FillFindDialog(TSelectForm *Dialog, const QList<int> &OfferedColumns) const
{
    for (int n = 1; n <= TSelectForm::MaxConditions; ++n) {
        TqzComboBoxValue *combo = Dialog->zd(n);
        for (int col : OfferedColumns) {
            const TColumnEh *c = DBGridEh1->Column(col);
            combo->AddItemValue(c->Title()->Caption(), c->FieldName());
        }
        combo->SetItemIndex(0);
    }
}

int TBaseListFrame::FilterRows(TSelectForm *Dialog, const QList<int> &OfferedColumns)
{
    TADODataSet *ds = DataSet();
    if (!Dialog || !ds || !ds->active() || ds->isEmpty())
        return 0;
    const RecordsetPtr rs = ds->recordset();

    std::vector<TRowCondition> conditions;
    for (int j = 1; j <= Dialog->ConditionCount && j <= TSelectForm::MaxConditions; ++j) {
        const int k = Dialog->zd(j)->ItemIndex();
        if (k < 0 || k >= OfferedColumns.size())
            continue; // no field: no condition
        TColumnEh *column = DBGridEh1->Column(OfferedColumns.at(k));
        TRowCondition cond;
        cond.field = rs->fieldIndex(column->FieldName());
        if (cond.field < 0)
            continue;
        const QString code = Dialog->tj(j)->Value();
        const QString type = Dialog->FieldTypes.value(k);
        if (!column->PickList().isEmpty()) {
            // A code column is matched on its texts.
            cond.byCodes = true;
            const QStringList codes = MatchingCodes(column, code, Dialog->Edit(j)->text());
            cond.codes = QSet<QString>(codes.begin(), codes.end());
        } else if (type == kNumber) {
            // The number itself, not the editor's grouped display text, so that 1,234.00 is
            // compared as 1234 with the field's own text.
            cond.matcher = std::make_unique<TMatcher>(VarToStr(QVariant(Dialog->cEdit(j)->Value())), false, code);
            cond.numeric = true;
        } else if (type == kDate) {
            TqzfDateTimePicker *picker = Dialog->dEdit(j);
            const QString value = picker->ShowCheckbox() && !picker->Checked() ? QString() : VarToStr(picker->Value());
            cond.dateOnly = true;
            cond.matcher = std::make_unique<TMatcher>(value, true, code);
        } else {
            cond.matcher = std::make_unique<TMatcher>(Dialog->Edit(j)->text(), false, code);
        }
        cond.prepare(rs->field(cond.field));
        conditions.push_back(std::move(cond));
    }

    // Suspended first: the grid is not scrolled to the end and painted again under the message.
    TFindWalkGuard guard(ds);
    ds->last();
    guard.poll();
    // Collect the failing rows in one pass and remove them at once: no copy of the rows per
    // removed row.
    // A stretch of rows at a time, each condition over the stretch read straight from its
    // column (a row stops being tested at its first failing condition, as one by one).
    const Recordset &rows = *rs;
    const int count = rows.recordCount();
    QVector<int> failing(count);
    int failed = 0;
    const int stretch = 4096;
    std::vector<quint8> ok(stretch);
    TRowCondition::Buffers buffers;
    for (int first = 0; first < count; first += stretch) {
        const int n = qMin(stretch, count - first);
        std::fill(ok.begin(), ok.begin() + n, quint8(1));
        for (const TRowCondition &c : conditions)
            c.test(rows, first, n, ok.data(), buffers);
        int *out = failing.data();
        for (int i = 0; i < n; ++i) { // no branch on the answer
            out[failed] = first + i;
            failed += !ok[size_t(i)];
        }
        guard.poll();
    }
    failing.resize(failed);
    rs->deleteRows(failing);
    guard.poll();
    // Ticks on rows no longer shown would reach batch operations unseen.
    PruneSelection();
    ds->first();
    guard.succeeded();
    return int(failing.size());
}

void TBaseListFrame::SetFindWaitDelay(int Milliseconds)
{
    s_findWaitDelay = qMax(0, Milliseconds);
}

int TBaseListFrame::FindWaitDelay()
{
    return s_findWaitDelay;
}

void TBaseListFrame::FindRows(QObject *Sender)
{
    TADODataSet *ds = DataSet();
    if (!ds || !ds->active() || ds->isEmpty() || DBGridEh1->ColumnCount() == 0)
        return;
    auto dialog = std::make_unique<TSelectForm>(nullptr);
    const QList<int> offered = FindOfferedColumns(&dialog->FieldTypes);
    // Code columns are chosen from their texts; whole-number fields take whole numbers.
    for (int col : offered) {
        const TColumnEh *c = DBGridEh1->Column(col);
        dialog->FieldPicks << c->PickList();
        const FieldType t = ds->fieldDef(c->FieldName()).type;
        dialog->FieldWhole << (t == FieldType::Integer || t == FieldType::BigInt);
    }
    FillFindDialog(dialog.get(), offered);
    dialog->zd1Change(Sender);
    if (dialog->exec() != 1)
        return;
    const int before = ds->recordCount();
    FilterRows(dialog.get(), offered);
    // Shown until the rows are read again, so that nobody takes a filtered list for the whole.
    QStringList conditions;
    for (int n = 1; n <= dialog->ConditionCount; ++n) {
        const QString cond = dialog->tj(n)->currentText();
        if (cond.isEmpty())
            continue;
        const QString type = dialog->RowType(n);
        const QString value = type == QLatin1String("number") ? dialog->cEdit(n)->text()
                              : type == QLatin1String("date")  ? dialog->dEdit(n)->DateTime().date().toString(QStringLiteral("yyyy-MM-dd"))
                                                               : dialog->Edit(n)->text();
        conditions << QStringLiteral("%1%2“%3”").arg(dialog->zd(n)->currentText(), cond, value);
    }
    m_filterText = QStringLiteral("已筛选（%1）：显示 %2 条，共 %3 条")
                       .arg(conditions.join(QStringLiteral("且")))
                       .arg(ds->recordCount())
                       .arg(before);
    Q_EMIT FilterChanged();
}
