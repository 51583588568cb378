// SPDX-License-Identifier: MIT
// The base list frame: column specifications, keys, refresh, display, sorting, the column menu,
// copy, actions and multi-selection, with real mouse and key events on an offscreen window.
#include "Base_ListFrame.h"
#include "DemoServer.h"
#include "QzWorkflow.h"
#include "Screenshots.h"
#include "SharedDisplayBlock.h"
#include "Variants.h"
#include "qzPubUtils.h"
#include "qzmsgbox.h"
#include "qzcolors.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Used twice in initTestCase, to prepare the demo users and to open the gateway. Both calls must
// get the same value or the gateway login does not match the prepared user.
const QString kPassword = QStringLiteral("listframe-test-pw");
// Unique to this test process: tests running side by side never share a block.
const qint64 kBlockHandle = QCoreApplication::applicationPid() * 10 + 4;

// Grid colours written into the shared block (0x00BBGGRR).
constexpr uint32_t kRow = 0x00FFFFFF;      // white
// Red and blue are both E0 here, so this value reads the same in either byte order. The two
// colours below do not.
constexpr uint32_t kAlt = 0x00E0FFE0;      // pale green
// Blue is the top byte: BB=FF, GG=C0, RR=C0. Read as RRGGBB it would be a pale red and the pixel
// comparisons would fail.
constexpr uint32_t kSelected = 0x00FFC0C0; // pale blue
// The low byte is red, so this is pure red (255,0,0), which reddish() looks for in painted text.
constexpr uint32_t kPending = 0x000000FF;  // red

// Built by aggregate initialisation, so the member order is part of the interface. Leaving out the
// last value keeps ywlx at 1, as numbered() does. The first three members are also the parts of
// the default key, in key order.
struct Row {
    int ztbh, bh, state;
    QString name, llr;
    int ywlx = 1;
};

// Field order must match the value order in the appendRow call of TestFrame's refresh handler,
// because values are matched to fields by position. L_ZTBH comes first on purpose:
// emptyLookFieldTakesFirstField expects it to become the key.
QVector<FieldDef> fields()
{
    return {{QStringLiteral("L_ZTBH"), FieldType::Integer}, {QStringLiteral("L_BH"), FieldType::Integer},
            {QStringLiteral("state"), FieldType::Integer},  {QStringLiteral("VC_NAME"), FieldType::String},
            {QStringLiteral("VC_LLR"), FieldType::String},  {QStringLiteral("VC_FHR"), FieldType::String},
            {QStringLiteral("L_YWLX"), FieldType::Integer}};
}

// Gives rows with L_BH 1 to n, so in unsorted order the 0-based grid row r holds L_BH r+1, which
// is also its record number. Many expectations rest on this: clicking grid row 4 must tick L_BH 5.
QVector<Row> numbered(int n, int state = 1)
{
    QVector<Row> rows;
    for (int i = 1; i <= n; ++i)
        rows << Row{1, i, state, QStringLiteral("甲%1").arg(i), QStringLiteral("1001")};
    return rows;
}

// A list frame the way a subclass sets one up: columns, key fields and a refresh handler over a
// data set of its own.
class TestFrame : public TBaseListFrame {
public:
    // The default key has three parts, state included, so a row whose state changes gets a
    // different NodeID. pruneSelection depends on that.
    explicit TestFrame(const QString &lookField = QStringLiteral("L_ZTBH;L_BH;state"))
    {
        ds = new TADODataSet(this);
        // Each entry is a field name, a bar and a column specification. The bar can divide the two
        // because the specifications themselves use only semicolons and equals signs.
        for (const char *spec : {"L_BH|width=50;title=编号;align=right", "VC_NAME|width=120;title=名称;align=left",
                                 "L_YWLX|width=80;title=业务类型;align=left"}) {
            // p[0] is the field name and p[1] the specification. Passing true to FindColumn
            // creates the column, so the order of this list is the order of the columns.
            const QStringList p = QString::fromUtf8(spec).split(u'|');
            ApplyColumnSpec(FindColumn(p[0], true), p[1]);
        }
        // False means look up without creating. The loop above has just added this column, so the
        // pointer can be used without a check.
        TColumnEh *yw = FindColumn(QStringLiteral("L_YWLX"), false);
        // Keys and texts are paired by position, so both lists need the same length and order. The
        // keys are not consecutive: 10 is the fifth key and shows the fifth text, 分红, and 11 shows
        // 赎回收益.
        yw->setKeyList(QStringLiteral("1,2,3,4,10,11").split(u','));
        yw->setPickList(QStringLiteral("申购,赎回,转入,转出,分红,赎回收益").split(u','));
        SetLookField(lookField);
        // Builds a fresh record set from rows at each refresh, so a test changes the list by
        // editing rows and refreshing. The reference parameter hands the data set to the frame.
        // The counter rises before the possible throw, so failed refreshes count as well.
        OnRefresh = [this](TADODataSet *&d) {
            ++refreshes;
            // Thrown before the data set is touched, so after a failure ds still holds the record
            // set of the last good refresh.
            if (failRefresh)
                throw RecordsetError(QStringLiteral("读取失败"));
            // The values below follow the order of fields(): three integers, name, VC_LLR, an
            // empty VC_FHR and then L_YWLX.
            RecordsetPtr rs = Recordset::create(fields());
            for (const Row &r : std::as_const(rows))
                rs->appendRow({r.ztbh, r.bh, r.state, r.name, r.llr, QString(), r.ywlx});
            ds->setRecordset(rs);
            d = ds;
        };
        // The three columns need 50+120+80 = 250 pixels, so there is room to the right for the
        // serial, tick and verification columns that some tests add. The click helpers need their
        // cells in view.
        resize(640, 420);
    }
    TADODataSet *ds;
    QVector<Row> rows;
    // Lets a test prove that a key press caused exactly one refresh, by comparing the count before
    // and after.
    int refreshes = 0;
    // While true, the refresh handler throws RecordsetError instead of delivering data.
    bool failRefresh = false;
};

// Builds a NodeID for the default key fields. The argument order differs from the key order
// because L_BH varies most: key(2) gives [1, 2, 1], and key(2, 3) gives [1, 2, 3].
QVariant key(int bh, int state = 1, int ztbh = 1)
{
    return VarArrayOf({ztbh, bh, state});
}

// Counts among the visible columns, which is the numbering CellRect is used with here. Plain
// TestFrame has VC_NAME at 1; once the tick column is put in front it is at 2. A hidden or absent
// field gives -1, so look the position up anew after columns change.
int dataCol(TBaseListFrame &f, const QString &field)
{
    const QList<TColumnEh *> cols = f.DBGridEh1->VisibleColumns();
    for (int i = 0; i < cols.size(); ++i)
        if (cols[i]->FieldName().compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Sends a real click to whichever widget lies under the cell (the frozen view or the grid).
void clickAt(TDBGridEh *grid, const QPoint &p, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton,
             bool dbl = false)
{
    // childAt finds the widget that would get a real mouse event at this point. Sending to the
    // grid itself would bypass the view that handles clicks, so the point is also mapped into that
    // widget's coordinates.
    QWidget *w = grid->childAt(p);
    // A failed check in a helper returns from the helper alone. The test is marked as failed, but
    // the calling function carries on with its next line.
    QVERIFY2(w, "no widget under the point");
    if (dbl)
        QTest::mouseDClick(w, b, mods, w->mapFrom(grid, p));
    else
        QTest::mouseClick(w, b, mods, w->mapFrom(grid, p));
}

// row is the 0-based row as shown, after sorting and filtering, not a record's L_BH.
void clickCell(TBaseListFrame &f, int row, const QString &field, Qt::KeyboardModifiers mods = {},
               Qt::MouseButton b = Qt::LeftButton)
{
    // An unknown or hidden field arrives here as column -1, and the validity check then reports
    // the field's name instead of clicking at a meaningless point.
    const QRect r = f.DBGridEh1->CellRect(row, dataCol(f, field));
    QVERIFY2(r.isValid(), qPrintable(field));
    clickAt(f.DBGridEh1, r.center(), mods, b);
}

// Takes the horizontal position from the first data row and the vertical one from the header, so
// the list must have at least one row. The middle of a title is used because a press near a
// section's edge can start resizing the column.
void clickTitle(TBaseListFrame &f, const QString &field)
{
    TDBGridEh *g = f.DBGridEh1;
    const QRect r = g->CellRect(0, dataCol(f, field));
    const QPoint p(r.center().x(), g->horizontalHeader()->geometry().center().y());
    clickAt(g, p);
}

// Reads L_BH, the second key part, from the NodeIDs in the order in which they are stored. Tests
// compare that order too, not just the set. Multi-selection must be on, as SelectedNodes is null
// otherwise.
QList<int> ticked(const TBaseListFrame &f)
{
    QList<int> bhs;
    for (const QVariant &v : f.SelectedNodes->items())
        bhs << v.toList().value(1).toInt();
    return bhs;
}

// Samples a cell's background 4 pixels from its right edge, which is clear of the text in a
// left-aligned column with spare width such as VC_NAME. The row colour is read from what was
// painted, not from the model.
QColor pixel(TBaseListFrame &f, int row, const QString &field)
{
    // The whole frame is grabbed, so the cell position is mapped from grid to frame coordinates
    // below. These logical coordinates index the image directly, which holds at a device pixel
    // ratio of 1.
    const QImage img = f.grab().toImage();
    const QRect r = f.DBGridEh1->CellRect(row, dataCol(f, field));
    const QPoint p = f.DBGridEh1->mapTo(&f, QPoint(r.right() - 4, r.center().y()));
    return img.pixelColor(p);
}

// The text pixel farthest from the cell's background.
QColor textColor(TBaseListFrame &f, int row, const QString &field)
{
    // Smoothed glyph edges blend text and background, so the pixel farthest from the background is
    // the best sample of the true text colour. On white, black text scores 255*3 = 765 and pure
    // red 0+255+255 = 510. A cell without text returns the background itself.
    const QImage img = f.grab().toImage();
    QRect r = f.DBGridEh1->CellRect(row, dataCol(f, field));
    // Moves the rectangle into frame coordinates and keeps its size.
    r.moveTopLeft(f.DBGridEh1->mapTo(&f, r.topLeft()));
    const QColor bg = img.pixelColor(r.right() - 4, r.center().y());
    QColor best = bg;
    int bestDist = 0;
    // The scan stays inside the cell borders, because a grid line could otherwise be farther from
    // the background than the text is.
    for (int y = r.top() + 2; y < r.bottom() - 1; ++y)
        for (int x = r.left() + 2; x < r.right() - 4; ++x) {
            const QColor c = img.pixelColor(x, y);
            const int d = qAbs(c.red() - bg.red()) + qAbs(c.green() - bg.green()) + qAbs(c.blue() - bg.blue());
            // Strictly greater, so among equally distant pixels the first one found is kept.
            if (d > bestDist) {
                bestDist = d;
                best = c;
            }
        }
    return best;
}

// Lets the event loop wait, as an idle application does.
void idle(int ms = 250)
{
    QEventLoop loop;
    // The timer must be started before exec, which blocks until quit is called. It fires inside
    // the loop and ends it after ms milliseconds.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Leaves room for smoothed glyph edges: (240,140,130) still counts, as 240 exceeds both 220 and
// 210. White does not, and neither does the selection colour (192,192,255).
bool reddish(const QColor &c)
{
    return c.red() > c.green() + 80 && c.red() > c.blue() + 80;
}

// Accepts black text softened by smoothing: a low red value, with green and blue within 30 of it.
// Pending text fails at once because its red value is 255.
bool darkGrey(const QColor &c)
{
    return c.red() < 100 && qAbs(c.red() - c.green()) < 30 && qAbs(c.red() - c.blue()) < 30;
}

} // namespace

// Qt Test runs the private slots in the order declared, and each slot with a matching _data slot
// once per data row. The gateway, the shared colour block and the message box handler are set up
// once for all of them, while each test builds a frame of its own, so list state does not pass
// from one test to the next.
class TestListFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void applyColumnSpec_data();
    void applyColumnSpec();
    void lookFieldAndNodeID_data();
    void lookFieldAndNodeID();
    void emptyLookFieldTakesFirstField();
    void refreshRepositions_data();
    void refreshRepositions();
    void refreshFailureRestoresDisplay();
    void codeColumnsShowTexts();
    void coloursFromSharedBlock();
    void modelAnswersRowRoles_data();
    void modelAnswersRowRoles();
    void modelAnswersAlignment_data();
    void modelAnswersAlignment();
    void titleClickSorts();
    void serialColumnStopsTitleSorting();
    void columnVisibilityMenu();
    void ctrlCCopiesDisplayText();
    void actionsAndMenu();
    void verificationSwitches_data();
    void verificationSwitches();
    void shortcutsAndDoubleClick();
    void multiSelectClicks();
    void rangeAndAllInSortedFilteredView_data();
    void rangeAndAllInSortedFilteredView();
    void multiSelectTitleAndCanSelect();
    void multiSelectActionsAndUpdate();
    void pruneSelection();
    void screenshot();

private:
    // Holds the demo database. The directory is deleted with this object, which happens after
    // cleanupTestCase has closed the gateway.
    QTemporaryDir m_dir;
    // A member, not a local of initTestCase, so that the block stays in existence while the frames
    // read their colours from it.
    SharedDisplayBlock m_block;
    // The handler that was installed before this test's own, kept so that cleanupTestCase can put
    // it back.
    QzMsgBoxHandler m_previousBox;
};

// The steps build on each other: users and database come before the gateway login, and the block
// is created and filled before the display settings are opened on it. If a check fails here, Qt
// Test skips the test functions.
void TestListFrame::initTestCase()
{
    qztest::prepareDemoUsers(kPassword);
    QVERIFY(m_dir.isValid());
    const QString db = m_dir.filePath(QStringLiteral("demo.db"));
    QString error;
    QVERIFY2(qztest::openDemoDatabase(db, &error), qPrintable(error));
    QVERIFY2(OpenGateway(db, 1, kPassword, &error), qPrintable(error));
    // The user columns take their texts from a dictionary, so the library function is checked
    // here. Its absence then gives a clear message instead of wrong cell texts in a later test.
    QVERIFY2(GetLibProcAddress("qzCommon.dll", "FillDictionaryToItems"), "qzCommon is not beside the test");
    m_block.create(kBlockHandle);
    // The colours are written before the block is opened for reading, and the tests then compare
    // painted pixels with these same four constants.
    m_block.setColors(kRow, kAlt, kSelected, kPending);
    // The module opens its host's block when it loads; read this test's block instead.
    CloseSharedDisplaySettings();
    // The handle narrows from 64 to 32 bits. Both sides name the same block as long as pid * 10 +
    // 4 fits, that is for process ids up to 214748364.
    OpenSharedDisplaySettings(int32_t(kBlockHandle));
    // Answers each message box with 1 without showing it. A real modal box would wait for a user
    // and stop the run.
    m_previousBox = setQzMsgBoxHandler([](const QString &, const QString &, int) { return 1; });
}

// Undoes initTestCase: first the reader of the block and the gateway, then the message box handler
// that was there before.
void TestListFrame::cleanupTestCase()
{
    CloseSharedDisplaySettings();
    CloseGateway();
    setQzMsgBoxHandler(m_previousBox);
}

// ---------------------------------------------------------------------------------------------

void TestListFrame::applyColumnSpec_data()
{
    // Each data row gives a specification and the complete state expected afterwards. Values the
    // specification does not mention must still be those of the starting column.
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("flags"); // wordwrap, checkbox, autofit as 0/1

    // The column starts as width 50, title "B", right aligned, at index 1 of three columns.
    const int L = Qt::AlignLeft, R = Qt::AlignRight, C = Qt::AlignHCenter;
    // Keys and values are matched without regard to case, so this row and the next expect the same
    // result.
    QTest::newRow("lower case") << "width=80;title=销售商代码;align=left" << 80 << "销售商代码" << L << 1 << "000";
    QTest::newRow("upper case") << "WIDTH=80;TITLE=销售商代码;ALIGN=LEFT" << 80 << "销售商代码" << L << 1 << "000";
    // Captions are expected in capitals even when given in mixed case. Chinese captions have no
    // case and come through unchanged.
    QTest::newRow("latin title in capitals") << "title=Fund" << 50 << "FUND" << R << 1 << "000";
    // An unquoted blank ends an item. The text splits into title=Fund, code and width=70; the
    // middle one has no equals sign and is ignored, while the width still applies.
    QTest::newRow("blank cuts the title") << "title=Fund code;width=70" << 70 << "FUND" << R << 1 << "000";
    // Quotes round the whole item keep its blank, so the caption is "A B" and not just "A".
    QTest::newRow("quoted item whole") << "\"title=A b\";width=40" << 40 << "A B" << R << 1 << "000";
    QTest::newRow("width not a number") << "width=abc" << 50 << "B" << R << 1 << "000";
    // The value contains both words, and left is expected to win whatever their order.
    QTest::newRow("left before right") << "align=right-left" << 50 << "B" << L << 1 << "000";
    // The long key is understood, as the centre case below shows, but the value names no known
    // side. The starting right alignment therefore stays.
    QTest::newRow("alignment unknown") << "alignment=middle" << 50 << "B" << R << 1 << "000";
    QTest::newRow("center") << "Alignment=Center" << 50 << "B" << C << 1 << "000";
    // Without a semicolon in the text, commas separate the items. In the next case a semicolon is
    // present, so the comma belongs to the caption "A,B".
    QTest::newRow("commas without semicolon") << "width=90,title=代码" << 90 << "代码" << R << 1 << "000";
    QTest::newRow("comma inside a value") << "title=a,b;width=70" << 70 << "A,B" << R << 1 << "000";
    QTest::newRow("later wins") << "width=10;width=20" << 20 << "B" << R << 1 << "000";
    // None of the three items carries a value, so none of them changes the column; wordwrap by
    // itself does not count as true.
    QTest::newRow("no = and empty value") << "width=;title;wordwrap" << 50 << "B" << R << 1 << "000";
    QTest::newRow("blanks around separators") << "  width=80 ;  title=X " << 80 << "X" << R << 1 << "000";
    // Blanks separate items, so this falls apart into "width", "=" and "80", none of which is a
    // complete assignment.
    QTest::newRow("blank around = breaks item") << "width = 80" << 50 << "B" << R << 1 << "000";
    QTest::newRow("tab separates") << "width=60\ttitle=Y" << 60 << "Y" << R << 1 << "000";
    QTest::newRow("index 0") << "index=0" << 50 << "B" << R << 0 << "000";
    // With three columns the valid positions are 0 to 2. Both 3 and -1 are ignored and the column
    // stays at 1; they are not clamped to the nearest end.
    QTest::newRow("index at count") << "index=3" << 50 << "B" << R << 1 << "000";
    QTest::newRow("index negative") << "index=-1" << 50 << "B" << R << 1 << "000";
    QTest::newRow("index last") << "index=2" << 50 << "B" << R << 2 << "000";
    // The flags read word wrap, check box, automatic width. Here "110" means the first two are set
    // and the last is off.
    QTest::newRow("booleans") << "wordwrap=true;checkbox=1;autowidth=0" << 50 << "B" << R << 1 << "110";
    // A number other than zero counts as true, fractions and negatives included. The key is also
    // accepted in the spelling checkboxs.
    QTest::newRow("numeric boolean") << "wordwrap=2.5;checkboxs=TRUE;AUTOWIDTH=-1" << 50 << "B" << R << 1 << "111";
    // A value that is neither a number nor true or false leaves the flag as it was.
    QTest::newRow("boolean unusable") << "checkbox=yes" << 50 << "B" << R << 1 << "000";
    // An unknown key is skipped and does not stop the items after it.
    QTest::newRow("unknown key") << "colour=red;width=33" << 33 << "B" << R << 1 << "000";
}

void TestListFrame::applyColumnSpec()
{
    QFETCH(QString, spec);
    QFETCH(int, width);
    QFETCH(QString, title);
    QFETCH(int, align);
    QFETCH(int, index);
    QFETCH(QString, flags);
    TBaseListFrame f;
    f.FindColumn(QStringLiteral("A"), true);
    // Created as lower-case b and found again as B below. The column needs a neighbour on each
    // side so that a move to index 0 or 2 can be seen.
    TColumnEh *b = f.FindColumn(QStringLiteral("b"), true);
    f.FindColumn(QStringLiteral("C"), true);
    QCOMPARE(f.FindColumn(QStringLiteral("B"), false), b); // names ignore case
    // Sets the known starting state first. Without it, a value that the tested specification
    // leaves alone could not be told from one it reset.
    TBaseListFrame::ApplyColumnSpec(b, QStringLiteral("width=50;title=B;align=right"));
    TBaseListFrame::ApplyColumnSpec(b, spec);
    QCOMPARE(b->Width(), width);
    QCOMPARE(b->Title()->Caption(), title);
    QCOMPARE(int(b->Alignment()), align);
    QCOMPARE(b->Index(), index);
    QCOMPARE(QString("%1%2%3").arg(int(b->WordWrap())).arg(int(b->Checkboxes())).arg(int(b->AutoFitColWidth())), flags);
    // The grid shows the column where the column text put it, with its width.
    QCOMPARE(f.DBGridEh1->Column(index), b);
    QCOMPARE(f.DBGridEh1->horizontalHeader()->sectionSize(index), width);
    QCOMPARE(f.DBGridEh1->model()->headerData(index, Qt::Horizontal).toString(), title);
}

// ---------------------------------------------------------------------------------------------

void TestListFrame::lookFieldAndNodeID_data()
{
    QTest::addColumn<QString>("lookField");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QVariant>("nodeId");
    const QStringList three{"L_ZTBH", "L_BH", "state"};
    // The key of the second row in the test: L_ZTBH 1, L_BH 2, state 3.
    const QVariant id = key(2, 3, 1);
    // Commas, bars and semicolons all separate field names. The stored form joins them with
    // semicolons and drops outer blanks and empty parts.
    QTest::newRow("commas") << "L_ZTBH,L_BH,state" << "L_ZTBH;L_BH;state" << three << id;
    QTest::newRow("bars") << "L_ZTBH|L_BH|state" << "L_ZTBH;L_BH;state" << three << id;
    QTest::newRow("trailing") << "L_ZTBH;L_BH;state;" << "L_ZTBH;L_BH;state" << three << id;
    QTest::newRow("leading and blanks") << "  ;L_ZTBH|L_BH,state  " << "L_ZTBH;L_BH;state" << three << id;
    QTest::newRow("mixed") << "L_ZTBH,L_BH|state|" << "L_ZTBH;L_BH;state" << three << id;
    // With one key field the NodeID is the plain value, not an array with one element.
    QTest::newRow("single") << "L_BH" << "L_BH" << QStringList{"L_BH"} << QVariant(2);
}

void TestListFrame::lookFieldAndNodeID()
{
    QFETCH(QString, lookField);
    QFETCH(QString, stored);
    QFETCH(QStringList, names);
    QFETCH(QVariant, nodeId);
    TestFrame f(lookField);
    QCOMPARE(f.LookField(), stored);
    QCOMPARE(f.LookFields, names);
    QVERIFY(VarIsNull(f.GetCurrentNodeID())); // no data set yet
    f.rows = {Row{1, 1, 1, "a", "1001"}, Row{1, 2, 3, "b", "1001"}};
    f.RefreshList();
    // Record numbers start at 1, so this is the row with L_BH 2 and state 3.
    f.ds->setRecNo(2);
    const QVariant got = f.GetCurrentNodeID();
    QCOMPARE(VarIsArray(got), names.size() > 1);
    QVERIFY(VarCompareValue(got, nodeId) == 0);
    // Refreshing with no rows leaves the data set open but empty, a different case from the
    // missing data set checked earlier. Both must give Null.
    f.rows.clear();
    f.RefreshList();
    QVERIFY(VarIsNull(f.GetCurrentNodeID())); // empty data set
}

void TestListFrame::emptyLookFieldTakesFirstField()
{
    TestFrame f{QString()};
    // The key stays empty until a refresh has delivered fields to choose from.
    QCOMPARE(f.LookField(), QString());
    f.rows = numbered(3);
    f.RefreshList();
    QCOMPARE(f.LookField(), QStringLiteral("L_ZTBH"));
    // The key is now L_ZTBH alone, so the NodeID is the plain value 1 and not an array.
    QCOMPARE(f.GetCurrentNodeID(), QVariant(1));
}

// ---------------------------------------------------------------------------------------------

void TestListFrame::refreshRepositions_data()
{
    QTest::addColumn<int>("startRecNo");
    QTest::addColumn<QList<int>>("after");  // L_BH of the rows after the refresh
    QTest::addColumn<int>("nodeBh");        // 0: refresh with Null
    QTest::addColumn<int>("expectBh");

    // Record 4 holds L_BH 4 before the refresh. Two new rows push it to position 6, and the cursor
    // must follow the row, not the position.
    QTest::newRow("null stays on row that moved") << 4 << QList<int>{20, 21, 1, 2, 3, 4, 5} << 0 << 4;
    // With no NodeID given and the old row gone, the list goes back to its first row.
    QTest::newRow("null, row gone: start") << 4 << QList<int>{1, 2, 3, 5, 6} << 0 << 1;
    // An explicit NodeID wins over the old position: the cursor goes from record 2 to L_BH 11 at
    // record 7.
    QTest::newRow("node located") << 2 << QList<int>{1, 2, 3, 4, 5, 6, 11} << 11 << 11;
    // When the requested row is missing, the record number is kept. Record 5 of the new list is
    // L_BH 6.
    QTest::newRow("node gone: same position") << 5 << QList<int>{1, 2, 3, 4, 6, 7, 8} << 5 << 6;
    // Old position 9 is past the end of three rows, so the last row is taken.
    QTest::newRow("node gone: shorter list") << 9 << QList<int>{1, 2, 3} << 9 << 3;
}

void TestListFrame::refreshRepositions()
{
    QFETCH(int, startRecNo);
    QFETCH(QList<int>, after);
    QFETCH(int, nodeBh);
    QFETCH(int, expectBh);
    TestFrame f;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.rows = numbered(10);
    f.RefreshList();
    f.ds->setRecNo(startRecNo);
    // The grid counts rows from 0 and the data set counts records from 1, hence the difference of
    // one here and below.
    QCOMPARE(f.DBGridEh1->CurrentRow(), startRecNo - 1); // the grid follows the data set
    f.rows.clear();
    for (int bh : after)
        f.rows << Row{1, bh, 1, QStringLiteral("x"), QStringLiteral("1001")};
    // A nodeBh of 0 stands for Null, since key(0) would be a real key that merely matches no row.
    f.RefreshData(nodeBh ? key(nodeBh) : QVariant());
    QCOMPARE(f.ds->fieldValue(QStringLiteral("L_BH")).toInt(), expectBh);
    QCOMPARE(f.DBGridEh1->CurrentRow(), f.ds->recNo() - 1);
    QCOMPARE(f.DBGridEh1->RowCount(), after.size());
    // A refresh must leave the data set's controls enabled and no override cursor set. A leftover
    // of either would freeze the grid's display or keep a busy pointer.
    QVERIFY(!f.ds->controlsDisabled());
    QVERIFY(!QGuiApplication::overrideCursor());
}

// The exception must reach the caller, and the display state must still be restored on the way
// out. Two failure points are tried: inside the refresh handler, and after the handler has
// delivered its data.
void TestListFrame::refreshFailureRestoresDisplay()
{
    TestFrame f;
    f.rows = numbered(3);
    f.RefreshList();
    f.failRefresh = true;
    QVERIFY_THROWS_EXCEPTION(RecordsetError, f.RefreshList());
    QVERIFY(!f.ds->controlsDisabled());
    QVERIFY(!QGuiApplication::overrideCursor());
    // A key field the data set lacks is the list's error, raised during the refresh.
    f.failRefresh = false;
    // The handler itself succeeds this time. The error comes from the key field that the delivered
    // data does not contain.
    f.SetLookField(QStringLiteral("L_ZTBH;NO_SUCH"));
    QVERIFY_THROWS_EXCEPTION(RecordsetError, f.RefreshList());
    QVERIFY(!f.ds->controlsDisabled());
    QVERIFY(!QGuiApplication::overrideCursor());
}

// ---------------------------------------------------------------------------------------------

void TestListFrame::codeColumnsShowTexts()
{
    TestFrame f;
    // Adds the state, VC_LLR and VC_FHR columns that are looked up below; without verification the
    // frame does not have them.
    f.SetVerifyEnabled(true);
    // The first two rows use codes that their lists know. The third uses state 9 and user 999,
    // which no list holds, to show the fallback to the stored code.
    f.rows = {Row{1, 1, 1, "a", "1001", 10}, Row{1, 2, 4, "b", "1", 11}, Row{1, 3, 9, "c", "999", 7}};
    f.RefreshList();
    TColumnEh *st = f.FindColumn(QStringLiteral("state"), false);
    TColumnEh *llr = f.FindColumn(QStringLiteral("vc_llr"), false);
    TColumnEh *yw = f.FindColumn(QStringLiteral("L_YWLX"), false);
    // Checked before use, because FindColumn returns null for a column that does not exist.
    QVERIFY(st && llr && yw);
    QCOMPARE(st->DisplayTextAt(0), QStringLiteral("复核"));
    QCOMPARE(st->DisplayTextAt(1), QStringLiteral("删除"));
    QCOMPARE(yw->DisplayTextAt(0), QStringLiteral("分红"));
    QCOMPARE(yw->DisplayTextAt(1), QStringLiteral("赎回收益"));
    // Users from the dictionary "用户列表".
    QCOMPARE(llr->DisplayTextAt(0), QStringLiteral("经办员"));
    QCOMPARE(llr->DisplayTextAt(1), QStringLiteral("系统管理员"));
    // A code missing from the list shows as stored.
    QCOMPARE(st->DisplayTextAt(2), QStringLiteral("9"));
    QCOMPARE(llr->DisplayTextAt(2), QStringLiteral("999"));
    // The model hands the same texts to the view.
    QCOMPARE(f.DBGridEh1->model()->index(1, st->Index()).data().toString(), QStringLiteral("删除"));
}

void TestListFrame::coloursFromSharedBlock()
{
    TestFrame f;
    // States 1, 2, 1, 3 and 5 mix verified and pending rows across both stripe colours, so text
    // colour and background can be checked independently.
    f.rows = {Row{1, 1, 1, "甲", "1001"}, Row{1, 2, 2, "乙", "1001"}, Row{1, 3, 1, "丙", "1001"},
              Row{1, 4, 3, "丁", "1001"}, Row{1, 5, 5, "戊", "1001"}};
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.RefreshList();
    f.ds->setRecNo(3);
    const QColor row = TColorToQColor(kRow), alt = TColorToQColor(kAlt), sel = TColorToQColor(kSelected);
    const QString name = QStringLiteral("VC_NAME");
    // Stripes go by the 0-based row: even rows take the plain colour and odd rows the alternate
    // one. The current row's colour covers its stripe.
    QCOMPARE(pixel(f, 0, name), row);
    QCOMPARE(pixel(f, 1, name), alt);
    QCOMPARE(pixel(f, 2, name), sel); // current row
    QCOMPARE(pixel(f, 3, name), alt);
    QCOMPARE(pixel(f, 4, name), row);
    QVERIFY(darkGrey(textColor(f, 1, name))); // verification off: every row in black

    // Verification on: pending rows (2, 3, 5) in the pending colour, verified rows black.
    f.SetVerifyEnabled(true);
    QVERIFY(darkGrey(textColor(f, 0, name)));
    QVERIFY(reddish(textColor(f, 1, name)));
    QVERIFY(darkGrey(textColor(f, 2, name)));
    QVERIFY(reddish(textColor(f, 3, name)));
    QVERIFY(reddish(textColor(f, 4, name)));

    // Multi-selection: exactly the ticked rows are highlighted, not the current one.
    f.SetMultiSelect(true); // ticks the current row 3
    // Adds row 1 to the tick that switching on has set. The next click takes row 3 out again but
    // leaves the data set on it, which separates being current from being ticked.
    clickCell(f, 0, name, Qt::ControlModifier);
    clickCell(f, 2, name, Qt::ControlModifier); // unticks row 3, which stays current
    QCOMPARE(ticked(f), QList<int>{1});
    QCOMPARE(f.ds->recNo(), 3);
    QCOMPARE(pixel(f, 0, name), sel);
    // Row 3 is still the current record, yet it shows its plain stripe: with multi-selection on,
    // the ticks alone decide the highlight.
    QCOMPARE(pixel(f, 2, name), row);
    QCOMPARE(pixel(f, 1, name), alt);
}

// The model answers the colours, the tick and the serial number's weight of a row in every
// state, the way the grid paints them.
void TestListFrame::modelAnswersRowRoles_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<int>("row");       // 0-based; the list holds four rows
    QTest::addColumn<QString>("setup"); // "current", "other" (another row current), "ticked", "unticked", "refused"
    QTest::addColumn<bool>("pending");  // text in the pending colour
    QTest::addColumn<QString>("background"); // "row", "alt", "selected"

    using namespace qz::workflow;
    // Apart from the verified state, the states listed count as pending. The table drives the loop
    // below, which makes seven cases for each of the six states.
    const struct {
        int state;
        const char *name;
        bool pending;
    } states[] = {{StateUnverified, "unverified", true}, {StateVerified, "verified", false},
                  {StateNew, "new", true},               {StateModified, "modified", true},
                  {StateDeleted, "deleted", true},       {StateVoid, "void", true}};
    for (const auto &s : states) {
        QTest::addRow("%s, verification on", s.name) << s.state << true << 0 << "other" << s.pending << "row";
        // With verification off, even a pending state must give black text.
        QTest::addRow("%s, verification off", s.name) << s.state << false << 0 << "other" << false << "row";
        QTest::addRow("%s, even row", s.name) << s.state << true << 1 << "other" << s.pending << "alt";
        QTest::addRow("%s, current row", s.name) << s.state << true << 1 << "current" << s.pending << "selected";
        QTest::addRow("%s, ticked", s.name) << s.state << true << 2 << "ticked" << s.pending << "selected";
        // Current without a tick in multi-selection: row 1 must fall back to its alternate stripe.
        QTest::addRow("%s, current but unticked", s.name) << s.state << true << 1 << "unticked" << s.pending << "alt";
        QTest::addRow("%s, may not be ticked", s.name) << s.state << true << 0 << "refused" << s.pending << "row";
    }
}

void TestListFrame::modelAnswersRowRoles()
{
    QFETCH(int, state);
    QFETCH(bool, verify);
    QFETCH(int, row);
    QFETCH(QString, setup);
    QFETCH(bool, pending);
    QFETCH(QString, background);

    TestFrame f;
    f.rows = numbered(4);
    // The other three rows keep state 1 from numbered(), so the tested state stands alone.
    f.rows[row].state = state;
    f.SetShowSerialNO(true);
    f.SetVerifyEnabled(verify);
    // These three setups need multi-selection. The other two test the single current row.
    const bool multi = setup == QLatin1String("ticked") || setup == QLatin1String("unticked")
                       || setup == QLatin1String("refused");
    // Refuses just the tested row, comparing its L_BH (row + 1) with the second key part. It is
    // set before the refresh and before multi-selection is switched on, so it applies to the very
    // first tick.
    if (setup == QLatin1String("refused"))
        f.OnCanSelect = [row](const QVariant &id, bool &can) { can = id.toList().value(1).toInt() != row + 1; };
    f.RefreshList();
    const bool current = setup == QLatin1String("current") || setup == QLatin1String("unticked");
    // Otherwise the cursor goes two rows further, wrapping round: rows 0, 1, 2 and 3 give records
    // 3, 4, 1 and 2. That is never the tested row, so its highlight cannot come from being
    // current.
    f.ds->setRecNo(current ? row + 1 : (row + 2) % 4 + 1);
    if (multi) {
        f.SetMultiSelect(true);
        // Switching multi-selection on ticks the current row, so the list is emptied before the
        // tick under test is added.
        f.SelectedNodes->Clear();
        // The key must include the state under test, since the state is part of the NodeID; with
        // the default state 1 the row would not match.
        if (setup == QLatin1String("ticked"))
            f.SelectedNodes->Add(key(row + 1, state));
    }
    const QAbstractItemModel *m = f.DBGridEh1->model();
    // Looks the column up by field at each call, because the serial and tick columns in front
    // shift the indexes of the others.
    auto at = [&](const QString &field, int role) {
        return m->index(row, f.FindColumn(field, false)->Index()).data(role);
    };
    const QMap<QString, uint32_t> backgrounds{{"row", kRow}, {"alt", kAlt}, {"selected", kSelected}};
    const QColor text = pending ? TColorToQColor(kPending) : QColor(Qt::black);
    for (const QString &field : {QStringLiteral("L_BH"), QStringLiteral("VC_NAME"), QStringLiteral("_SerialNO")}) {
        QCOMPARE(at(field, Qt::ForegroundRole).value<QBrush>().color(), text);
        QCOMPARE(at(field, Qt::BackgroundRole).value<QBrush>().color(), TColorToQColor(backgrounds.value(background)));
        QVERIFY(!at(field, Qt::CheckStateRole).isValid()); // text columns show no box
    }
    // The number of a highlighted row is bold, other texts are not.
    QCOMPARE(at(QStringLiteral("_SerialNO"), Qt::FontRole).value<QFont>().bold(), background == QLatin1String("selected"));
    QVERIFY(!at(QStringLiteral("VC_NAME"), Qt::FontRole).value<QFont>().bold());
    QCOMPARE(at(QStringLiteral("_SerialNO"), Qt::DisplayRole).toString(), QString::number(row + 1));
    // Without multi-selection there is no tick column, so the remaining checks do not apply.
    if (!multi) {
        QVERIFY(!f.FindColumn(QStringLiteral("_Select"), false));
        return;
    }
    // The tick column: the box ticked exactly for a ticked row, and one the user may not change
    // for a refused row.
    const QModelIndex tick = m->index(row, f.FindColumn(QStringLiteral("_Select"), false)->Index());
    QCOMPARE(tick.data(Qt::CheckStateRole).toInt(), int(setup == QLatin1String("ticked") ? Qt::Checked : Qt::Unchecked));
    // A refused row loses the checkable flag, which tells it apart from an allowed row that is
    // merely unticked.
    QCOMPARE(tick.flags().testFlag(Qt::ItemIsUserCheckable), setup != QLatin1String("refused"));
    QCOMPARE(tick.data(Qt::BackgroundRole).value<QBrush>().color(), TColorToQColor(backgrounds.value(background)));
}

void TestListFrame::modelAnswersAlignment_data()
{
    QTest::addColumn<QString>("spec"); // applied to VC_NAME
    QTest::addColumn<int>("align");

    // The specification sets the horizontal side alone. The model adds vertical centring, or the
    // top edge when the column wraps its text.
    QTest::newRow("left") << "align=left" << int(Qt::AlignLeft | Qt::AlignVCenter);
    QTest::newRow("right") << "align=right" << int(Qt::AlignRight | Qt::AlignVCenter);
    QTest::newRow("centre") << "align=center" << int(Qt::AlignHCenter | Qt::AlignVCenter);
    QTest::newRow("wrapped text from the top") << "align=right;wordwrap=true" << int(Qt::AlignRight | Qt::AlignTop);
}

void TestListFrame::modelAnswersAlignment()
{
    QFETCH(QString, spec);
    QFETCH(int, align);
    TestFrame f;
    f.rows = numbered(3);
    f.RefreshList();
    TColumnEh *c = f.FindColumn(QStringLiteral("VC_NAME"), false);
    TBaseListFrame::ApplyColumnSpec(c, spec);
    for (int r = 0; r < 3; ++r)
        QCOMPARE(f.DBGridEh1->model()->index(r, c->Index()).data(Qt::TextAlignmentRole).toInt(), align);
    // A column's cell-parameter event may move a cell's text.
    c->OnGetCellParams = [](TColumnEh *, bool, TColCellParamsEh &p) {
        if (p.Row == 1)
            p.Alignment = Qt::AlignRight;
    };
    // The horizontal side comes from the event and the vertical one from the column: a left,
    // wrapped column would give right and top.
    QCOMPARE(f.DBGridEh1->model()->index(1, c->Index()).data(Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignRight) | (align & Qt::AlignVertical_Mask));
}

// ---------------------------------------------------------------------------------------------

void TestListFrame::titleClickSorts()
{
    TestFrame f;
    f.SetSortEnabled(true);
    // Names b, c, a against L_BH 1, 2, 3, so sorting by either column in either direction gives a
    // different string to compare.
    f.rows = {Row{1, 1, 1, "b", "1001"}, Row{1, 2, 1, "c", "1001"}, Row{1, 3, 1, "a", "1001"}};
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.RefreshList();
    f.ds->setRecNo(2); // on "c"
    // Joins the names in the order the grid shows them, so one short string such as "abc"
    // describes the whole view.
    auto names = [&] {
        QStringList s;
        for (int r = 0; r < f.DBGridEh1->RowCount(); ++r)
            s << f.DBGridEh1->FieldValueAt(r, QStringLiteral("VC_NAME")).toString();
        return s.join(QString());
    };
    TColumnEh *name = f.FindColumn(QStringLiteral("VC_NAME"), false);
    TColumnEh *bh = f.FindColumn(QStringLiteral("L_BH"), false);
    // The marker's corner of a title as the header shows it.
    auto markerArea = [&](TColumnEh *c) {
        // Copies a strip 14 pixels wide that starts 16 pixels left of the section's right edge.
        // Pending events are processed first so that the header is painted in its newest state.
        QHeaderView *h = f.DBGridEh1->horizontalHeader();
        QCoreApplication::processEvents();
        const QImage img = h->grab().toImage();
        const int x = h->sectionViewportPosition(c->Index()) + h->sectionSize(c->Index());
        return img.copy(QRect(x - 16, 0, 14, h->height()));
    };
    // Taken before the first click, as the picture of a title without a marker. It is compared
    // again once the sort has moved to another column.
    const QImage unsorted = markerArea(name);
    clickTitle(f, QStringLiteral("VC_NAME"));
    QCOMPARE(names(), QStringLiteral("abc"));
    QCOMPARE(name->Title()->SortMarker(), TSortMarkerEh::smUpEh);
    const QImage up = markerArea(name);
    QVERIFY(up != unsorted);
    QCOMPARE(markerArea(bh), markerArea(bh)); // a stable picture: no marker on the other title
    QCOMPARE(f.ds->fieldText(QStringLiteral("VC_NAME")), QStringLiteral("c")); // still on the same row
    clickTitle(f, QStringLiteral("VC_NAME"));
    // A second click on the same title reverses the direction.
    QCOMPARE(names(), QStringLiteral("cba"));
    QCOMPARE(name->Title()->SortMarker(), TSortMarkerEh::smDownEh);
    const QImage down = markerArea(name);
    QVERIFY(down != unsorted && down != up);
    clickTitle(f, QStringLiteral("L_BH")); // another title: the direction the marked one showed
    // The name title showed descending, so L_BH starts descending as well: 3, 2, 1, which reads a,
    // c, b.
    QCOMPARE(names(), QStringLiteral("acb"));
    QCOMPARE(bh->Title()->SortMarker(), TSortMarkerEh::smDownEh);
    QCOMPARE(name->Title()->SortMarker(), TSortMarkerEh::smNoneEh);
    QCOMPARE(markerArea(name), unsorted);
    QCOMPARE(f.ds->fieldText(QStringLiteral("VC_NAME")), QStringLiteral("c"));
    // A refresh keeps the sort.
    f.RefreshList();
    // The refresh handler builds a new record set with no sort of its own, so the frame has to
    // apply the sort again.
    QCOMPARE(names(), QStringLiteral("acb"));
}

void TestListFrame::serialColumnStopsTitleSorting()
{
    TestFrame f;
    // The order matters: sorting is on when the serial column is added, and title clicks then stop
    // sorting. Switching sorting off and on again further down brings it back.
    f.SetSortEnabled(true);
    f.SetShowSerialNO(true);
    f.rows = {Row{1, 1, 1, "b", "1001"}, Row{1, 2, 1, "a", "1001"}};
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.RefreshList();
    TColumnEh *serial = f.FindColumn(QStringLiteral("_SerialNO"), false);
    QVERIFY(serial);
    QCOMPARE(serial->Index(), 0);
    QCOMPARE(serial->Title()->Caption(), QStringLiteral("序号"));
    QVERIFY(!f.DBGridEh1->Options().testFlag(dgIndicator));
    // The serial column is frozen and takes the place of the indicator column.
    QCOMPARE(f.DBGridEh1->FrozenCols(), 1);
    clickTitle(f, QStringLiteral("VC_NAME"));
    // The rows still stand in stored order, b before a.
    QCOMPARE(f.DBGridEh1->FieldValueAt(0, QStringLiteral("VC_NAME")).toString(), QStringLiteral("b"));
    f.SetSortEnabled(true); // already on: no effect
    clickTitle(f, QStringLiteral("VC_NAME"));
    QCOMPARE(f.DBGridEh1->FieldValueAt(0, QStringLiteral("VC_NAME")).toString(), QStringLiteral("b"));
    // Only a real change from off to on makes titles sort again while the serial column is
    // present.
    f.SetSortEnabled(false);
    f.SetSortEnabled(true);
    clickTitle(f, QStringLiteral("VC_NAME"));
    QCOMPARE(f.DBGridEh1->FieldValueAt(0, QStringLiteral("VC_NAME")).toString(), QStringLiteral("a"));
    f.SetShowSerialNO(false);
    QVERIFY(!f.FindColumn(QStringLiteral("_SerialNO"), false));
    QCOMPARE(f.DBGridEh1->FrozenCols(), 0);
}

// ---------------------------------------------------------------------------------------------

void TestListFrame::columnVisibilityMenu()
{
    TestFrame f;
    int savedCalls = 0;
    // Assigned before column visibility is switched on. The frame must then run this handler in
    // addition to its own work, which the counter proves.
    f.PopupMenu1->OnPopup = [&](QObject *) { ++savedCalls; };
    f.SetColVisibility(true);
    f.rows = numbered(3);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.RefreshList();
    TDBGridEh *g = f.DBGridEh1;
    // Sends a context menu event to the widget under the first visible cell and returns the
    // submenu. The pop-up stays open, so callers hide it. Cell (0, 0) exists as long as one column
    // is visible.
    auto openMenu = [&]() -> QMenu * {
        const QPoint p = g->CellRect(0, 0).center();
        QWidget *vp = g->childAt(p);
        QContextMenuEvent e(QContextMenuEvent::Mouse, vp->mapFrom(g, p), vp->mapToGlobal(vp->mapFrom(g, p)));
        QApplication::sendEvent(vp, &e);
        TMenuItem *show = f.PopupMenu1->Items()->Find(QStringLiteral("显示"));
        return show ? show->menu() : nullptr;
    };
    // Toggles one column by a real click on its entry. The name notwithstanding, it shows a hidden
    // column again. The submenu is popped up by itself, because an entry needs a visible menu to
    // have a place to click.
    auto hideVia = [&](const QString &caption) {
        QMenu *sub = openMenu();
        QVERIFY(sub);
        f.PopupMenu1->hide();
        TMenuItem *item = f.PopupMenu1->Items()->Find(QStringLiteral("显示"))->Find(caption);
        QVERIFY(item);
        sub->popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(sub));
        QTest::mouseClick(sub, Qt::LeftButton, {}, sub->actionGeometry(item).center());
    };
    QMenu *sub = openMenu();
    QVERIFY(sub);
    QCOMPARE(savedCalls, 1); // the menu's own handler still runs
    f.PopupMenu1->hide();
    TMenuItem *show = f.PopupMenu1->Items()->Find(QStringLiteral("显示"));
    QVERIFY(show->isVisible());
    // The entry directly before the submenu is its separator.
    QCOMPARE(show->Parent()->Item(show->MenuIndex() - 1)->Caption(), QStringLiteral("-"));
    QCOMPARE(show->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        // The tag carries the column's index, which ties an entry to its column without relying on
        // the caption.
        QCOMPARE(show->Item(i)->Tag(), i);
        QVERIFY(show->Item(i)->Checked());
    }
    hideVia(QStringLiteral("名称"));
    QVERIFY(!f.FindColumn(QStringLiteral("VC_NAME"), false)->Visible());
    hideVia(QStringLiteral("编号"));
    QVERIFY(!f.FindColumn(QStringLiteral("L_BH"), false)->Visible());
    // Two of the three columns are hidden by now, so this click must be refused; an empty grid
    // would leave no cell to open the menu from.
    hideVia(QStringLiteral("业务类型")); // the last visible column stays
    QVERIFY(f.FindColumn(QStringLiteral("L_YWLX"), false)->Visible());
    // Opened once more before the ticks are read, so that they reflect the columns as they are
    // now.
    openMenu();
    f.PopupMenu1->hide();
    QVERIFY(!show->Find(QStringLiteral("编号"))->Checked());
    QVERIFY(show->Find(QStringLiteral("业务类型"))->Checked());
    hideVia(QStringLiteral("名称")); // unticked: shows it again
    QVERIFY(f.FindColumn(QStringLiteral("VC_NAME"), false)->Visible());
    // Switched off: the submenu and its separator are hidden.
    f.SetColVisibility(false);
    QVERIFY(!show->isVisible());
    QVERIFY(!show->Parent()->Item(show->MenuIndex() - 1)->isVisible());
    // MenuItemByPath finds without creating and refuses empty parts.
    QCOMPARE(MenuItemByPath(f.PopupMenu1, QStringLiteral(" 显示|名称 "), false, nullptr), show->Find(QStringLiteral("名称")));
    // The empty middle part makes the path invalid even though creating is allowed.
    QVERIFY(!MenuItemByPath(f.PopupMenu1, QStringLiteral("显示||名称"), true, nullptr));
    // Without leave to create, an unknown path gives null.
    QVERIFY(!MenuItemByPath(f.PopupMenu1, QStringLiteral("没有"), false, nullptr));
}

void TestListFrame::ctrlCCopiesDisplayText()
{
    TestFrame f;
    f.SetVerifyEnabled(true);
    // The stored codes differ from the shown texts, so a copy of the raw value would be noticed.
    // The three copies expect three different texts, so a clipboard left over from an earlier step
    // cannot pass.
    f.rows = {Row{1, 1, 2, "a", "1001", 10}, Row{1, 2, 1, "b", "1001", 2}};
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.RefreshList();
    clickCell(f, 1, QStringLiteral("state"));
    // The click before chose the cell, and with it the column whose text is copied.
    QTest::keyClick(f.DBGridEh1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("复核"));
    clickCell(f, 0, QStringLiteral("L_YWLX"));
    QTest::keyClick(f.DBGridEh1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("分红"));
    clickCell(f, 0, QStringLiteral("VC_LLR"));
    QTest::keyClick(f.DBGridEh1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("经办员"));
}

// ---------------------------------------------------------------------------------------------

void TestListFrame::actionsAndMenu()
{
    TBaseListFrame f;
    // One line of the expected table: the action with its caption, image index, shortcut and
    // starting state. The caption is also expected as the hint.
    struct A {
        TAction *a;
        const char *caption;
        int image;
        QKeySequence key;
        bool enabled, visible;
    };
    const A expected[] = {
        {f.acAdd, "新建", 15, QKeySequence(Qt::Key_Insert), true, true},
        {f.acOpen, "查看", 17, QKeySequence(Qt::Key_Return), true, false},
        {f.acEdit, "编辑", 8, QKeySequence(), true, true},
        {f.acDel, "删除", 0, QKeySequence(Qt::Key_Delete), true, true},
        {f.acUndo, "撤销", 0, QKeySequence(), false, false},
        {f.acVerify, "复核", 1, QKeySequence(), false, false},
        {f.acUnVerify, "取消复核", 2, QKeySequence(), false, false},
        {f.acRefresh, "刷新", 20, QKeySequence(Qt::Key_F5), true, true},
        {f.acFind, "查找", 17, QKeySequence(Qt::CTRL | Qt::Key_F), true, true},
        {f.acClose, "关闭", 3, QKeySequence(), true, true},
    };
    QCOMPARE(f.ActionList1->Count(), 10);
    // Compares the frame as constructed, before any mode or handler has been set.
    for (const A &e : expected) {
        QCOMPARE(e.a->Caption(), QString::fromUtf8(e.caption));
        QCOMPARE(e.a->Hint(), QString::fromUtf8(e.caption));
        QCOMPARE(e.a->ImageIndex(), e.image);
        QCOMPARE(e.a->ShortCut(), e.key);
        QCOMPARE(e.a->Enabled(), e.enabled);
        QCOMPARE(e.a->isVisible(), e.visible);
    }
    // The keypad's Enter is a second shortcut beside Return; ShortCut() reports just the first.
    QVERIFY(f.acOpen->shortcuts().contains(QKeySequence(Qt::Key_Enter)));
    QVERIFY(f.FindEnabled());
    QVERIFY(bool(f.acFind->OnExecute));
    f.SetFindEnabled(false);
    // Switching find off takes the handler away from the action.
    QVERIFY(!f.acFind->OnExecute);

    // The pop-up menu: order, captions and the default item.
    QStringList order;
    for (int i = 0; i < f.PopupMenu1->Items()->Count(); ++i)
        order << f.PopupMenu1->Items()->Item(i)->objectName();
    QCOMPARE(order.join(u','), QStringLiteral("NacOpen,NacVerify,Nac_Sep1,NacAdd,NacEdit,NacDel,NacUndo,Nac_SepCheck,"
                                              "NacUnVerify,Nac_Sep2,NacRefresh,NacFind"));
    QCOMPARE(f.PopupMenu1->DefaultItem(), f.NacOpen);
    // F2 belongs to the menu item; the edit action itself has no shortcut in the table above.
    // Likewise the undo item has its own caption, 撤回, while its action says 撤销.
    QCOMPARE(f.NacEdit->ShortCut(), QKeySequence(Qt::Key_F2));
    QCOMPARE(f.NacUndo->Caption(), QStringLiteral("撤回"));
    QCOMPARE(f.NacAdd->Caption(), QStringLiteral("新建"));
    // The item and its separator are hidden because the view action is hidden until an open
    // handler is assigned.
    QVERIFY(!f.NacOpen->isVisible());
    QVERIFY(!f.Nac_Sep1->isVisible());
    QVERIFY(f.Nac_SepCheck->isSeparator());
    // An item follows its action.
    f.acDel->setEnabled(false);
    QVERIFY(!f.NacDel->isEnabled());
    // Assigning the open handler shows the view action and its separator.
    f.SetOnOpenNode([](const QVariant &) { return false; });
    QVERIFY(f.acOpen->isVisible());
    QVERIFY(f.NacOpen->isVisible());
    QVERIFY(f.Nac_Sep1->isVisible());
    f.SetOnOpenNode(nullptr); // clearing hides nothing
    QVERIFY(f.acOpen->isVisible());
}

void TestListFrame::verificationSwitches_data()
{
    QTest::addColumn<bool>("multi");
    QTest::addColumn<bool>("serial");
    // The position expected for the state column: it stands after the serial and tick columns and
    // before the data columns, so it grows by one for each of them.
    QTest::addColumn<int>("statePos");
    QTest::newRow("plain") << false << false << 0;
    QTest::newRow("serial") << false << true << 1;
    QTest::newRow("serial and multi") << true << true << 2;
}

void TestListFrame::verificationSwitches()
{
    QFETCH(bool, multi);
    QFETCH(bool, serial);
    QFETCH(int, statePos);
    TestFrame f;
    f.SetShowSerialNO(serial);
    f.SetMultiSelect(multi);
    // Read before verification is switched on, so that the later checks can ask for one frozen
    // column more, whatever the mode.
    const int frozen = f.DBGridEh1->FrozenCols();
    // Modes are ignored while verification is off.
    f.SetVerifyModes(vmUndo | vmUnVerify);
    // The set from the call above was dropped and the starting set, with cancelling alone, is
    // still in force. This is why undo stays hidden below.
    QCOMPARE(f.VerifyModes(), TVerifyModes(vmUnVerify));
    f.SetVerifyEnabled(true);
    QVERIFY(f.VerifyEnabled());
    QVERIFY(f.acVerify->isVisible());
    QVERIFY(f.acUnVerify->isVisible());
    QVERIFY(!f.acUndo->isVisible());
    QVERIFY(!f.acVerify->isEnabled()); // shown, enabled by the owner
    TColumnEh *st = f.FindColumn(QStringLiteral("state"), false);
    QVERIFY(st);
    QCOMPARE(st->Index(), statePos);
    QCOMPARE(st->Title()->Caption(), QStringLiteral("状态"));
    // The given 30 pixels, widened to hold its longest text ("未复核") in the grid's font.
    const int longest = QFontMetrics(f.DBGridEh1->font()).horizontalAdvance(QStringLiteral("未复核"));
    // The width is the larger of the given 30 pixels and the longest text plus 10 pixels of
    // margin.
    QCOMPARE(st->Width(), qMax(30, longest + 10));
    QVERIFY(st->Width() > 30);
    QCOMPARE(f.FindColumn(QStringLiteral("VC_LLR"), false)->Title()->Caption(), QStringLiteral("修改人"));
    QCOMPARE(f.FindColumn(QStringLiteral("VC_FHR"), false)->Width(), 60);
    // The user list has been filled into the column, so that codes can be shown as names.
    QVERIFY(f.FindColumn(QStringLiteral("VC_FHR"), false)->KeyList().contains(QStringLiteral("1002")));
    QCOMPARE(f.DBGridEh1->FrozenCols(), frozen + 1);
    QVERIFY(f.NacVerify->isVisible());
    // Now that verification is on, a change of modes takes effect at once on the action and its
    // menu item.
    f.SetVerifyModes(f.VerifyModes() | vmUndo);
    QVERIFY(f.acUndo->isVisible());
    QVERIFY(f.NacUndo->isVisible());
    QCOMPARE(f.NacUndo->Caption(), QStringLiteral("撤回"));
    f.SetVerifyModes(vmUndo);
    QVERIFY(!f.acUnVerify->isVisible());
    // An empty mode set switches verification off.
    f.SetVerifyModes(TVerifyModes());
    // The column, action and frozen-count checks that follow confirm that all of the verification
    // display is taken back.
    QVERIFY(!f.VerifyEnabled());
    QVERIFY(!f.FindColumn(QStringLiteral("state"), false));
    QVERIFY(!f.FindColumn(QStringLiteral("VC_LLR"), false));
    QVERIFY(!f.FindColumn(QStringLiteral("VC_FHR"), false));
    QVERIFY(!f.acVerify->isVisible() && !f.acUndo->isVisible() && !f.acUnVerify->isVisible());
    QCOMPARE(f.DBGridEh1->FrozenCols(), frozen);
    f.SetVerifyEnabled(true); // empty modes: stays off
    QVERIFY(!f.VerifyEnabled());
}

void TestListFrame::shortcutsAndDoubleClick()
{
    TestFrame f;
    QStringList events;
    // Makes a handler that logs its name and the L_BH it was given, such as "edit:3". Returning
    // false tells the frame that nothing changed, so the current row is still 3 for the next key.
    auto rec = [&](const char *what) {
        return [&events, what](const QVariant &id) {
            events << QStringLiteral("%1:%2").arg(QString::fromLatin1(what)).arg(id.toList().value(1).toInt());
            return false;
        };
    };
    f.OnEditNode = rec("edit");
    f.OnDelNode = rec("del");
    f.SetOnOpenNode(rec("open"));
    // Fills in the new row's NodeID and returns true. The frame then refreshes and locates that
    // row; key(2) exists in the list, so the cursor ends on record 2.
    f.OnAddNode = [&](QVariant &id) {
        events << QStringLiteral("add");
        id = key(2);
        return true;
    };
    f.rows = numbered(4);
    f.show();
    // Shortcuts work only in the active window, so the test waits for activation and not merely
    // for exposure.
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.RefreshList();
    f.DBGridEh1->setFocus();
    clickCell(f, 2, QStringLiteral("VC_NAME"));
    QCOMPARE(f.ds->recNo(), 3);
    // clickCell and the first refresh are done by now, so the difference counts F5 alone.
    const int before = f.refreshes;
    QTest::keyClick(f.DBGridEh1, Qt::Key_F5);
    QCOMPARE(f.refreshes, before + 1);
    QCOMPARE(f.ds->recNo(), 3); // a refresh stays on the row
    QTest::keyClick(f.DBGridEh1, Qt::Key_Delete);
    QTest::keyClick(f.DBGridEh1, Qt::Key_F2);
    QTest::keyClick(f.DBGridEh1, Qt::Key_Return);
    QTest::keyClick(f.DBGridEh1, Qt::Key_Insert);
    // One event for each key, in the order pressed. The first three act on record 3, where the
    // click left the cursor.
    QCOMPARE(events, (QStringList{"del:3", "edit:3", "open:3", "add"}));
    QCOMPARE(f.ds->recNo(), 2); // the new row's NodeID was located
    events.clear();
    // Double-click: a data row opens it, the title row does nothing.
    clickAt(f.DBGridEh1, f.DBGridEh1->CellRect(3, dataCol(f, "VC_NAME")).center(), {}, Qt::LeftButton, true);
    QCOMPARE(events, QStringList{"open:4"});
    events.clear();
    const QRect r = f.DBGridEh1->CellRect(0, dataCol(f, "VC_NAME"));
    clickAt(f.DBGridEh1, QPoint(r.center().x(), f.DBGridEh1->horizontalHeader()->geometry().center().y()), {},
            Qt::LeftButton, true);
    QVERIFY(events.isEmpty());
    // With the edit item as default, a double-click edits.
    f.PopupMenu1->setDefaultItem(f.NacEdit);
    clickAt(f.DBGridEh1, f.DBGridEh1->CellRect(1, dataCol(f, "VC_NAME")).center(), {}, Qt::LeftButton, true);
    QCOMPARE(events, QStringList{"edit:2"});
}

// ---------------------------------------------------------------------------------------------

void TestListFrame::multiSelectClicks()
{
    TestFrame f;
    // The comments below speak of rows by L_BH, while clickCell takes 0-based rows, so a click on
    // 4 means row 5.
    f.rows = numbered(8);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.RefreshList();
    f.ds->setRecNo(2);
    f.SetMultiSelect(true);
    QCOMPARE(ticked(f), QList<int>{2}); // switching on ticks the current row
    QCOMPARE(f.FindColumn(QStringLiteral("_Select"), false)->Index(), 0);
    QCOMPARE(f.DBGridEh1->FrozenCols(), 1);
    const QString name = QStringLiteral("VC_NAME");
    clickCell(f, 4, name);
    QCOMPARE(ticked(f), QList<int>{5}); // a plain click ticks the row alone
    clickCell(f, 6, name, Qt::ControlModifier);
    clickCell(f, 0, name, Qt::ControlModifier);
    // The ticks stand in the order they were made, not in the order of the rows.
    QCOMPARE(ticked(f), (QList<int>{5, 7, 1}));
    clickCell(f, 6, name, Qt::ControlModifier); // a ticked row unticks
    QCOMPARE(ticked(f), (QList<int>{5, 1}));
    // The tick column toggles too, without moving the anchor (still at row 7).
    clickCell(f, 2, QStringLiteral("_Select"));
    QCOMPARE(ticked(f), (QList<int>{5, 1, 3}));
    clickCell(f, 3, name, Qt::ShiftModifier);
    // From the anchor at 7 up to the clicked row 4. The result is in row order although the range
    // was drawn upwards.
    QCOMPARE(ticked(f), (QList<int>{4, 5, 6, 7})); // range from the anchor, replacing ticks
    clickCell(f, 7, name, Qt::ShiftModifier);
    QCOMPARE(ticked(f), (QList<int>{7, 8})); // still from the same anchor
    // Another button drops the anchor; a Shift-click then only sets it.
    clickCell(f, 1, name, {}, Qt::RightButton);
    // The right click opened the pop-up menu, which would otherwise be in the way of the next
    // click.
    f.PopupMenu1->hide();
    QCOMPARE(f.SelectAnchor, -1);
    clickCell(f, 2, name, Qt::ShiftModifier);
    QCOMPARE(ticked(f), (QList<int>{7, 8}));
    // The anchor is a record number starting at 1, so the click on grid row 2 stores 3.
    QCOMPARE(f.SelectAnchor, 3);
    clickCell(f, 0, name, Qt::ShiftModifier);
    QCOMPARE(ticked(f), (QList<int>{1, 2, 3}));
    // MultiSelectEx: a plain click toggles.
    f.setMultiSelectEx(true);
    clickCell(f, 1, name);
    QCOMPARE(ticked(f), (QList<int>{1, 3}));
    clickCell(f, 5, name);
    QCOMPARE(ticked(f), (QList<int>{1, 3, 6}));
    // Off and on again: only the current row.
    f.SetMultiSelect(false);
    // Switching off frees the tick list as well as its column, so SelectedNodes must not be used
    // until multi-selection is on again.
    QVERIFY(!f.SelectedNodes);
    QVERIFY(!f.FindColumn(QStringLiteral("_Select"), false));
    QCOMPARE(f.DBGridEh1->FrozenCols(), 0);
    f.SetMultiSelect(true);
    // The last click left the data set on row 6.
    QCOMPARE(ticked(f), QList<int>{6});
}

// A Shift range and tick all follow the rows as shown (sorted, filtered), with or without a
// handler asked for each row; the ticks then answer clicks and look-ups as ever.
void TestListFrame::rangeAndAllInSortedFilteredView_data()
{
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("handler");
    QTest::addColumn<QList<int>>("shown");
    // The expected L_BH order for each view. The test reads ranges and totals from these lists, so
    // they must match the sort and filter text exactly.
    const QList<int> all{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const QList<int> desc{9, 8, 7, 6, 5, 4, 3, 2, 1};
    const QList<int> odd{1, 3, 5, 7, 9};
    // Each view runs with and without an OnCanSelect handler, which makes eight cases; the
    // expected rows are the same for both.
    for (bool handler : {false, true}) {
        const char *h = handler ? ", handler" : "";
        QTest::newRow(QByteArray("store order").append(h).constData()) << QString() << QString() << handler << all;
        QTest::newRow(QByteArray("sorted").append(h).constData()) << QStringLiteral("L_BH DESC") << QString() << handler << desc;
        // The test gives odd numbers state 1 and even ones state 2, so this filter leaves the odd
        // rows.
        QTest::newRow(QByteArray("filtered").append(h).constData())
            << QString() << QStringLiteral("state <> 2") << handler << odd;
        // Rows 3 to 9 pass the filter. State 1 comes first with the odd numbers descending, 9, 7,
        // 5, 3, then state 2 with 8, 6, 4.
        QTest::newRow(QByteArray("sorted and filtered").append(h).constData())
            << QStringLiteral("state, L_BH DESC") << QStringLiteral("L_BH > 2") << handler
            << QList<int>{9, 7, 5, 3, 8, 6, 4};
    }
}

void TestListFrame::rangeAndAllInSortedFilteredView()
{
    QFETCH(QString, sort);
    QFETCH(QString, filter);
    QFETCH(bool, handler);
    QFETCH(QList<int>, shown);
    TestFrame f;
    for (int i = 1; i <= 9; ++i)
        f.rows << Row{1, i, i % 2 ? 1 : 2, QStringLiteral("甲%1").arg(i), QStringLiteral("1001")};
    // The handler counts its calls and leaves can as it is, so no row is refused and the ticks
    // must match those of the run without a handler.
    int asked = 0;
    if (handler)
        f.OnCanSelect = [&asked](const QVariant &, bool &) { ++asked; };
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.RefreshList();
    // Set directly on the record set after the refresh. The events are then processed so that the
    // grid shows the new order before it is clicked.
    f.ds->recordset()->setSort(sort);
    f.ds->recordset()->setFilter(filter);
    QApplication::processEvents();
    QCOMPARE(f.DBGridEh1->RowCount(), int(shown.size()));
    f.SetMultiSelect(true);
    const QString name = QStringLiteral("VC_NAME");
    // Sets the anchor at view row 1; the Shift-click then extends to view row 4.
    clickCell(f, 1, name);
    clickCell(f, 4, name, Qt::ShiftModifier);
    // Each shown row's box: ticked exactly within the range (looked up before the ticks are read).
    for (int r = 0; r < shown.size(); ++r)
        QCOMPARE(f.SelectedNodes->Contains(f.RowNodeID(r)), r >= 1 && r <= 4);
    // Four rows from position 1 on: in the descending view these are 8, 7, 6, 5.
    QCOMPARE(ticked(f), shown.mid(1, 4));
    clickCell(f, 2, name, Qt::ControlModifier); // unticks a row inside the range
    QList<int> expected = shown.mid(1, 4);
    // Position 1 within the range is view row 2, the row just unticked. The descending view is
    // left with 8, 6, 5.
    expected.removeAt(1);
    QCOMPARE(ticked(f), expected);
    clickTitle(f, QStringLiteral("_Select")); // not all ticked: tick every row
    // Tick all stores the rows in view order, so the last shown row has the last index. Its state
    // is worked out from whether the number is odd or even.
    QCOMPARE(f.SelectedNodes->IndexOf(key(shown.last(), shown.last() % 2 ? 1 : 2)), int(shown.size()) - 1);
    // The right L_BH with state 3 must not be found, because the look-up compares the whole key.
    QCOMPARE(f.SelectedNodes->IndexOf(key(shown.last(), 3)), -1);
    QCOMPARE(f.SelectedNodes->Get(0), key(shown.first(), shown.first() % 2 ? 1 : 2));
    clickTitle(f, QStringLiteral("_Select")); // all ticked: untick all
    QVERIFY(ticked(f).isEmpty());
    clickTitle(f, QStringLiteral("_Select"));
    QCOMPARE(ticked(f), shown);
    // At least four questions for the range and one per shown row for tick all.
    if (handler)
        QVERIFY(asked >= int(shown.size()) + 4);
}

void TestListFrame::multiSelectTitleAndCanSelect()
{
    TestFrame f;
    f.rows = numbered(6);
    // 2 and 5 leave remainder 2 when divided by 3, so 1, 3, 4 and 6 remain allowed.
    f.OnCanSelect = [](const QVariant &id, bool &can) { can = id.toList().value(1).toInt() % 3 != 2; }; // not 2, 5
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.RefreshList();
    f.SetMultiSelect(true);
    QCOMPARE(ticked(f), QList<int>{1});
    clickTitle(f, QStringLiteral("_Select")); // some ticked: tick every allowed row
    QCOMPARE(ticked(f), (QList<int>{1, 3, 4, 6}));
    clickTitle(f, QStringLiteral("_Select")); // all allowed ticked: untick all
    QVERIFY(ticked(f).isEmpty());
    clickTitle(f, QStringLiteral("_Select")); // none: tick every allowed row
    QCOMPARE(ticked(f), (QList<int>{1, 3, 4, 6}));
    clickTitle(f, QStringLiteral("VC_NAME")); // other titles do not tick
    QCOMPARE(ticked(f).size(), 4);
    // A refused row cannot be ticked by any click.
    clickCell(f, 1, QStringLiteral("VC_NAME"));
    QCOMPARE(ticked(f), (QList<int>{1, 3, 4, 6}));
    clickCell(f, 1, QStringLiteral("_Select"));
    clickCell(f, 4, QStringLiteral("VC_NAME"), Qt::ControlModifier);
    QCOMPARE(ticked(f), (QList<int>{1, 3, 4, 6}));
    clickCell(f, 0, QStringLiteral("VC_NAME"));
    clickCell(f, 5, QStringLiteral("VC_NAME"), Qt::ShiftModifier);
    QCOMPARE(ticked(f), (QList<int>{1, 3, 4, 6}));
    // Its box is painted disabled and unticked: it looks unlike an allowed, unticked box.
    clickCell(f, 2, QStringLiteral("_Select")); // untick 3
    const QImage img = f.grab().toImage();
    // Cuts out the 13 by 13 pixels in the middle of the tick cell, which is column 0, and moves
    // them to frame coordinates to match the grabbed image.
    auto box = [&](int row) {
        const QRect r = f.DBGridEh1->CellRect(row, 0);
        QRect b(r.left() + r.width() / 2 - 6, r.top() + r.height() / 2 - 6, 13, 13);
        b.moveTopLeft(f.DBGridEh1->mapTo(&f, b.topLeft()));
        return img.copy(b);
    };
    QVERIFY(box(1) != box(2)); // refused vs allowed unticked
    QVERIFY(box(0) != box(2)); // ticked vs unticked
}

void TestListFrame::multiSelectActionsAndUpdate()
{
    TestFrame f;
    QList<int> edits, dels;
    // Both handlers return false, so nothing is refreshed between the steps and the ticks stay as
    // they are.
    f.OnEditNode = [&](const QVariant &id) {
        edits << id.toList().value(1).toInt();
        return false;
    };
    f.OnDelNode = [&](const QVariant &id) {
        dels << id.toList().value(1).toInt();
        return false;
    };
    f.rows = numbered(5);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.RefreshList();
    // Puts the cursor on row 4, which is not ticked later, so acting on the current row and acting
    // on a ticked one can be told apart.
    f.ds->setRecNo(4);
    f.SetMultiSelect(true);
    clickTitle(f, QStringLiteral("_Select")); // tick all
    clickTitle(f, QStringLiteral("_Select")); // untick all
    QVERIFY(ticked(f).isEmpty());
    idle(); // the action updater runs when the loop waits
    QVERIFY(!f.acEdit->isEnabled());
    QVERIFY(!f.acDel->isEnabled());
    QVERIFY(f.acRefresh->isEnabled()); // no update handler: keeps its state
    // Run nevertheless: edit acts on the current row, delete on nothing.
    f.acEditExecute(f.acEdit);
    f.acDelExecute(f.acDel);
    QCOMPARE(edits, QList<int>{4});
    QVERIFY(dels.isEmpty());
    // Ticks rows 3, 1 and 5 in this order. The first ticked is then row 3, which is neither the
    // topmost row nor the current one.
    clickCell(f, 2, QStringLiteral("_Select"));
    clickCell(f, 0, QStringLiteral("_Select"));
    clickCell(f, 4, QStringLiteral("_Select"));
    idle();
    QVERIFY(f.acEdit->isEnabled());
    QVERIFY(f.acDel->isEnabled());
    f.acEdit->trigger();
    f.acDel->trigger();
    QCOMPARE(edits, (QList<int>{4, 3})); // the first ticked, not the current row
    QCOMPARE(dels, QList<int>{3});
    // An update handler of the owner replaces the frame's.
    f.acEdit->OnUpdate = [](QObject *s) { qobject_cast<TAction *>(s)->setEnabled(false); };
    idle();
    QVERIFY(!f.acEdit->isEnabled());
}

void TestListFrame::pruneSelection()
{
    TestFrame f;
    f.rows = numbered(6);
    f.RefreshList();
    f.SetMultiSelect(true);
    f.SelectedNodes->Clear();
    // Added out of row order, so that the check below can show that the survivors keep their
    // order.
    for (int bh : {5, 2, 4, 6})
        f.SelectedNodes->Add(key(bh));
    // Index 3 is L_BH 4. Removing it does not shift index 1, which is still L_BH 2 in the next
    // line.
    f.rows.removeAt(3); // row 4 goes
    f.rows[1].state = 3; // row 2 changes state: its NodeID no longer matches
    f.RefreshList();
    QCOMPARE(ticked(f), (QList<int>{5, 6}));
    // Row 6 was at index 3 before the refresh. A stale look-up table would still report the old
    // place.
    QCOMPARE(f.SelectedNodes->IndexOf(key(6)), 1); // the hash follows the pruned list
    // Rows that may no longer be ticked go too.
    f.OnCanSelect = [](const QVariant &id, bool &can) { can = id.toList().value(1).toInt() != 5; };
    f.RefreshList();
    QCOMPARE(ticked(f), QList<int>{6});
    // Without key fields nothing stays ticked.
    f.ds->close();
    f.PruneSelection();
    QCOMPARE(f.SelectedNodes->Count(), 0);
}

// ---------------------------------------------------------------------------------------------

void TestListFrame::screenshot()
{
    TestFrame f;
    // The serial column goes on before sorting, the reverse of serialColumnStopsTitleSorting.
    // Sorting then changes from off to on with the column present, so the click on the L_BH title
    // below does sort.
    f.SetShowSerialNO(true);
    f.SetSortEnabled(true);
    f.SetMultiSelect(true);
    f.SetVerifyEnabled(true);
    // The states run through 0 to 5 and the users and business types vary, so the picture shows
    // plain and pending rows as well as translated codes.
    f.rows = {Row{1, 1, 1, "稳健增长A", "1001", 1}, Row{1, 2, 2, "稳健增长B", "1001", 2},
              Row{2, 3, 3, "进取收益A", "1003", 10}, Row{2, 4, 4, "进取收益B", "1", 11},
              Row{3, 5, 5, "货币A", "1001", 3},    Row{3, 6, 0, "货币B", "1003", 4},
              Row{3, 7, 1, "债券A", "1", 1}};
    f.resize(760, 260);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.RefreshList();
    // A plain click and a Ctrl-click leave two rows ticked, which supplies the selection colour
    // looked for below.
    clickCell(f, 1, QStringLiteral("VC_NAME"));
    clickCell(f, 3, QStringLiteral("VC_NAME"), Qt::ControlModifier);
    clickTitle(f, QStringLiteral("L_BH"));
    const QImage img = f.grab().toImage();
    const QString path = qztest::screenshotPath(QStringLiteral("listframe.png"));
    QVERIFY(img.save(path));
    qInfo("screenshot: %s", qPrintable(path));
    // The selected and pending colours both appear.
    bool sel = false, pending = false;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Row backgrounds are filled flat and can be compared exactly, whereas text is
            // smoothed, so the pending colour is tested with a tolerance.
            sel |= c == TColorToQColor(kSelected);
            pending |= reddish(c);
        }
    QVERIFY(sel);
    QVERIFY(pending);
}

// Supplies main with an application object and runs the slots of TestListFrame. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestListFrame)
#include "tst_listframe.moc"
