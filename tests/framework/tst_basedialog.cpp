// SPDX-License-Identifier: MIT
// The base dialog: its frame, keyboard order, and the generic operations on each control kind.
#include "Base_DlgForm.h"
#include "Screenshots.h"
#include "TADODataSet.h"
#include "TCurrencyEdit.h"
#include "TDateTimePicker.h"
#include "qzComboBoxValueEn.h"
#include "qzcalendar.h"
#include "qzctrls.h"
#include "qzmsgbox.h"
#include "qzcolors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Drives the base dialog with real widgets and checks its frame geometry, tab order, caption
// lookup, required-field check, loading and marking from a row, read-only switching and key
// routing. Most cases start from SampleDialog, which places its controls at fixed coordinates and
// ends its constructor with FormCreate; settingRow supplies a one-row recordset whose columns fit
// those controls. MsgRecorder swaps the message box handler while it lives, so it has to exist
// before the call whose messages are counted. Cases that depend on focus or visibility show the
// window and wait for it before sending input. Each test builds its own widgets, so no control
// state passes from one to the next.
struct Msg {
    QString text, caption;
    int flags;
};

// Records every message box and answers OK.
class MsgRecorder {
public:
    MsgRecorder()
    {
        // The handler keeps a pointer to this recorder, so the object must stay where it is until
        // the destructor puts the earlier handler back.
        m_prev = setQzMsgBoxHandler([this](const QString &t, const QString &c, int f) {
            msgs.append({t, c, f});
            return 1;
        });
    }
    // Recorders have to end in the reverse order of their creation, because each one restores the
    // handler it found.
    ~MsgRecorder() { setQzMsgBoxHandler(m_prev); }
    QList<Msg> msgs;

private:
    QzMsgBoxHandler m_prev;
};

// The parent owns the label, so callers may drop the returned pointer. The rectangle is in the
// parent's coordinates.
QLabel *label(QWidget *parent, const QString &text, QRect r)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(r);
    return l;
}

// W needs a constructor that takes just the parent, which then owns the widget. A widget placed
// after the parent has been shown stays hidden until its own show() is called.
template <class W>
W *place(QWidget *parent, QRect r)
{
    auto *w = new W(parent);
    w->setGeometry(r);
    return w;
}

// Reads the Text role, where edit controls carry the change mark. Labels carry it in WindowText
// and are read directly in the tests.
QColor textColor(QWidget *w) { return w->palette().color(QPalette::Text); }

// Only d_date comes from the caller, so a null QVariant gives a row without a date while the other
// columns stay fixed. The mixed case of the column names is repeated exactly in the field lists of
// the tests.
RecordsetPtr settingRow(const QVariant &date)
{
    RecordsetPtr rs = Recordset::create({FieldDef{QStringLiteral("l_ztbh"), FieldType::Integer},
                                         FieldDef{QStringLiteral("vc_jjdm"), FieldType::String},
                                         FieldDef{QStringLiteral("L_YWLX"), FieldType::Integer},
                                         FieldDef{QStringLiteral("L_JZTS"), FieldType::Integer},
                                         FieldDef{QStringLiteral("VC_DYJJ"), FieldType::String},
                                         FieldDef{QStringLiteral("d_date"), FieldType::DateTime},
                                         FieldDef{QStringLiteral("d_day"), FieldType::DateTime}});
    // Values go in by position and must follow the order of the field list above.
    rs->appendRow({2, QStringLiteral("F001"), 3, 15, QStringLiteral("ABC"), date, QDateTime(QDate(2024, 6, 1), QTime(0, 0))});
    return rs;
}

} // namespace

// The controls of a settings-like dialog, placed as a derived dialog's form places them.
class SampleDialog : public TBaseDialogForm {
public:
    SampleDialog()
    {
        resize(632, 254);
        setWindowTitle(QStringLiteral("TA结转设置"));
        LabelDesc->setText(QStringLiteral("维护TA结转凭证的结转天数"));
        LabelDesc->adjustSize();
        // Each label starts left of its control and overlaps its row, which is what CaptionLabel
        // looks for. Here x 20 is left of 96, and y 66 to 82 lies within the control's 64 to 84.
        label(this, QStringLiteral("＊账    套"), {20, 66, 70, 16});
        label(this, QStringLiteral("＊分级基金代码"), {330, 66, 80, 16});
        label(this, QStringLiteral("＊业务类型"), {20, 98, 70, 16});
        label(this, QStringLiteral("对应基金"), {330, 98, 80, 16});
        label(this, QStringLiteral("结转天数"), {20, 130, 70, 16});
        label(this, QStringLiteral("日期"), {330, 130, 80, 16});
        // Created out of position order on purpose: SortTabOrder numbers them by place.
        edtjzts = place<TCurrencyEdit>(this, {96, 128, 200, 20});
        cbbFjjjdm = place<TqzComboBoxValue>(this, {416, 64, 200, 20});
        cbZT = place<TqzCustomComboBox>(this, {96, 64, 200, 20});
        cmbywlx = place<TqzComboBoxValue>(this, {96, 96, 200, 20});
        edtdyjj = place<TQzEdit>(this, {416, 96, 200, 20});
        dtp = place<TDateTimePicker>(this, {416, 128, 200, 20});
        // The code is stored as the item's data beside the text, so the tests can select an entry
        // with SetCodeText("2") without knowing its caption.
        cbZT->addItem(QStringLiteral("1_账套一"), QStringLiteral("1"));
        cbZT->addItem(QStringLiteral("2_账套二"), QStringLiteral("2"));
        // A combo box selects the first item added to an empty list. Clearing the selection makes
        // this control count as empty when the required check starts.
        cbZT->setCurrentIndex(-1);
        cbbFjjjdm->AddItemValue(QStringLiteral("一号基金"), QStringLiteral("F001"));
        cbbFjjjdm->AddItemValue(QStringLiteral("二号基金"), QStringLiteral("F002"));
        // Texts and values are paired by position, so value 3, which settingRow puts in L_YWLX,
        // belongs to the third text.
        cmbywlx->SetItemsCommaText(QStringLiteral("申购,赎回,转入"));
        cmbywlx->SetValuesCommaText(QStringLiteral("1,2,3"));
        edtjzts->SetDecimalPlaces(0);
        edtjzts->SetDisplayFormat(QStringLiteral(",0;-,0"));
        // The check box gives the picker a state without a date. The null-date and required-field
        // tests both depend on it.
        dtp->SetShowCheckbox(true);
        // Has to come after the controls are placed: the tab order test reads their numbers
        // straight after construction, without calling SortTabOrder itself.
        FormCreate();
    }
    TqzCustomComboBox *cbZT;
    TqzComboBoxValue *cbbFjjjdm, *cmbywlx;
    TQzEdit *edtdyjj;
    TCurrencyEdit *edtjzts;
    TDateTimePicker *dtp;
    // The order matters, because CheckRequired reports the first empty control in list order and
    // checkRequiredKinds expects that to be cbZT.
    QList<QObject *> controls() const { return {cbZT, cbbFjjjdm, cmbywlx, edtdyjj, edtjzts, dtp}; }
};

class TstBaseDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Uses the bare base dialog, so the default sizes are seen without a derived form's resize.
    // FormCreate is called by hand, as SampleDialog does in its constructor.
    void frameLayout()
    {
        TBaseDialogForm d;
        d.FormCreate();
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(d.size(), QSize(429, 322));
        QCOMPARE(d.windowTitle(), QStringLiteral("BaseDialogForm"));
        QCOMPARE(d.PanelHead->geometry(), QRect(0, 0, 429, 25));
        // The footer keeps its height of 41 and sits at the bottom edge: 322 - 41 = 281.
        QCOMPARE(d.PanelFoot->geometry(), QRect(0, 281, 429, 41));
        QCOMPARE(d.BBtnOK->geometry(), QRect(222, 8, 85, 25));
        QCOMPARE(d.BBtnCancel->geometry(), QRect(326, 8, 85, 25));
        // The rule is the last pixel row of the header, which covers y 0 to 24.
        QCOMPARE(d.lblSubTitleBottomLine->geometry(), QRect(0, 24, 429, 1));
        QCOMPARE(d.LabelDesc->pos(), QPoint(56, 6));
        // The header icon is loaded, then hidden at showing with the title and bevels.
        QVERIFY(d.ImageTool->HasPicture());
        // The picture keeps its own 48 by 47 pixels. Stretch is what fits it into the 32 by 40
        // control checked next.
        QCOMPARE(d.ImageTool->pixmap().size(), QSize(48, 47));
        QCOMPARE(d.ImageTool->geometry(), QRect(10, 3, 32, 40));
        QVERIFY(d.ImageTool->Stretch());
        QVERIFY(!d.ImageTool->isVisible());
        QVERIFY(!d.LabelTitle->isVisible());
        QVERIFY(!d.Bevel1->isVisible() && !d.Bevel2->isVisible());
        // Cancel (and Escape) rejects; OK has no result of its own.
        QTest::mouseClick(d.BBtnOK, Qt::LeftButton);
        QVERIFY(d.isVisible());
        QTest::mouseClick(d.BBtnCancel, Qt::LeftButton);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    // SampleDialog resizes itself to 632 by 254 in its constructor, so this checks that the panels
    // and buttons follow a size other than the base one.
    void wideDialogKeepsButtonsRight()
    {
        SampleDialog d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Again the height less the footer: 254 - 41 = 213.
        QCOMPARE(d.PanelFoot->geometry(), QRect(0, 213, 632, 41));
        // The distance to the right edge is kept. OK ends at 222 + 85 = 307, which is 122 short of
        // 429; at x 425 it ends at 510, again 122 short of 632.
        QCOMPARE(d.BBtnOK->x(), 222 + 632 - 429);
        QCOMPARE(d.BBtnCancel->x(), 326 + 632 - 429);
        QCOMPARE(d.PanelHead->width(), 632);
        QCOMPARE(d.lblSubTitleBottomLine->width(), 632);
    }

    // Checks the stored numbers first and then real Tab presses, since a correct number is of no
    // use if the focus chain does not follow it.
    void sortTabOrderByPosition()
    {
        SampleDialog d;
        // Header first, then row by row and left to right, footer last.
        const QList<QWidget *> expected{d.PanelHead, d.cbZT, d.cbbFjjjdm, d.cmbywlx, d.edtdyjj, d.edtjzts, d.dtp, d.PanelFoot};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(TBaseDialogForm::TabOrderOf(expected.at(i)), i);
        QCOMPARE(TBaseDialogForm::TabOrderOf(d.LabelDesc), -1); // nested: untouched
        d.show();
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        // The walk starts at cbZT, so the list below begins with the control after it.
        d.cbZT->setFocus();
        QTRY_VERIFY(d.cbZT->hasFocus());
        const QList<QWidget *> tabbed{d.cbbFjjjdm, d.cmbywlx, d.edtdyjj, d.edtjzts};
        for (QWidget *w : tabbed) {
            // The key goes to whichever widget has the focus now, so each step builds on the one
            // before and a wrong stop shows at once.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), w);
        }
        // Two at one place get consecutive numbers.
        auto *a = place<QLineEdit>(&d, {96, 180, 50, 20});
        auto *b = place<QLineEdit>(&d, {96, 180, 50, 20});
        d.SortTabOrder();
        // Which of the two comes first is left open; only the gap of one is required.
        QCOMPARE(qAbs(TBaseDialogForm::TabOrderOf(a) - TBaseDialogForm::TabOrderOf(b)), 1);
        QCOMPARE(CompareControlPos(a, a), 0);
        // A missing control compares as equal, so the comparison accepts null without a check by
        // the caller.
        QCOMPARE(CompareControlPos(a, nullptr), 0);
        QVERIFY(CompareControlPos(d.cbZT, d.cbbFjjjdm) < 0);
        // The row decides before the column: edtjzts at y 128 comes after cbbFjjjdm at y 64,
        // although its x of 96 is far left of 416.
        QVERIFY(CompareControlPos(d.edtjzts, d.cbbFjjjdm) > 0);
    }

    // The rows fix the edges of the lookup. A label must start left of the control and touch its
    // vertical span, where the top edge counts and the bottom edge does not.
    void captionLabel_data()
    {
        QTest::addColumn<QRect>("labelA");
        QTest::addColumn<QRect>("labelB");
        QTest::addColumn<int>("expected"); // 0 none, 1 A, 2 B
        // A default QRect is not valid, and the test takes that as a sign to create no second
        // label.
        const QRect none;
        // Control at (96, 64, 200, 20).
        QTest::newRow("left on the line") << QRect(20, 66, 70, 16) << none << 1;
        // B runs from x 50 to 90 and so lies closer to the control at 96 than A, which ends at 40.
        QTest::newRow("nearer of two") << QRect(10, 66, 30, 16) << QRect(50, 66, 40, 16) << 2;
        // With equal left edges the label created first wins, so the creation order in the test
        // body matters.
        QTest::newRow("same left: first") << QRect(20, 66, 70, 16) << QRect(20, 70, 70, 10) << 1;
        QTest::newRow("ends at the top edge") << QRect(20, 44, 70, 20) << none << 1;
        // 43 + 20 = 63 misses the control's top at 64 by one pixel, while the row before it, with
        // 44 + 20 = 64, still counts.
        QTest::newRow("ends above") << QRect(20, 43, 70, 20) << none << 0;
        // The control ends at 64 + 20 = 84, so a label starting there is already below it; one
        // starting at 83 still counts.
        QTest::newRow("starts at the bottom edge") << QRect(20, 84, 70, 16) << none << 0;
        QTest::newRow("starts just inside") << QRect(20, 83, 70, 16) << none << 1;
        QTest::newRow("right of the control") << QRect(300, 66, 70, 16) << none << 0;
        // The label's left edge must be strictly smaller than the control's, so one that starts at
        // the same x of 96 is no caption.
        QTest::newRow("same left as control") << QRect(96, 66, 70, 16) << none << 0;
    }
    void captionLabel()
    {
        QFETCH(QRect, labelA);
        QFETCH(QRect, labelB);
        QFETCH(int, expected);
        QWidget parent;
        QLabel *a = label(&parent, QStringLiteral("A"), labelA);
        QLabel *b = labelB.isValid() ? label(&parent, QStringLiteral("B"), labelB) : nullptr;
        // At x 60 on the control's own row the image starts nearer than the labels to the left, so
        // if images counted it would be found in place of the expected label.
        auto *img = place<TImage>(&parent, {60, 64, 20, 20}); // images never caption
        Q_UNUSED(img);
        auto *e = place<QLineEdit>(&parent, {96, 64, 200, 20});
        QLabel *found = TBaseDialogForm::CaptionLabel(e);
        QCOMPARE(found, expected == 0 ? nullptr : (expected == 1 ? a : b));
    }

    // A null label text means that no label is created at all. The message puts the caption in
    // brackets after the full-width asterisk and the outer blanks are taken off.
    void checkRequiredMessages_data()
    {
        QTest::addColumn<QString>("labelText");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("message");
        QTest::newRow("asterisk removed") << "＊机构代码" << "" << "请输入『机构代码』";
        QTest::newRow("inner blanks kept") << "＊账    套" << "" << "请输入『账    套』";
        QTest::newRow("outer blanks trimmed") << "  ＊名称 " << "" << "请输入『名称』";
        QTest::newRow("no label, no hint") << QString() << "" << "请输入『』";
        // The hint is cleaned like a label text, so its asterisk is missing from the message too.
        QTest::newRow("no label: hint") << QString() << "＊销售商" << "请输入『销售商』";
        QTest::newRow("label beats hint") << "日期" << "提示" << "请输入『日期』";
    }
    void checkRequiredMessages()
    {
        QFETCH(QString, labelText);
        QFETCH(QString, hint);
        QFETCH(QString, message);
        TBaseDialogForm d;
        // Tests for null and not for empty, since null is the marker in the data rows for having
        // no label.
        if (!labelText.isNull())
            label(&d, labelText, {20, 66, 70, 16});
        auto *e = place<QLineEdit>(&d, {96, 64, 200, 20});
        e->setToolTip(hint);
        // The filled control stands first in the list and holds the focus, so the check has to
        // pass over it and then move the focus to the empty one.
        auto *filled = place<QLineEdit>(&d, {96, 96, 200, 20});
        filled->setText(QStringLiteral("x"));
        d.show();
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        filled->setFocus();
        MsgRecorder rec;
        QVERIFY(!d.CheckRequired({filled, e}));
        QCOMPARE(rec.msgs.size(), 1);
        QCOMPARE(rec.msgs.at(0).text, message);
        QCOMPARE(rec.msgs.at(0).caption, QStringLiteral("提示"));
        QCOMPARE(rec.msgs.at(0).flags, 48);
        // The focus change may need a turn of the event loop, so the comparison is retried for a
        // while.
        QTRY_COMPARE(QApplication::focusWidget(), e);
    }

    // Fills the controls step by step, so that each check stops at a different kind, and then
    // shows which states excuse an empty control.
    void checkRequiredKinds()
    {
        SampleDialog d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        MsgRecorder rec;
        // All empty: the first in list order is reported, only that one.
        QVERIFY(!d.CheckRequired(d.controls()));
        QCOMPARE(rec.msgs.size(), 1);
        QCOMPARE(rec.msgs.at(0).text, QStringLiteral("请输入『账    套』"));
        // These four assignments satisfy the controls ahead of edtjzts in list order, which makes
        // it the next one reported.
        d.cbZT->SetCodeText(QStringLiteral("2"));
        d.cbbFjjjdm->SetValue(QStringLiteral("F002"));
        d.cmbywlx->SetValue(QStringLiteral("1"));
        d.edtdyjj->setText(QStringLiteral("A"));
        QVERIFY(!d.CheckRequired(d.controls()));
        QCOMPARE(rec.msgs.last().text, QStringLiteral("请输入『结转天数』")); // 0 counts as empty
        d.edtjzts->SetValue(3);
        // With its check box shown, a picker counts as empty when the box is not ticked, whatever
        // date it holds.
        d.dtp->SetChecked(false);
        QVERIFY(!d.CheckRequired(d.controls()));
        QCOMPARE(rec.msgs.last().text, QStringLiteral("请输入『日期』"));
        d.dtp->SetShowCheckbox(false); // without a box a picker is never empty
        QVERIFY(d.CheckRequired(d.controls()));
        // Read-only, hidden and disabled controls are not examined.
        d.cmbywlx->SetValue(QString());
        // Three controls are emptied here and each is excused for a different reason: this one is
        // read-only, edtdyjj is hidden and edtjzts is disabled.
        d.SetControlReadOnly(d.cmbywlx, true);
        d.edtdyjj->clear();
        d.edtdyjj->hide();
        d.edtjzts->SetValue(0);
        d.edtjzts->setEnabled(false);
        // Taken before the call, so that an unchanged count proves no message was raised along the
        // way.
        const int before = int(rec.msgs.size());
        QVERIFY(d.CheckRequired(d.controls()));
        QCOMPARE(rec.msgs.size(), before);
        // Other kinds: host picker without a date, type-ahead combo without value.
        auto *hp = place<TqzfDateTimePicker>(&d, {96, 160, 200, 20});
        // Placed after the dialog was shown, so it is still hidden. Without show() the check would
        // skip it and the next line would fail.
        hp->show();
        QVERIFY(!d.CheckRequired({hp}));
        hp->SetValue(QDate(2024, 1, 1));
        QVERIFY(d.CheckRequired({hp}));
        auto *en = place<TqzComboBoxValueEn>(&d, {416, 160, 200, 20});
        en->show();
        QVERIFY(!d.CheckRequired({en}));
    }

    // Loads one row into nine controls, checks that marking finds no difference, then alters all
    // but one and marks again.
    void loadAndMarkEachKind()
    {
        SampleDialog d;
        auto *hp = place<TqzfDateTimePicker>(&d, {96, 160, 200, 20});
        auto *cal = place<TqzfMonthCalendar>(&d, {416, 160, 200, 20});
        auto *en = place<TqzComboBoxValueEn>(&d, {96, 190, 200, 20});
        // With the database query off, the combo looks up its entries in the local recordset, so
        // this test needs no server.
        en->SetConnecttDBQuery(false);
        en->SetKeyField(QStringLiteral("code"));
        en->SetListFields({QStringLiteral("name")});
        RecordsetPtr local = Recordset::create({FieldDef{QStringLiteral("code"), FieldType::String},
                                                FieldDef{QStringLiteral("name"), FieldType::String}});
        // Code 3 matches the row's L_YWLX, which is what lets the combo take the loaded value.
        local->appendRow({QStringLiteral("3"), QStringLiteral("三")});
        en->SetLocalSource(local);
        auto *enLabel = label(&d, QStringLiteral("类型"), {20, 192, 70, 16});
        const RecordsetPtr row = settingRow(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
        const QList<QObject *> ctrls{d.cbZT, d.cbbFjjjdm, d.cmbywlx, d.edtjzts, d.edtdyjj, d.dtp, hp, cal, en};
        // Names belong to the controls by index. d_date and L_YWLX appear twice, because one
        // column may feed several controls.
        const QStringList fields{"l_ztbh", "vc_jjdm", "L_YWLX", "L_JZTS", "VC_DYJJ", "d_date", "d_date", "d_day", "L_YWLX"};
        MsgRecorder rec;
        d.LoadControls(row, ctrls, fields);
        QCOMPARE(rec.msgs.size(), 0);
        QCOMPARE(d.cbZT->CodeText(), QStringLiteral("2"));
        QCOMPARE(d.cbbFjjjdm->Value(), QStringLiteral("F001"));
        QCOMPARE(d.cmbywlx->Value(), QStringLiteral("3"));
        QCOMPARE(d.edtjzts->Value(), 15.0);
        QCOMPARE(d.edtdyjj->text(), QStringLiteral("ABC"));
        QVERIFY(d.dtp->Checked());
        QCOMPARE(d.dtp->DateTime().date(), QDate(2024, 3, 5));
        QCOMPARE(d.dtp->Format(), QString());
        // This picker gives its value back as ISO text, while the calendar below returns a value
        // that converts to a date and time.
        QCOMPARE(hp->Value(), QVariant(QStringLiteral("2024-03-05")));
        QCOMPARE(cal->Value().toDateTime().date(), QDate(2024, 6, 1));
        QCOMPARE(en->Value(), QStringLiteral("3"));

        // Equal values change no colour.
        const QColor normal = textColor(d.edtdyjj);
        QLabel *jztsLabel = TBaseDialogForm::CaptionLabel(d.edtjzts);
        QVERIFY(jztsLabel);
        const QColor labelNormal = jztsLabel->palette().color(QPalette::WindowText);
        d.MarkChangedControls(row, ctrls, fields);
        for (QObject *o : ctrls)
            QCOMPARE(textColor(static_cast<QWidget *>(o)), normal);
        QCOMPARE(jztsLabel->palette().color(QPalette::WindowText), labelNormal);

        // Each changed control and its label turn red.
        d.cbZT->SetCodeText(QStringLiteral("1"));
        d.cbbFjjjdm->SetValue(QStringLiteral("F002"));
        d.edtjzts->SetValue(16);
        d.edtdyjj->setText(QStringLiteral("ABD"));
        d.dtp->SetDateTime(QDateTime(QDate(2024, 3, 6), QTime(0, 0)));
        hp->SetValue(QDate(2024, 3, 7));
        cal->SetValue(QDate(2024, 6, 2));
        // Swapping in an empty recordset and clearing the combo leaves it without a value, which
        // differs from the 3 in the row.
        en->SetLocalSource(Recordset::create({FieldDef{QStringLiteral("code"), FieldType::String},
                                              FieldDef{QStringLiteral("name"), FieldType::String}}));
        en->Clear();
        d.MarkChangedControls(row, ctrls, fields);
        const QColor red(255, 0, 0);
        for (QObject *o : ctrls) {
            auto *w = static_cast<QWidget *>(o);
            // cmbywlx is left as loaded, to show that marking goes control by control and does not
            // colour the whole list.
            const bool changed = w != d.cmbywlx;
            QCOMPARE(textColor(w) == red, changed);
        }
        QCOMPARE(jztsLabel->palette().color(QPalette::WindowText), red);
        QCOMPARE(enLabel->palette().color(QPalette::WindowText), red);
        QCOMPARE(TBaseDialogForm::CaptionLabel(d.cmbywlx)->palette().color(QPalette::WindowText), labelNormal);
        // Marks are never taken back.
        d.LoadControls(row, ctrls, fields);
        d.MarkChangedControls(row, ctrls, fields);
        // The text is ABC again, equal to the row, and the control is still red. A dialog that
        // wants fresh colours has to reset them itself.
        QCOMPARE(textColor(d.edtdyjj), red);
    }

    // The control list and the name list are walked in pairs up to the shorter one, and a pair
    // that fails does not stop those after it.
    void missingFieldAndUnevenLists()
    {
        SampleDialog d;
        d.edtdyjj->setText(QStringLiteral("old"));
        d.edtjzts->SetValue(9);
        const RecordsetPtr row = settingRow(QVariant());
        MsgRecorder rec;
        // Controls list longer than the names: the extra control is ignored.
        d.LoadControls(row, {d.edtdyjj, d.cmbywlx, d.edtjzts}, {"nosuch", "L_YWLX"});
        QCOMPARE(rec.msgs.size(), 1);
        QCOMPARE(rec.msgs.at(0).text, QStringLiteral("未找到字段『nosuch』"));
        QCOMPARE(rec.msgs.at(0).caption, QStringLiteral("错误"));
        QCOMPARE(rec.msgs.at(0).flags, 16);
        QCOMPARE(d.edtdyjj->text(), QString()); // no field: loaded as Null
        QCOMPARE(d.cmbywlx->Value(), QStringLiteral("3")); // the next pair still loaded
        // The third control has no name to go with it, so it keeps the 9 set above.
        QCOMPARE(d.edtjzts->Value(), 9.0);
        // Names longer than the controls.
        d.LoadControls(row, {d.edtjzts}, {"L_JZTS", "VC_DYJJ"});
        // L_JZTS is loaded, while the surplus name VC_DYJJ has no control and leaves edtdyjj
        // empty.
        QCOMPARE(d.edtjzts->Value(), 15.0);
        QCOMPARE(d.edtdyjj->text(), QString());
        // Labels are no windowed controls: skipped without a message.
        QLabel *l = TBaseDialogForm::CaptionLabel(d.edtdyjj);
        const QString text = l->text();
        d.LoadControls(row, {l}, {"nosuch"});
        // The count is still 1 although the field does not exist, so the label is passed over
        // before any complaint about its field.
        QCOMPARE(rec.msgs.size(), 1);
        QCOMPARE(l->text(), text);
    }

    // Follows a picker from a null date through ticking and clearing its box, and then checks how
    // marking reads both states.
    void nullDateOnCheckedPicker()
    {
        SampleDialog d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Gives the picker a date before the null is loaded. Ticking the box later brings back
        // this date, so loading null must not wipe it.
        d.dtp->SetDateTime(QDateTime(QDate(2020, 1, 2), QTime(0, 0)));
        d.LoadControls(settingRow(QVariant()), {d.dtp}, {"d_date"});
        QVERIFY(!d.dtp->Checked());
        // The lone quote as format makes the shown text empty while the date itself stays stored.
        QCOMPARE(d.dtp->Format(), QStringLiteral("'"));
        QCOMPARE(d.dtp->DisplayText(), QString());
        QTest::mouseClick(d.dtp->checkBox(), Qt::LeftButton);
        QVERIFY(d.dtp->Checked());
        QCOMPARE(d.dtp->DisplayText(), QStringLiteral("2020-01-02"));
        QTest::mouseClick(d.dtp->checkBox(), Qt::LeftButton);
        QCOMPARE(d.dtp->DisplayText(), QString());
        // Null against a ticked box is a change; against a cleared one it is none.
        MsgRecorder rec;
        // The last click left the box cleared, which stands for null and so equals the row.
        d.MarkChangedControls(settingRow(QVariant()), {d.dtp}, {"d_date"});
        QVERIFY(textColor(d.dtp) != QColor(255, 0, 0));
        d.dtp->SetChecked(true);
        d.MarkChangedControls(settingRow(QVariant()), {d.dtp}, {"d_date"});
        QCOMPARE(textColor(d.dtp), QColor(255, 0, 0));
    }

    // Covers the controls of the sample dialog and a nested edit, a group, a push button and a
    // date edit, since each kind is locked in its own way.
    void setAllReadOnly()
    {
        SampleDialog d;
        auto *group = place<QGroupBox>(&d, {20, 160, 300, 45});
        auto *inGroup = place<QLineEdit>(group, {10, 15, 100, 20});
        auto *button = place<QPushButton>(&d, {416, 160, 80, 24});
        auto *dateEdit = place<QDateEdit>(&d, {416, 190, 120, 20});
        // Read before the call, so the comparison shows that the group's own colour is left alone
        // even though its contents are locked.
        const QColor groupBase = group->palette().color(QPalette::Base);
        d.SetAllReadOnly();
        const QColor ro(240, 240, 240);
        for (QObject *o : d.controls()) {
            auto *w = static_cast<QWidget *>(o);
            // The state is read by property name through the meta-object, so one loop serves
            // classes that share no read-only method.
            QVERIFY2(w->property("ReadOnly").toBool(), w->metaObject()->className());
            QCOMPARE(w->property("Color").value<QColor>(), ro);
            // Locked controls also leave the Tab chain. Unlocking has to put this back, which is
            // checked further down.
            QVERIFY(!(w->focusPolicy() & Qt::TabFocus));
        }
        // The edit is a child of the group and not of the dialog, so the call has to reach into
        // nested containers.
        QVERIFY(inGroup->isReadOnly());
        QCOMPARE(inGroup->palette().color(QPalette::Base), ro);
        QCOMPARE(group->palette().color(QPalette::Base), groupBase); // a group keeps its look
        QVERIFY(dateEdit->isReadOnly());
        // A push button has no read-only state, so it is disabled instead.
        QVERIFY(!button->isEnabled());
        QVERIFY(d.BBtnOK->isEnabled() && d.BBtnCancel->isEnabled()); // footer buttons stay usable
        // Real input is refused.
        d.show();
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        d.edtdyjj->setFocus();
        QTest::keyClicks(d.edtdyjj, "zz");
        QCOMPARE(d.edtdyjj->text(), QString());
        QTest::mouseClick(d.cmbywlx, Qt::LeftButton);
        // The drop-down list must stay closed, or the user could still pick another entry with the
        // mouse.
        QVERIFY(!d.cmbywlx->view()->isVisible());
        // And back.
        d.SetControlsReadOnly({d.edtdyjj, nullptr, d.cmbywlx}, false);
        QVERIFY(!d.edtdyjj->isReadOnly());
        QVERIFY(d.edtdyjj->focusPolicy() & Qt::TabFocus);
        // Unlocking restores the window colour as well as the input, so no grey from the locked
        // state is left behind.
        QCOMPARE(d.edtdyjj->palette().color(QPalette::Base), TColorToQColor(clWindow));
        QTest::keyClicks(d.edtdyjj, "ok");
        QCOMPARE(d.edtdyjj->text(), QStringLiteral("ok"));
    }

    // Types into a line edit, a memo and a second line edit to show which keys the dialog takes
    // and which it leaves to the control.
    void formKeyPress()
    {
        TBaseDialogForm d;
        auto *a = place<QLineEdit>(&d, {96, 64, 200, 20});
        auto *memo = place<QPlainTextEdit>(&d, {96, 96, 200, 60});
        auto *b = place<QLineEdit>(&d, {96, 170, 200, 20});
        d.FormCreate();
        // Key handling is switched on by its own call, made here after FormCreate has put the
        // three fields in order.
        d.RouteKeyPresses();
        d.show();
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        a->setFocus();
        QTRY_VERIFY(a->hasFocus());
        QTest::keyClicks(a, "a\"&'<>b");
        // The five characters between a and b are swallowed before they reach the edit, so only
        // the two letters remain.
        QCOMPARE(a->text(), QStringLiteral("ab"));
        QTest::keyClick(a, Qt::Key_Return);
        // Enter acts like Tab in a line edit and moves to the next control by position, from y 64
        // to the memo at y 96.
        QCOMPARE(QApplication::focusWidget(), memo);
        QTest::keyClicks(memo, "x<y");
        QTest::keyClick(memo, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), memo); // a memo takes Enter
        // The memo is exempt from the character filter too, so the < typed into it is kept along
        // with the line break.
        QCOMPARE(memo->toPlainText(), QStringLiteral("x<y\n"));
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Return);
        QVERIFY(d.isVisible()); // Enter never closes the dialog
    }

    // Saves a picture of a filled dialog for people to look at, and checks its size and two pixels
    // along the header rule.
    void screenshot()
    {
        SampleDialog d;
        d.cbZT->SetCodeText(QStringLiteral("1"));
        d.cbbFjjjdm->SetValue(QStringLiteral("F001"));
        d.cmbywlx->SetValue(QStringLiteral("2"));
        d.edtjzts->SetValue(1234);
        d.edtdyjj->setText(QStringLiteral("000001"));
        d.SetControlReadOnly(d.edtdyjj, true);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QImage img = d.grab().toImage();
        // The grabbed image is measured in device pixels, so this equality needs a screen scale of
        // 1.
        QCOMPARE(img.size(), QSize(632, 254));
        const QString path = qztest::screenshotPath(QStringLiteral("tst_basedialog.png"));
        QVERIFY(img.save(path));
        qInfo("screenshot: %s", qPrintable(path));
        // The header rule is grey across the whole width.
        QCOMPARE(img.pixelColor(5, 24), QColor(160, 160, 164));
        // x 600 lies beyond the base width of 429, so this pixel is grey only if the rule has
        // grown with the dialog.
        QCOMPARE(img.pixelColor(600, 24), QColor(160, 160, 164));
    }
};

// The macro creates the QApplication that the widgets need. The moc include must follow the test
// class, because its Q_OBJECT stands in a source file and not in a header.
QTEST_MAIN(TstBaseDialog)
#include "tst_basedialog.moc"
