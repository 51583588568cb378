// SPDX-License-Identifier: MIT
#include "qzTAJZ_Import.h"

#include "Dllinterface.h"
#include "QzWorkflow.h"
#include "RowsetXml.h"
#include "TADODataSet.h"
#include "Variants.h"
#include "qzTAJZ_List.h"
#include "qzexportutils.h"
#include "qzmsgbox.h"
#include "qzobjutils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

using namespace qz::workflow;

namespace {

// Turns a filled-in table, or settings ticked in the list, into rows for one bulk call, and shows
// them in a preview before anything is stored. Both sources end in runPreview, which builds the
// dialog, has CheckRows make a dry run of the call, and opens the dialog when that succeeds. The
// answer of the dry run decides per row what will happen, and the model keeps it beside the input.
// On confirmation the same call is made again without the dry-run mark, carrying just the new and
// modified rows. CheckRows must therefore run before the dialog is shown, and line numbers must be
// distinct, since answers are matched to rows by them.
const QString kImportCaption = QStringLiteral("导入TA结转设置");
const QString kCopyCaption = QStringLiteral("复制到其他账套");

// The columns the import reads, by their titles in the export and the template.
enum Field { FBook, FFund, FAgent, FType, FDyjj, FDays, FDateType, FieldCount };
// The order must follow Field: the position of a title here is used directly as its field number.
// The template writes the same list, so a renamed title changes what is written and what is
// recognised together.
const QStringList kTitles = {QStringLiteral("账套"),        QStringLiteral("分级基金代码"),
                             QStringLiteral("销售商代码"),  QStringLiteral("业务类型"),
                             QStringLiteral("对应基金"),    QStringLiteral("结转天数"),
                             QStringLiteral("结转日期类型")};
// The heading must lie within this many rows from the top, which leaves room for title lines above
// it. ImportSettingsFromFile adds the same number to its first size check.
constexpr int kHeadingSearchRows = 20;

// Codes and texts are paired by position, here and in the date lists below: index 4 is "10" and
// "分红". An entry added to one list needs its partner at the same place, or codeOf and textOf read
// a wrong or nonexistent entry.
const QStringList kTypeCodes = {"1", "2", "3", "4", "10", "11"};
const QStringList kTypeTexts = {"申购", "赎回", "转入", "转出", "分红", "赎回收益"};
const QStringList kDateCodes = {"1", "W", "Z"};
const QStringList kDateTexts = {"国内交易所", "香港/国内交易所共同交易日", "国内银行间"};

// A title as a person may have written it: blanks and the required mark left out.
QString titleKey(QString t)
{
    // U+3000 is the full-width blank of Chinese text, and the required mark may be full or half
    // width, so "＊ 业务 类型" becomes "业务类型". Blanks inside the title go too, not just those at its
    // ends.
    t.remove(u' ').remove(u'\u3000').remove(u'＊').remove(u'*');
    // Other wordings of two titles are mapped to the one in kTitles, after the blanks are gone, so
    // that spaced forms match as well.
    if (t == QLatin1String("机构代码")) return QStringLiteral("销售商代码");
    if (t == QLatin1String("账套编号")) return QStringLiteral("账套");
    return t;
}

QString codeOf(const QString &text, const QStringList &codes, const QStringList &texts)
{
    // Texts are tried first, then codes without regard to case: "赎回" gives "2", and "w" gives "W"
    // in the list's own spelling.
    const int i = int(texts.indexOf(text));
    if (i >= 0) return codes.at(i);
    for (const QString &c : codes)
        if (c.compare(text, Qt::CaseInsensitive) == 0) return c;
    // An unknown text is passed on as written, so the preview can show what the file held and the
    // check can judge it.
    return text;
}

QString textOf(const QString &code, const QStringList &codes, const QStringList &texts)
{
    // The reverse of codeOf for display. A value that codeOf let through unknown is shown
    // unchanged.
    const int i = int(codes.indexOf(code));
    return i >= 0 ? texts.at(i) : code;
}

// An attribute's value appended as UTF-8, its markup characters and line breaks as references.
void appendAttr(QByteArray &out, QStringView v)
{
    // Text between two markup characters is converted in one piece. For A&B the ampersand at 1
    // appends "A" and its reference and sets run to 2; the call after the loop appends "B". Cuts
    // fall only at these characters, so a surrogate pair is not split.
    qsizetype run = 0; // the start of the characters not yet appended
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char *ref = nullptr;
        switch (v[i].unicode()) {
        case u'&': ref = "&amp;"; break;
        case u'<': ref = "&lt;"; break;
        case u'>': ref = "&gt;"; break;
        case u'"': ref = "&quot;"; break;
        // An XML parser turns a raw line break or tab in an attribute into a blank; written as
        // references they keep their value.
        case u'\n': ref = "&#10;"; break;
        case u'\r': ref = "&#13;"; break;
        case u'\t': ref = "&#9;"; break;
        // This continue belongs to the loop, not the switch: an ordinary character skips the
        // appending below and stays in the current run.
        default: continue;
        }
        out += v.mid(run, i - run).toUtf8();
        out += ref;
        run = i + 1;
    }
    out += v.mid(run).toUtf8();
}

// The user's documents folder, or their home where there is none (a dialog given a folder that
// does not exist offers its name as the file's).
QString startFolder()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !docs.isEmpty() && QFileInfo(docs).isDir() ? docs : QDir::homePath();
}

// Names and numbers of the account sets the list knows (its account-set column).
void bookLists(TFrameTAJZ_List *frame, QHash<QString, QString> *numbers, QHash<QString, QString> *names)
{
    // A list without this column leaves both maps as they were. Names then stay unresolved, and
    // the preview falls back to the numbers.
    TColumnEh *c = frame->FindColumn(QStringLiteral("L_ZTBH"), false);
    if (!c) return;
    const QStringList keys = c->KeyList();
    const QStringList picks = c->PickList();
    // The two lists are paired by position, and the loop stops at the shorter one. Either map may
    // be null when the caller needs one direction only.
    for (int i = 0; i < keys.size() && i < picks.size(); ++i) {
        if (numbers) numbers->insert(picks.at(i), keys.at(i));
        if (names) names->insert(keys.at(i), picks.at(i));
    }
}

// Runs the preview and, on 确定, the one call; true when something was stored.
bool runPreview(TFrameTAJZ_List *frame, const QVector<TImportSetting> &rows, const QString &source,
                const QString &name, int skipped = 0)
{
    QHash<QString, QString> names;
    bookLists(frame, nullptr, &names);
    TFrmTAJZ_Import dlg(rows, source, name, frame->VerifyEnabled(), names, frame->window());
    // A failed check has already shown its message, so the dialog is not opened at all.
    if (!dlg.CheckRows()) return false;
    // Set after the check and before exec, since it writes the summary line again with the skipped
    // rows added.
    dlg.SetSkippedRows(skipped);
    if (dlg.exec() != QDialog::Accepted) return false;
    // Reached only after the dialog was accepted, that is after a successful store. The list is
    // read again before the signal, so receivers find the list after its refresh.
    frame->RefreshList();
    Q_EMIT frame->NodesChanged();
    return true;
}

} // namespace

bool ImportSettingsFromTable(const TImportTable &table, const QHash<QString, QString> &bookNumbers,
                             QVector<TImportSetting> *rows, QString *error, int *skipped)
{
    // Both outputs start empty, so nothing from an earlier call remains when this one fails. On
    // false the reason is in error, which must not be null.
    rows->clear();
    if (skipped) *skipped = 0;
    int stateColumn = -1;
    int heading = -1;
    QVector<int> columnOf(FieldCount, -1);
    // Looks for the heading from the top and stops at the first row that qualifies. Columns may
    // stand in any order, and unknown titles are ignored.
    for (int r = 0; r < table.rows.size() && r < kHeadingSearchRows && heading < 0; ++r) {
        QVector<int> found(FieldCount, -1);
        const QStringList &cells = table.rows.at(r);
        for (int c = 0; c < cells.size(); ++c) {
            const int f = int(kTitles.indexOf(titleKey(cells.at(c))));
            // When a title occurs twice in the row, the leftmost column wins.
            if (f >= 0 && found[f] < 0) found[f] = c;
        }
        // Both titles must be in one row, so a title line above, or a row that happens to hold one
        // of them, is not taken for the heading.
        if (found[FFund] >= 0 && found[FType] >= 0) {
            heading = r;
            columnOf = found;
            // Matched exactly, without titleKey, and not part of kTitles: the column is optional
            // and only filters rows. Without it the value stays -1.
            stateColumn = int(cells.indexOf(QStringLiteral("状态")));
        }
    }
    if (heading < 0) {
        *error =
            QStringLiteral("文件中找不到列标题（分级基金代码、业务类型等）：请按导出的格式或导入模板填写");
        return false;
    }
    QStringList missing;
    // The 对应基金 column may be left out, and its cells then read as empty. The other missing columns
    // are collected first, so one message names them all.
    for (int f = 0; f < FieldCount; ++f)
        if (columnOf[f] < 0 && f != FDyjj) missing << kTitles.at(f);
    if (!missing.isEmpty()) {
        *error = QStringLiteral("文件中缺少列：%1").arg(missing.join(QStringLiteral("、")));
        return false;
    }
    for (int r = heading + 1; r < table.rows.size(); ++r) {
        const QStringList &cells = table.rows.at(r);
        const auto cell = [&](int f) {
            // value() gives an empty text where a row is shorter than the heading, so rows with
            // trailing cells cut off are read like full ones.
            return columnOf[f] < 0 ? QString() : cells.value(columnOf[f]).trimmed();
        };
        bool any = false;
        // A row counts as blank by the known columns alone; text in other columns does not make it
        // a setting. Blank rows are passed over without being counted as skipped.
        for (int f = 0; f < FieldCount && !any; ++f)
            any = !cell(f).isEmpty();
        if (!any) continue;
        // With a state column, only rows in the verified state or with an empty state are taken.
        // The others are counted, so the preview can say how many were left out.
        if (stateColumn >= 0 && !cells.value(stateColumn).trimmed().isEmpty() &&
            cells.value(stateColumn).trimmed() != stateName(StateVerified)) {
            if (skipped) ++*skipped;
            continue;
        }
        TImportSetting s;
        // The line as the reader recorded it, or the row's index plus one where none was recorded:
        // index 4 gives 5. It is shown in the preview and identifies the row in the answer.
        s.line = table.lines.value(r, r + 1);
        s.book = cell(FBook);
        // A value that starts with a digit is taken as the number itself; another is looked up as
        // a name. An unknown name stays as typed and goes to the check like that.
        if (!s.book.isEmpty() && !s.book.front().isDigit()) s.book = bookNumbers.value(s.book, s.book);
        s.jjdm = cell(FFund);
        s.jgid = cell(FAgent);
        // The display name is turned into its stored value here, and the model's data() turns it
        // back for the preview.
        if (s.jgid == GeneralAgentName) s.jgid = GeneralAgent;
        s.ywlx = codeOf(cell(FType), kTypeCodes, kTypeTexts);
        s.dyjj = cell(FDyjj);
        s.jzts = cell(FDays);
        s.jzrqlx = codeOf(cell(FDateType), kDateCodes, kDateTexts);
        rows->append(s);
    }
    // Also reached when the file had settings but the state filter left all of them out.
    if (rows->isEmpty()) {
        *error = QStringLiteral("文件中没有要导入的设置");
        return false;
    }
    return true;
}

bool WriteImportTemplate(const QString &file, QString *error)
{
    // A table with columns and no rows. Its titles come from kTitles, so ImportSettingsFromTable
    // recognises them in a filled-in template.
    TRepTable table;
    for (const QString &t : kTitles) {
        TRepTable::Column c;
        c.title = t;
        // An allowance of 16 per character plus 24: the six characters of 分级基金代码 give 120, the two
        // of 账套 give 56.
        c.width = t.size() * 16 + 24;
        table.columns << c;
    }
    TRepExportExcel writer;
    writer.SetTitle(QStringLiteral("TA结转设置导入模板"));
    writer.SetExportTitle(true);
    writer.SetFreezeTitles(true);
    return writer.WriteXlsx(table, file, error);
}

// ---- the preview's rows ----------------------------------------------------------------

void TImportPreviewModel::setRows(QVector<Row> rows, const QHash<QString, QString> &bookNames)
{
    // Rows, names and the filtered index change between the begin and end of the reset, so a view
    // never reads a mixture. m_shown holds positions in m_rows and must be rebuilt whenever m_rows
    // is replaced.
    beginResetModel();
    m_rows = std::move(rows);
    m_bookNames = bookNames;
    m_shown.clear();
    for (int i = 0; i < m_rows.size(); ++i)
        if (!m_refusedOnly || m_rows.at(i).action == ImportRefused) m_shown << i;
    endResetModel();
}

void TImportPreviewModel::setRefusedOnly(bool on)
{
    m_refusedOnly = on;
    // Runs setRows on the model's own rows to rebuild the filter. The rows are moved into the
    // by-value parameter and back, so they are not copied.
    setRows(std::move(m_rows), m_bookNames);
}

int TImportPreviewModel::count(int action) const
{
    // Counts all rows and not just the shown ones, so the filter changes neither the summary nor
    // whether 确定 is enabled.
    return int(
        std::count_if(m_rows.cbegin(), m_rows.cend(), [action](const Row &r) { return r.action == action; }));
}

bool TImportPreviewModel::changed(const Row &r, int column)
{
    // Without an effective setting to compare with, or for a row that is not a modification, no
    // cell counts as changed.
    if (r.action != ImportModify || !r.hasEffective) return false;
    switch (column) {
    case ColDyjj:
        return r.in.dyjj != r.dyjj;
    case ColDays:
        // Compared as numbers, so "03" in the file is no change from 3.
        return r.in.jzts.toInt() != r.jzts;
    case ColDateType:
        return r.in.jzrqlx != r.jzrqlx;
    }
    return false;
}

int TImportPreviewModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: rows have no children, so a valid parent has none. columnCount follows the
    // same rule.
    return parent.isValid() ? 0 : int(m_shown.size());
}

int TImportPreviewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TImportPreviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList titles = {"行号",     "处理",     "账套",     "分级基金代码", "销售商代码",
                                       "业务类型", "对应基金", "结转天数", "结转日期类型", "说明"};
    // The titles stand in the order of the column constants used in data(). value() gives an empty
    // text for a section beyond the list.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return titles.value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QVariant TImportPreviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown.size()) return {};
    // A row of the view is a position in m_shown, which leads to the row in m_rows. With the
    // filter on, view row 0 may be row 7 of the import.
    const Row &r = m_rows.at(m_shown.at(index.row()));
    const int col = index.column();
    if (role == Qt::ForegroundRole) {
        if (changed(r, col) || (col == ColAction && r.action == ImportRefused)) return QColor(Qt::red);
        return {};
    }
    if (role == Qt::TextAlignmentRole)
        return int((col == ColLine || col == ColDays ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    // The tooltip repeats the cell's text, which lets a long reason be read where the column is
    // too narrow for it.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (col) {
    case ColLine:
        return r.in.line;
    case ColAction:
        return importActionName(r.action);
    case ColBook: {
        const QString name = m_bookNames.value(r.in.book);
        return name.isEmpty() ? r.in.book : name;
    }
    case ColFund:
        return r.in.jjdm;
    case ColAgent:
        return r.in.jgid == GeneralAgent ? GeneralAgentName : r.in.jgid;
    case ColType:
        return textOf(r.in.ywlx, kTypeCodes, kTypeTexts);
    case ColDyjj:
        return r.in.dyjj;
    case ColDays:
        return r.in.jzts;
    case ColDateType:
        return textOf(r.in.jzrqlx, kDateCodes, kDateTexts);
    case ColNote:
        if (r.action == ImportRefused) return r.reason;
        if (r.action == ImportModify) {
            // The effective values beside the new ones, for the fields that change.
            QStringList was;
            if (changed(r, ColDyjj))
                was << QStringLiteral("对应基金 %1")
                           .arg(r.dyjj.isEmpty() ? QStringLiteral("（空）") : r.dyjj);
            if (changed(r, ColDays)) was << QStringLiteral("结转天数 %1").arg(r.jzts);
            if (changed(r, ColDateType))
                was << QStringLiteral("结转日期类型 %1").arg(textOf(r.jzrqlx, kDateCodes, kDateTexts));
            // Lists the old values of just the fields marked red. If the days go from 2 to 3 and
            // nothing else differs, the note is "现行：结转天数 2".
            return QStringLiteral("现行：") + was.join(QStringLiteral("，"));
        }
        return {};
    }
    return {};
}

// ---- the preview -----------------------------------------------------------------------

TFrmTAJZ_Import::TFrmTAJZ_Import(const QVector<TImportSetting> &rows, const QString &source,
                                 const QString &name, bool verifyOn, const QHash<QString, QString> &bookNames,
                                 QWidget *parent)
    : QDialog(parent), m_in(rows), m_source(source), m_name(name), m_verifyOn(verifyOn),
      m_bookNames(bookNames)
{
    // Builds the window with an empty model. The rows stay in m_in until CheckRows fills the model
    // from them.
    setObjectName(QStringLiteral("TFrmTAJZ_Import"));
    setWindowTitle(source == ImportSourceCopy ? kCopyCaption + QStringLiteral("－预览")
                                              : kImportCaption + QStringLiteral("－预览：") + name);
    resize(1060, 520);
    auto *layout = new QVBoxLayout(this);
    lblSummary = new QLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    chkRefusedOnly = new QCheckBox(QStringLiteral("只显示拒绝的行"), this);
    chkRefusedOnly->setObjectName(QStringLiteral("chkRefusedOnly"));
    auto *top = new QHBoxLayout;
    top->addWidget(lblSummary, 1);
    top->addWidget(chkRefusedOnly);
    layout->addLayout(top);
    m_model = new TImportPreviewModel(this);
    tblRows = new QTableView(this);
    tblRows->setObjectName(QStringLiteral("tblRows"));
    tblRows->setModel(m_model);
    tblRows->verticalHeader()->hide();
    tblRows->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tblRows->verticalHeader()->setDefaultSectionSize(22);
    tblRows->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblRows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblRows->horizontalHeader()->setStretchLastSection(true);
    // Nine widths for ten columns: the last one, the note, is stretched over the remaining space.
    const int widths[] = {50, 50, 120, 96, 80, 70, 64, 64, 170};
    for (int c = 0; c < int(std::size(widths)); ++c)
        tblRows->setColumnWidth(c, widths[c]);
    layout->addWidget(tblRows, 1);
    // What 确定 leads to depends on verification, so the user reads beforehand whether the rows wait
    // for it or take effect at once.
    auto *note = new QLabel(
        verifyOn
            ? QStringLiteral("确定后，新增和修改的行作为待复核的变更一次保存（全部保存或全部不保存），复核后"
                             "生效；红色为将修改的值。")
            : QStringLiteral(
                  "确定后，新增和修改的行一次保存并立即生效（全部保存或全部不保存）；红色为将修改的值。"),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto *buttons = new QDialogButtonBox(this);
    BBtnOK = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    BBtnOK->setObjectName(QStringLiteral("BBtnOK"));
    BBtnCancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    BBtnCancel->setObjectName(QStringLiteral("BBtnCancel"));
    layout->addWidget(buttons);
    connect(BBtnOK, &QPushButton::clicked, this, &TFrmTAJZ_Import::BBtnOKClick);
    connect(BBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(chkRefusedOnly, &QCheckBox::toggled, this, [this](bool on) { m_model->setRefusedOnly(on); });
}

QByteArray TFrmTAJZ_Import::param(bool dryRun) const
{
    // Written as UTF-8 at once: ten thousand rows are a long text.
    QByteArray s;
    // Room for the opening element and about 150 bytes a row, to avoid repeated growth. It is an
    // estimate and not a limit; longer values still fit.
    s.reserve(160 + qsizetype(m_in.size()) * 150);
    s += "<param Verify=\"";
    s += m_verifyOn ? '1' : '0';
    s += "\" DryRun=\"";
    s += dryRun ? '1' : '0';
    s += "\" Source=\"";
    appendAttr(s, m_source);
    s += "\" Name=\"";
    appendAttr(s, m_name);
    s += "\">";
    const auto row = [&s](const TImportSetting &r, int itemId, int version) {
        // The name passed in already holds the leading blank, the equals sign and the opening
        // quote; this adds the escaped value and the closing quote. Texts that come from outside
        // must go through appendAttr, or a quote in one would end the attribute early.
        const auto attr = [&s](const char *name, const QString &value) {
            s += name;
            appendAttr(s, value);
            s += '"';
        };
        s += "<Row Line=\"";
        s += QByteArray::number(r.line);
        s += '"';
        attr(" FundID=\"", r.book);
        attr(" JJDM=\"", r.jjdm);
        attr(" JGID=\"", r.jgid);
        attr(" YWLX=\"", r.ywlx);
        attr(" DYJJ=\"", r.dyjj);
        attr(" JZTS=\"", r.jzts);
        attr(" vc_jzrqlx=\"", r.jzrqlx);
        // The two attributes are written only for a row that names an existing setting. Item
        // numbers must be above zero, as 0 stands for none.
        if (itemId > 0) {
            s += " ItemID=\"";
            s += QByteArray::number(itemId);
            s += "\" Version=\"";
            s += QByteArray::number(version);
            s += '"';
        }
        s += "/>";
    };
    // The dry run sends the input as it came, because no row has an action yet.
    if (dryRun) {
        for (const TImportSetting &r : m_in)
            row(r, 0, 0);
    } else {
        // The real call is built from the model, which holds the actions of the last check, and
        // takes all of its rows whether or not the filter hides them. A modification carries the
        // item number and version that the check returned; a new row passes 0, which leaves both
        // out.
        for (const TImportPreviewModel::Row &r : m_model->rows())
            if (r.action == ImportNew || r.action == ImportModify)
                row(r.in, r.action == ImportModify ? r.itemId : 0, r.version);
    }
    s += "</param>";
    return s;
}

// Sends the dry run and fills the model from the answer. On false the model keeps what it had.
// BBtnOKClick calls it again after a failed save, so it has to work more than once on the same
// m_in.
bool TFrmTAJZ_Import::CheckRows()
{
    QByteArray result;
    QString error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int rc = BussinessMethodUtf8(ImportMethod, param(true), result, error);
    // Restored before a message can open, so the box does not appear under the wait cursor.
    QApplication::restoreOverrideCursor();
    if (rc < 0) {
        qzMsgBox(error.isEmpty() ? QStringLiteral("检查导入的设置失败") : error, kImportCaption,
                 QZ_MB_ICONWARNING);
        return false;
    }
    // Read in place: the answer's bytes go into the recordset, not beside it.
    RecordsetPtr rs = ReadRowsetXmlUtf8(std::move(result));
    // Maps line to index in m_in. Answers are found by line, so their order does not matter; if
    // two input rows shared a line, the later one would receive the answer.
    QHash<int, int> byLine;
    for (int i = 0; i < m_in.size(); ++i)
        byLine.insert(m_in.at(i).line, i);
    QVector<TImportPreviewModel::Row> rows(m_in.size());
    // Each input row gets its entry before the answer is read, so a row the answer leaves out
    // still appears in the preview.
    for (int i = 0; i < m_in.size(); ++i)
        rows[i].in = m_in.at(i);
    if (rs) {
        const int fLine = rs->fieldIndex(QStringLiteral("L_LINE")),
                  fAction = rs->fieldIndex(QStringLiteral("L_ACTION")),
                  fReason = rs->fieldIndex(QStringLiteral("VC_REASON")),
                  fBh = rs->fieldIndex(QStringLiteral("L_BH")),
                  fVersion = rs->fieldIndex(QStringLiteral("L_VERSION")),
                  fDyjj = rs->fieldIndex(QStringLiteral("VC_DYJJ")),
                  fDays = rs->fieldIndex(QStringLiteral("L_JZTS")),
                  fType = rs->fieldIndex(QStringLiteral("vc_jzrqlx"));
        for (int r = 0; r < rs->recordCount(); ++r) {
            const auto it = byLine.constFind(rs->valueAt(r, fLine).toInt());
            // A line that was not sent has no row to fill and is ignored.
            if (it == byLine.cend()) continue;
            TImportPreviewModel::Row &row = rows[*it];
            row.action = rs->valueAt(r, fAction).toInt();
            row.reason = VarToStr(rs->valueAt(r, fReason));
            row.itemId = rs->valueAt(r, fBh).toInt();
            row.version = rs->valueAt(r, fVersion).toInt();
            // The effective days tell whether a setting in force came back with the row. Null
            // means there is none, and changed() then compares nothing, although the fields below
            // are still filled.
            row.hasEffective = !rs->isNullAt(r, fDays);
            row.dyjj = VarToStr(rs->valueAt(r, fDyjj));
            row.jzts = rs->valueAt(r, fDays).toInt();
            row.jzrqlx = VarToStr(rs->valueAt(r, fType));
        }
    }
    // The answer is released before the rows go to the model, since its values have been taken
    // over.
    rs.reset();
    m_model->setRows(std::move(rows), m_bookNames);
    showCounts();
    return true;
}

void TFrmTAJZ_Import::SetSkippedRows(int n)
{
    // Kept as a member so that a later CheckRows, which writes the summary again, still mentions
    // these rows.
    m_skipped = n;
    showCounts();
}

void TFrmTAJZ_Import::showCounts()
{
    // Rows without change and refused rows do not count as accepted, since param(false) does not
    // send them. An import with nothing else cannot be confirmed.
    const int accepted = m_model->count(ImportNew) + m_model->count(ImportModify);
    QString text = QStringLiteral("共%1行：新增%2条，修改%3条，无变化%4条，拒绝%5条")
                       .arg(m_model->rows().size())
                       .arg(m_model->count(ImportNew))
                       .arg(m_model->count(ImportModify))
                       .arg(m_model->count(ImportUnchanged))
                       .arg(m_model->count(ImportRefused));
    if (m_skipped > 0) text += QStringLiteral("（另有%1行状态不是“复核”，不导入）").arg(m_skipped);
    lblSummary->setText(text);
    BBtnOK->setEnabled(accepted > 0);
}

void TFrmTAJZ_Import::BBtnOKClick()
{
    const int accepted = m_model->count(ImportNew) + m_model->count(ImportModify);
    if (accepted == 0) return;
    const int refused = m_model->count(ImportRefused);
    // Asked only when something was refused. The second button, cancel, is the default, so
    // pressing Enter does not store a part of the file by accident.
    if (refused > 0 &&
        qzMsgBox(QStringLiteral("有%1行被拒绝，不会导入。是否只保存其余%2条？").arg(refused).arg(accepted),
                 windowTitle(), QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION | QZ_MB_DEFBUTTON2) != QZ_IDOK)
        return;
    QByteArray result;
    QString error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A negative result is a failure; otherwise it is the number of settings stored, as the
    // message below reports it.
    const int rc = BussinessMethodUtf8(ImportMethod, param(false), result, error);
    QApplication::restoreOverrideCursor();
    if (rc < 0) {
        // Nothing was stored: say which row stopped it, and show the rows as they now stand.
        qzMsgBox(error.isEmpty() ? QStringLiteral("保存失败，未保存任何记录")
                                 : error + QStringLiteral("\n未保存任何记录。"),
                 windowTitle(), QZ_MB_ICONWARNING);
        // The dialog stays open with fresh actions and versions, so the user can confirm again on
        // the present state or cancel.
        CheckRows();
        return;
    }
    m_stored = rc;
    qzMsgBox(m_verifyOn ? QStringLiteral("已保存%1条设置（新增%2条，修改%3条），等待复核。")
                              .arg(rc)
                              .arg(m_model->count(ImportNew))
                              .arg(m_model->count(ImportModify))
                        : QStringLiteral("已保存%1条设置（新增%2条，修改%3条）。")
                              .arg(rc)
                              .arg(m_model->count(ImportNew))
                              .arg(m_model->count(ImportModify)),
             windowTitle(), QZ_MB_ICONINFORMATION);
    // Accepting is what makes runPreview return true and refresh the list; the failure paths above
    // return without it.
    accept();
}

// ---- the frame's commands --------------------------------------------------------------

bool ImportSettingsFromFile(TFrameTAJZ_List *frame, const QString &given)
{
    // A given path skips the file dialog; the rest runs the same.
    QString file = given;
    if (file.isEmpty())
        file = QFileDialog::getOpenFileName(frame->window(), kImportCaption, startFolder(),
                                            QStringLiteral("Excel或CSV文件 (*.xlsx *.csv);;所有文件 (*)"));
    if (file.isEmpty()) return false;
    TImportTable table;
    QString error;
    bool cancelled = false;
    QProgressDialog progress(QStringLiteral("正在读取%1…").arg(QFileInfo(file).fileName()),
                             QStringLiteral("取消"), 0, 100, frame->window());
    progress.setObjectName(QStringLiteral("ImportProgress"));
    progress.setWindowTitle(kImportCaption);
    progress.setWindowModality(Qt::WindowModal);
    // A file read in less than 400 ms normally shows no progress window.
    progress.setMinimumDuration(400);
    const bool read = ReadImportFile(
        file, TImportLimits(), &table, &error,
        [&progress](int percent) {
            // With a window-modal dialog setValue also processes events, so a click on 取消 is
            // noticed before wasCanceled is asked. Returning false tells the reader to stop.
            progress.setValue(percent);
            return !progress.wasCanceled();
        },
        &cancelled);
    progress.reset();
    // Tested before the error handling, so a user who cancelled gets no message.
    if (cancelled) return false;
    QVector<TImportSetting> rows;
    QHash<QString, QString> numbers;
    bookLists(frame, &numbers, nullptr);
    int skipped = 0;
    // A rough check before the rows are converted. It allows for lines up to the heading; the
    // exact limit is tested on the converted rows below.
    if (read && table.rows.size() > MaxImportRows + kHeadingSearchRows)
        error = text::ImportTooMany.arg(MaxImportRows);
    // The order matters: the table is interpreted only if it was read and not too large. In each
    // of the three cases error holds the text to show.
    if (!read || !error.isEmpty() || !ImportSettingsFromTable(table, numbers, &rows, &error, &skipped)) {
        qzMsgBox(error, kImportCaption, QZ_MB_ICONWARNING);
        return false;
    }
    table = TImportTable(); // the cells' texts are not needed while the preview is open
    // Blank and skipped rows no longer count here, so this is the exact limit on what would be
    // sent.
    if (rows.size() > MaxImportRows) {
        qzMsgBox(text::ImportTooMany.arg(MaxImportRows), kImportCaption, QZ_MB_ICONWARNING);
        return false;
    }
    // Just the file's name without its folder, cut to the permitted length, goes into the title
    // and the call.
    return runPreview(frame, rows, ImportSourceFile, QFileInfo(file).fileName().left(MaxImportNameLength),
                      skipped);
}

bool DownloadImportTemplate(TFrameTAJZ_List *frame, const QString &given)
{
    QString file = given;
    if (file.isEmpty())
        file = QFileDialog::getSaveFileName(
            frame->window(), QStringLiteral("下载导入模板"),
            QDir(startFolder()).filePath(QStringLiteral("TA结转设置导入模板.xlsx")),
            QStringLiteral("Excel文件 (*.xlsx)"));
    // An empty name means the dialog was cancelled, which needs no message.
    if (file.isEmpty()) return false;
    QString error;
    if (!WriteImportTemplate(file, &error)) {
        qzMsgBox(error, QStringLiteral("下载导入模板"), QZ_MB_ICONWARNING);
        return false;
    }
    return true;
}

bool CopySettingsToOtherBooks(TFrameTAJZ_List *frame)
{
    // The ticked rows, or the current one.
    QVector<QVariant> nodes;
    // Ticked rows take precedence over the current one, and count only while multiple selection is
    // on.
    if (frame->MultiSelect() && frame->SelectedNodes->Count() > 0)
        nodes = frame->SelectedNodes->items();
    else if (!VarIsNull(frame->GetCurrentNodeID()))
        nodes << frame->GetCurrentNodeID();
    const RecordsetPtr rs = frame->ADODataSet1 ? frame->ADODataSet1->recordset() : RecordsetPtr();
    if (nodes.isEmpty() || !rs) return false;
    QHash<QString, int> rowOf;
    // Account set, number and state together identify a row, so rows of one setting in different
    // states are kept apart. The separator keeps 1 and 23 from reading like 12 and 3.
    const auto key = [](const QVariant &book, const QVariant &bh, const QVariant &state) {
        return VarToStr(book) + u'|' + VarToStr(bh) + u'|' + VarToStr(state);
    };
    const int fBook = rs->fieldIndex(QStringLiteral("L_ZTBH")), fBh = rs->fieldIndex(QStringLiteral("L_BH")),
              fState = rs->fieldIndex(QStringLiteral("state"));
    // Indexed once, so each selected node is found without another pass over the recordset. Where
    // there is no state field, both sides use 1 and the key still matches.
    for (int r = 0; r < rs->recordCount(); ++r)
        rowOf.insert(key(rs->valueAt(r, fBook), rs->valueAt(r, fBh),
                         fState < 0 ? QVariant(1) : rs->valueAt(r, fState)),
                     r);

    QHash<QString, QString> names;
    bookLists(frame, nullptr, &names);
    QStringList sourceBooks;
    QVector<int> sourceRows;
    for (const QVariant &n : nodes) {
        const QVariantList id = n.toList();
        const auto it =
            rowOf.constFind(key(id.value(0), id.value(1), fState < 0 ? QVariant(1) : id.value(2)));
        // A ticked node that is not in the present recordset has no values to copy and is left
        // out, also from the count in the dialog.
        if (it == rowOf.cend()) continue;
        sourceRows << *it;
        const QString book = VarToStr(id.value(0));
        // Each source set once, in order of first appearance; the list decides which target is
        // left out below and forms the name of the copy.
        if (!sourceBooks.contains(book)) sourceBooks << book;
    }
    if (sourceRows.isEmpty()) return false;

    // The account sets to copy to.
    QDialog choose(frame->window());
    choose.setObjectName(QStringLiteral("TFrmTAJZ_CopyBooks"));
    choose.setWindowTitle(kCopyCaption);
    auto *layout = new QVBoxLayout(&choose);
    layout->addWidget(new QLabel(
        QStringLiteral("把所选的%1条设置复制到以下账套（勾选）：").arg(sourceRows.size()), &choose));
    auto *list = new QListWidget(&choose);
    list->setObjectName(QStringLiteral("lstBooks"));
    TColumnEh *c = frame->FindColumn(QStringLiteral("L_ZTBH"), false);
    const QStringList keys = c ? c->KeyList() : QStringList();
    for (const QString &k : keys) {
        // Left out only when all rows come from this one set. With rows from sets 1 and 2 both
        // stay on offer, as rows of one may be meant for the other.
        if (sourceBooks.size() == 1 && sourceBooks.first() == k) continue; // the set they come from
        auto *item = new QListWidgetItem(k + u' ' + names.value(k), list);
        // The number is kept as data, because the shown text also contains the name and would have
        // to be taken apart.
        item->setData(Qt::UserRole, k);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(&choose);
    QPushButton *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BBtnOK"));
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("BBtnCancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &choose, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &choose, &QDialog::reject);
    layout->addWidget(buttons);
    if (choose.exec() != QDialog::Accepted) return false;
    QStringList targets;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            targets << list->item(i)->data(Qt::UserRole).toString();
    if (targets.isEmpty()) return false;
    // The size is known before any row is built: 30 settings to 40 sets make 1200 rows. The
    // product is formed in qsizetype, so it does not overflow an int where that type is wider.
    if (qsizetype(targets.size()) * sourceRows.size() > MaxImportRows) {
        qzMsgBox(text::ImportTooMany.arg(MaxImportRows), kCopyCaption, QZ_MB_ICONWARNING);
        return false;
    }

    const auto value = [&rs](int row, const char *name) {
        return VarToStr(rs->valueAt(row, rs->fieldIndex(QString::fromLatin1(name))));
    };
    QVector<TImportSetting> rows;
    for (const QString &target : targets)
        for (int r : sourceRows) {
            TImportSetting s;
            s.line = int(rows.size()) + 1;
            s.book = target;
            s.jjdm = value(r, "vc_jjdm");
            s.jgid = value(r, "VC_JGID");
            s.ywlx = value(r, "L_YWLX");
            s.dyjj = value(r, "VC_DYJJ");
            s.jzts = value(r, "L_JZTS");
            s.jzrqlx = value(r, "vc_jzrqlx");
            rows << s;
        }
    QStringList from;
    for (const QString &b : sourceBooks)
        from << (names.value(b).isEmpty() ? b : names.value(b));
    QString name = QStringLiteral("自") + from.join(QStringLiteral("、"));
    // Cut one character shorter, so that the ellipsis still fits within the limit.
    if (name.size() > MaxImportNameLength) name = name.left(MaxImportNameLength - 1) + QStringLiteral("…");
    return runPreview(frame, rows, ImportSourceCopy, name);
}
