// SPDX-License-Identifier: MIT
#include "TADODataSet.h"

#include "Variants.h"

#include <QPointer>

// The data set keeps the recordset's cursor on a row whenever there is one (as a data set does),
// and tracks bof/eof itself: prior on the first row sets bof and stays there.
struct TADODataSet::Private {
    RecordsetPtr rs;
    bool bof = true;
    bool eof = true;
    QString filter;
    bool filtered = false;
    int disabled = 0;
    bool ownChange = false; // the data set itself is changing the recordset: no listener echo
    int lastRecNo = 0;

    // Standing on the first row (or on nothing): after opening, first() or a new filter.
    void markAtStart()
    {
        bof = true;
        eof = rs->recordCount() == 0;
    }
    // One row on (forward) or back; at the end it stays and sets eof (bof). False when there are
    // no rows.
    bool step(bool forward)
    {
        const int n = rs->recordCount();
        if (n == 0) {
            bof = eof = true;
            return false;
        }
        const bool atEdge = forward ? rs->absolutePosition() >= n : rs->absolutePosition() <= 1;
        if (!atEdge) {
            if (forward)
                rs->moveNext();
            else
                rs->movePrevious();
        }
        (forward ? eof : bof) = atEdge; // the end it moves towards
        (forward ? bof : eof) = false;
        return true;
    }
};

TADODataSet::TADODataSet(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {}

// A recordset's listener is left in place when the data set lets go of it: it checks that the data
// set still exists and still shows that recordset, and another data set may have installed its own.
TADODataSet::~TADODataSet() = default;

namespace {
// Runs the data set's own change of the recordset without the recordset's listener echoing it.
struct OwnChange {
    explicit OwnChange(bool &flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~OwnChange() { m_flag = m_old; }
    bool &m_flag;
    bool m_old;
};
} // namespace

static void settleCursor(Recordset &rs)
{
    // A data set stands on a row whenever it has one.
    if (rs.recordCount() > 0 && (rs.bof() || rs.eof())) {
        if (rs.eof())
            rs.moveLast();
        else
            rs.moveFirst();
    }
}

void TADODataSet::setRecordset(const RecordsetPtr &rs)
{
    d->rs = rs;
    if (rs) {
        {
            OwnChange guard(d->ownChange);
            if (d->filtered && !d->filter.isEmpty()) {
                try {
                    rs->setFilter(d->filter);
                } catch (const RecordsetError &) {
                    // A filter that does not fit the new fields is dropped rather than left half applied.
                    d->filtered = false;
                }
            }
            rs->moveFirst();
        }
        d->markAtStart();
        QPointer<TADODataSet> self(this);
        const Recordset *shown = rs.data();
        rs->setChangeListener([this, self, shown]() {
            if (!self || d->rs.data() != shown || d->ownChange)
                return;
            // Someone changed the recordset directly (filter, sort, delete): follow it.
            settleCursor(*d->rs);
            d->bof = d->rs->recordCount() == 0;
            d->eof = d->rs->recordCount() == 0;
            notifyReset();
        });
    } else {
        d->bof = d->eof = true;
    }
    notifyReset();
}

RecordsetPtr TADODataSet::recordset() const
{
    return d->rs;
}

bool TADODataSet::active() const
{
    return !d->rs.isNull();
}

void TADODataSet::close()
{
    if (!d->rs)
        return;
    setRecordset(RecordsetPtr());
}

int TADODataSet::recordCount() const
{
    return d->rs ? d->rs->recordCount() : 0;
}

bool TADODataSet::isEmpty() const
{
    return recordCount() == 0;
}

int TADODataSet::recNo() const
{
    return d->rs ? d->rs->absolutePosition() : 0;
}

void TADODataSet::notifyMoved()
{
    const int r = recNo();
    if (d->disabled > 0)
        return;
    if (r != d->lastRecNo) {
        d->lastRecNo = r;
        Q_EMIT currentChanged(r);
    }
}

void TADODataSet::notifyReset()
{
    if (d->disabled > 0)
        return;
    d->lastRecNo = recNo();
    Q_EMIT dataReset();
    Q_EMIT currentChanged(d->lastRecNo);
}

void TADODataSet::setRecNo(int recNo)
{
    if (!d->rs || d->rs->recordCount() == 0)
        return;
    d->rs->setAbsolutePosition(qBound(1, recNo, d->rs->recordCount()));
    d->bof = d->eof = false;
    notifyMoved();
}

void TADODataSet::first()
{
    if (!d->rs)
        return;
    d->rs->moveFirst();
    d->markAtStart();
    notifyMoved();
}

void TADODataSet::last()
{
    if (!d->rs)
        return;
    d->rs->moveLast();
    d->eof = true;
    d->bof = d->rs->recordCount() == 0;
    notifyMoved();
}

void TADODataSet::next()
{
    if (d->rs && d->step(true))
        notifyMoved();
}

void TADODataSet::prior()
{
    if (d->rs && d->step(false))
        notifyMoved();
}

bool TADODataSet::bof() const
{
    return !d->rs || d->bof || d->rs->recordCount() == 0;
}

bool TADODataSet::eof() const
{
    return !d->rs || d->eof || d->rs->recordCount() == 0;
}

static Recordset &openRs(const RecordsetPtr &rs)
{
    if (!rs)
        throw RecordsetError(QStringLiteral("数据集没有打开"));
    return *rs;
}

int TADODataSet::fieldCount() const
{
    return d->rs ? d->rs->fieldCount() : 0;
}

QStringList TADODataSet::fieldNames() const
{
    return d->rs ? d->rs->fieldNames() : QStringList();
}

bool TADODataSet::hasField(const QString &name) const
{
    return d->rs && d->rs->fieldIndex(name) >= 0;
}

const FieldDef &TADODataSet::fieldDef(const QString &name) const
{
    Recordset &rs = openRs(d->rs);
    const int i = rs.fieldIndex(name);
    if (i < 0)
        throw RecordsetError(QStringLiteral("没有字段“%1”").arg(name));
    return rs.field(i);
}

QVariant TADODataSet::fieldValue(const QString &name) const
{
    return openRs(d->rs).value(name);
}

QVariant TADODataSet::fieldValue(int index) const
{
    return openRs(d->rs).value(index);
}

QString TADODataSet::fieldText(const QString &name) const
{
    return VarToStr(fieldValue(name));
}

bool TADODataSet::locate(const QString &fields, const QVariant &key, bool caseInsensitive)
{
    if (!d->rs)
        return false;
    const QStringList names = fields.split(u';', Qt::SkipEmptyParts);
    if (!d->rs->locate(names, key, caseInsensitive))
        return false;
    d->bof = d->eof = false;
    notifyMoved();
    return true;
}

void TADODataSet::deleteRecord()
{
    Recordset &rs = openRs(d->rs);
    if (rs.recordCount() == 0)
        throw RecordsetError(QStringLiteral("数据集为空，无法删除记录"));
    {
        OwnChange guard(d->ownChange);
        rs.deleteCurrent();
    }
    d->bof = d->eof = rs.recordCount() == 0;
    notifyReset();
}

QString TADODataSet::filter() const
{
    return d->filter;
}

void TADODataSet::setFilter(const QString &filter)
{
    if (d->filtered && d->rs) {
        OwnChange guard(d->ownChange);
        d->rs->setFilter(filter); // raises on a malformed text, leaving everything as it was
    }
    d->filter = filter;
    if (d->filtered && d->rs) {
        settleCursor(*d->rs);
        d->markAtStart();
        notifyReset();
    }
}

bool TADODataSet::filtered() const
{
    return d->filtered;
}

void TADODataSet::setFiltered(bool on)
{
    if (on == d->filtered)
        return;
    if (d->rs) {
        OwnChange guard(d->ownChange);
        d->rs->setFilter(on ? d->filter : QString());
    }
    d->filtered = on;
    if (d->rs) {
        settleCursor(*d->rs);
        d->markAtStart();
        notifyReset();
    }
}

QString TADODataSet::sort() const
{
    return d->rs ? d->rs->sort() : QString();
}

void TADODataSet::setSort(const QString &sort)
{
    Recordset &rs = openRs(d->rs);
    {
        OwnChange guard(d->ownChange);
        rs.setSort(sort);
    }
    settleCursor(rs);
    d->bof = d->eof = rs.recordCount() == 0;
    notifyReset();
}

void TADODataSet::disableControls()
{
    ++d->disabled;
}

void TADODataSet::enableControls()
{
    if (d->disabled == 0)
        return;
    if (--d->disabled == 0)
        notifyReset();
}

bool TADODataSet::controlsDisabled() const
{
    return d->disabled > 0;
}
