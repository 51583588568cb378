// SPDX-License-Identifier: MIT
// The operator's day in the shell with the real settings module: Qt's own dialogs in Chinese,
// window and message titles, the 状态 column, the frozen divider, the edit dialog's input
// refusals and first focus, the legend swatch, the printout, the remembered account sets and
// the usage without a display.
#include "DisplayColors.h"
#include "DisplayColorsDialog.h"
#include "Dllinterface.h"
#include "MainWindow.h"
#include "ModalDialogs.h"
#include "ModuleLoader.h"
#include "QzWorkflow.h"
#include "Screenshots.h"
#include "ShellMain.h"
#include "ShellTestDb.h"
#include "TDBGridEh.h"
#include "qzexportutils.h"
#include "qziniutils.h"
#include "qzmsgbox.h"
#include "qzcolors.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Plays through an operator's work in the shell, checking texts, sizes, drawn pixels, the printed
// PDF and stored settings against one demo database. Message boxes are recorded as text and
// caption in place of being shown, except where a test puts the real box back. Most tests open the
// settings window through one helper, which also selects the first account set and waits for its
// rows. Dialogs are modal, so what to do in them is registered before the click that opens them;
// the results are kept in local variables and checked once the dialog has closed. Tests that need
// a maker log in as 1001 and return to 1002 at their end.
struct Shown {
    QString text, caption;
};

// The title a window manager shows: Qt's platform layer appends the application's display name
// to every title that does not end with it already.
QString platformTitle(const QString &title)
{
    const QString display = QGuiApplication::applicationDisplayName();
    // Two cases leave the title alone: a display name that equals the application name, and a
    // title that already ends with the display name.
    if (display == QCoreApplication::applicationName() || title.endsWith(display))
        return title;
    // With the display name "B", the title "A" becomes "A — B", while "A - B" was returned
    // unchanged above.
    return title + QStringLiteral(" — ") + display;
}

// Strips keyboard mnemonics so that labels compare by their words: "保存(&S)" becomes "保存" and
// "&Save" becomes "Save". The bracketed form goes first, because removing the ampersand alone
// would leave "(S)" behind.
QString withoutMnemonic(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    text.remove(u'&');
    return text;
}

} // namespace

// Needs a Chinese translation of Qt and the built module; without the module the tests are
// skipped, without the translation they fail. The tests share one ini file, so a choice stored by
// one window is there for the next.
class TestShellOperator : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The ini path is given to the environment and to each MainWindow, so a test can read back
    // from the same file what a window stored.
    QString m_db, m_ini;
    // Message boxes recorded since the current test began, oldest first.
    QList<Shown> m_shown;

    // The settings window opened from the menu, with the rows of the user's first account set.
    QWidget *openSettings(MainWindow &window)
    {
        // Failures are reported as a null pointer, since QVERIFY returns without a value and
        // cannot be used in a function that has a result. Callers check the pointer with QVERIFY.
        window.actSettingsWindow()->trigger();
        QMdiSubWindow *sub = window.mdiArea()->currentSubWindow();
        if (!sub || !sub->widget())
            return nullptr;
        QWidget *settings = sub->widget();
        const QVector<BookEntry> books = MainWindow::userBooks();
        // The list is tested before first() is called on it. Selecting the first set explicitly
        // also overrides a different set remembered in the ini file by an earlier window.
        if (books.isEmpty() || !window.switchBook(books.first().id))
            return nullptr;
        auto *grid = settings->findChild<TDBGridEh *>();
        // The rows may arrive only after events are processed, so this waits up to ten seconds and
        // gives up with null if the grid stays empty.
        if (!grid || !QTest::qWaitFor([grid] { return grid->model()->rowCount() > 0; }, 10000))
            return nullptr;
        return settings;
    }

    // Finds a column by field name without regard to case, so "state" also matches "STATE". Null
    // when the grid has no such column.
    static TColumnEh *column(TDBGridEh *grid, const QString &field)
    {
        for (TColumnEh *c : grid->Columns())
            if (c->FieldName().compare(field, Qt::CaseInsensitive) == 0)
                return c;
        return nullptr;
    }

    // Searches all levels below the widget. QAbstractButton is the common base of push buttons and
    // tool buttons, so callers need not know which one the form uses.
    static QAbstractButton *tool(QWidget *w, const char *name)
    {
        return w->findChild<QAbstractButton *>(QString::fromLatin1(name));
    }

    // Drops the captions, for checks and failure messages that concern the texts alone.
    QStringList shownTexts() const
    {
        QStringList l;
        for (const Shown &s : m_shown)
            l << s.text;
        return l;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Must precede the load below, since the module maps this block as it is loaded.
        ensureDisplayBlock();
        QLibrary probe(TaModule::defaultFileName());
        if (!probe.load() || !probe.resolve("TAJZSZ"))
            QSKIP("the module's settings window is not built in this tree");
        QVERIFY(m_dir.isValid());
        prepareShellTestEnvironment();
        m_ini = m_dir.filePath(QStringLiteral("qzshell.ini"));
        qputenv("QZ_INI", m_ini.toLocal8Bit());
        m_db = m_dir.filePath(QStringLiteral("demo.db"));
        QString error;
        QVERIFY2(createDemoDatabase(m_db, &error), qPrintable(error));
        setupShellApplication();
        // The tests compare Chinese button texts, so a missing translation is reported here once,
        // before it can make them fail one by one.
        QVERIFY2(installShellTranslations(), "Qt's Chinese translations (qt6-translations-l10n) are missing");
        // Keeps the caption as well as the text and answers OK at once, so a message does not stop
        // a test that is not expecting one.
        setQzMsgBoxHandler([this](const QString &text, const QString &caption, int) {
            m_shown.append({text, caption});
            return int(QZ_IDOK);
        });
        // User 1002 is the normal session of these tests; those that log in as someone else have
        // to come back to it.
        QVERIFY2(OpenGateway(m_db, 1002, QString::fromLatin1(shellTestPassword()), &error), qPrintable(error));
    }
    void init() { m_shown.clear(); }

    // The export's file dialog is Qt's own: its buttons and labels are Chinese.
    void exportFileDialogSpeaksChinese()
    {
        MainWindow window(m_db, m_ini);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *settings = openSettings(window);
        QVERIFY(settings);
        QAbstractButton *excel = tool(settings, "btnExcel");
        QVERIFY(excel);
        QTRY_VERIFY(excel->isEnabled());

        // Filled while the dialog is open and checked after it has closed. A QVERIFY inside the
        // lambda would only leave the lambda, and the test would go on.
        QStringList buttons, labels;
        bool seen = false;
        qztest::whenDialog(this, [&](QDialog *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            // Records whether the dialog really is Qt's file dialog, so that a different one is
            // reported as such and not as a missing button.
            seen = files != nullptr;
            if (!files)
                return;
            for (QDialogButtonBox *box : files->findChildren<QDialogButtonBox *>())
                for (QAbstractButton *b : box->buttons())
                    buttons << withoutMnemonic(b->text());
            for (QLabel *l : files->findChildren<QLabel *>())
                if (!l->text().isEmpty())
                    labels << withoutMnemonic(l->text());
            // Ends the dialog without choosing a file, which lets the click on the export button
            // return.
            files->reject();
        });
        QTest::mouseClick(excel, Qt::LeftButton);
        QVERIFY(seen);
        QVERIFY2(buttons.contains(QStringLiteral("保存")), qPrintable(buttons.join(u'|')));
        QVERIFY2(buttons.contains(QStringLiteral("取消")), qPrintable(buttons.join(u'|')));
        for (const QString &l : labels)
            QVERIFY2(!l.contains(QStringLiteral("Look in")) && !l.contains(QStringLiteral("File name")), qPrintable(l));

        // Shortcut texts in menus too (查看's Return).
        const QString returnKey = QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText);
        // The text must be translated but also present: an empty string would pass a test for the
        // missing English word alone.
        QVERIFY2(!returnKey.contains(QStringLiteral("Return")) && !returnKey.isEmpty(), qPrintable(returnKey));

        // 切换账套 asks through Qt's input dialog: its buttons are Chinese too.
        QStringList choice;
        // Registered before the action is triggered, as the trigger does not return until the
        // dialog is closed. Rejecting it leaves the account set as it was.
        qztest::whenDialog(this, [&](QDialog *dialog) {
            for (QDialogButtonBox *box : dialog->findChildren<QDialogButtonBox *>())
                for (QAbstractButton *b : box->buttons())
                    choice << withoutMnemonic(b->text());
            dialog->reject();
        });
        window.actSwitchBook()->trigger();
        QVERIFY2(choice.contains(QStringLiteral("确定")) && choice.contains(QStringLiteral("取消")),
                 qPrintable(choice.join(u'|')));
        QVERIFY(m_shown.isEmpty());
    }

    // The settings window opens maximised with the module's icon; the main window's title (and
    // a message box's) names the application once; a long message title fits its box.
    void titlesAndWindow()
    {
        MainWindow window(m_db, m_ini);
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *settings = openSettings(window);
        QVERIFY(settings);
        QMdiSubWindow *sub = window.mdiArea()->currentSubWindow();
        QVERIFY(sub->isMaximized());
        QVERIFY(!sub->windowIcon().isNull());
        // QIcon has no comparison of its own, so both icons are rendered at 16 pixels and the
        // images compared.
        QCOMPARE(sub->windowIcon().pixmap(16).toImage(), settings->windowIcon().pixmap(16).toImage());

        // The dock opens beside the window, not over it: the maximised window shrinks with the area.
        window.showPendingTasks();
        // The subwindow is resized as the layout settles, so the comparison is repeated until both
        // sizes agree. A dock lying over the area would not shrink the viewport.
        QTRY_COMPARE(sub->size(), window.mdiArea()->viewport()->size());

        const QString app = QStringLiteral("基金核算系统");
        // While a subwindow is maximised its title is shown in brackets within the main window's
        // title. This can follow a little later, hence the wait.
        QTRY_VERIFY2(window.windowTitle().contains(QStringLiteral("[TA结转设置]")), qPrintable(window.windowTitle()));
        const QString shown = platformTitle(window.windowTitle());
        // Counted in the title as the platform would show it, so a suffix added there would raise
        // the count to 2.
        QCOMPARE(shown.count(app), 1);
        QVERIFY2(!shown.contains(QStringLiteral(" — ")), qPrintable(shown));

        // A message box's title is its caption, whole, and the box is wide enough for it.
        const QString caption = QStringLiteral("获取TA结转设置数据错误 - 基金核算系统");
        // Without a handler the real message box is built, which is what this check needs. The
        // recording handler is kept to be put back afterwards.
        const QzMsgBoxHandler previous = setQzMsgBoxHandler(nullptr);
        int width = 0, needed = 0;
        QString title;
        // qzMsgBox blocks until its box is closed, so the inspection is queued first and runs from
        // the event loop of the box.
        QTimer::singleShot(0, this, [&] {
            qztest::whenDialog(this, [&](QDialog *dialog) {
                auto *box = qobject_cast<QMessageBox *>(dialog);
                if (!box)
                    return;
                title = platformTitle(box->windowTitle());
                width = box->width();
                // Measured with the font of a title bar, because the caption is drawn there and
                // not in the body of the box.
                needed = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(caption);
                box->accept();
            });
        });
        // The text is a single character, so a wide box can only be the result of its caption.
        qzMsgBox(QStringLiteral("短"), caption, QZ_MB_ICONERROR);
        // Restored before the checks: a failing check leaves the function at once, and the later
        // tests would then meet real, blocking boxes.
        setQzMsgBoxHandler(previous);
        QCOMPARE(title, caption);
        // The 60 pixels leave room beside the text; a caption 300 pixels wide needs a box of at
        // least 361.
        QVERIFY2(width > needed + 60, qPrintable(QStringLiteral("%1 <= %2 + 60").arg(width).arg(needed)));
        QVERIFY(m_shown.isEmpty());

        window.grab().save(qztest::screenshotPath(QStringLiteral("operator-window.png")));
    }

    // 状态 holds "未复核" whole on screen and in print; the frozen columns end in a divider, also
    // with the grid scrolled sideways.
    void statusColumnAndFrozenDivider()
    {
        MainWindow window(m_db, m_ini);
        // Narrow enough that the columns do not fit, which the scroll test further down depends
        // on.
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *settings = openSettings(window);
        QVERIFY(settings);
        auto *grid = settings->findChild<TDBGridEh *>();
        TColumnEh *state = column(grid, QStringLiteral("state"));
        QVERIFY(state);
        // The need is measured in the grid's own font, so the check holds for whichever font is
        // installed. A text 42 pixels wide asks for a column of at least 46.
        const int text = QFontMetrics(grid->font()).horizontalAdvance(QStringLiteral("未复核"));
        QVERIFY2(state->Width() >= text + 4, qPrintable(QStringLiteral("%1 < %2").arg(state->Width()).arg(text + 4)));
        QVERIFY(state->Width() >= 30);
        // The column object and the view must agree, or the width checked above would not be the
        // one on screen.
        QCOMPARE(grid->columnWidth(state->Index()), state->Width());
        const TRepTable table = TRepExportAction::GridTable(grid);
        bool printed = false;
        // The print table is searched by title, and printed records that the column was found;
        // otherwise a missing column would skip the comparison unnoticed.
        for (const TRepTable::Column &c : table.columns)
            if (c.title == QStringLiteral("状态")) {
                printed = true;
                QCOMPARE(c.width, state->Width());
            }
        QVERIFY(printed);

        QTableView *frozen = nullptr;
        // The frozen part is a table view of its own, placed directly in the grid. Views nested
        // deeper are passed over.
        for (QTableView *v : grid->findChildren<QTableView *>())
            if (v != grid && v->parentWidget() == grid)
                frozen = v;
        QVERIFY(frozen);
        QTRY_VERIFY(frozen->isVisible());
        // Looks at the last pixel column of the frozen view at three heights: 2, 50 and 97 for an
        // image 100 pixels high. One pixel of another colour is enough to say that the divider is
        // broken.
        auto dividerDrawn = [frozen] {
            const QImage img = frozen->viewport()->grab().toImage();
            if (img.isNull())
                return false;
            const int x = img.width() - 1;
            const int scale = qRound(img.devicePixelRatio());
            for (int y : {2, img.height() / 2, img.height() - 3})
                if (QColor(img.pixel(x, y)) != TDBGridEh::FrozenDividerColor())
                    return false;
            Q_UNUSED(scale);
            return true;
        };
        QVERIFY(dividerDrawn());
        // A guard for the next step: if there were nothing to scroll, the second look at the
        // divider would prove nothing.
        QVERIFY(grid->horizontalScrollBar()->maximum() > 0);
        grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
        QTRY_VERIFY(dividerDrawn());
        grid->grab().save(qztest::screenshotPath(QStringLiteral("operator-grid-scrolled.png")));
    }

    // The edit dialog from 新增: the focus on the first field; 1000 typed and 12345 pasted into
    // 结转天数 and a 7-character paste into 对应基金 are refused with the fields' messages, and
    // nothing is stored.
    void editDialogRefusesWhatDoesNotFit()
    {
        // A maker, who may add.
        CloseGateway();
        QString error;
        QVERIFY2(OpenGateway(m_db, 1001, QString::fromLatin1(shellTestPassword()), &error), qPrintable(error));
        // The destructor restores the session of 1002 on each way out, including a failed check
        // that returns early. The object is declared before the window, so it is destroyed after
        // it and the window does not outlive its login.
        struct Back {
            QString db;
            ~Back()
            {
                CloseGateway();
                QString e;
                OpenGateway(db, 1002, QString::fromLatin1(shellTestPassword()), &e);
            }
        } back{m_db};
        MainWindow window(m_db, m_ini);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *settings = openSettings(window);
        QVERIFY(settings);
        auto *grid = settings->findChild<TDBGridEh *>();
        // Compared again at the end to show that the refused input added no record.
        const int rowsBefore = grid->model()->rowCount();
        QAbstractButton *add = tool(settings, "btnAdd");
        QVERIFY(add);
        QTRY_VERIFY(add->isEnabled());

        // The starting values differ from the expected ones, so a step that gives up early inside
        // the dialog shows as a failed comparison afterwards.
        QString focusName, daysAfterType, daysAfterPaste, fundAfterPaste;
        double daysValue = -1;
        QStringList messages;
        bool fundWritable = false;
        qztest::whenDialog(this, [&](QDialog *dialog) {
            if (!QTest::qWaitForWindowActive(dialog))
                return;
            // The focus can sit on an unnamed inner widget, such as the line edit within an
            // editable combo box. In that case the name of its parent is taken.
            if (QWidget *f = dialog->focusWidget())
                focusName = f->objectName().isEmpty() && f->parentWidget() ? f->parentWidget()->objectName()
                                                                            : f->objectName();
            auto *days = dialog->findChild<QLineEdit *>(QStringLiteral("edtjzts"));
            auto *fund = dialog->findChild<QLineEdit *>(QStringLiteral("edtdyjj"));
            auto *kind = dialog->findChild<QComboBox *>(QStringLiteral("cmbywlx"));
            if (!days || !fund || !kind)
                return;
            days->setFocus(Qt::MouseFocusReason);
            // The focus may arrive only after events have run, so the typing waits for it.
            if (!QTest::qWaitFor([days] { return days->hasFocus(); }, 5000))
                return;
            // Typed one character at a time: 1, 10 and 100 are accepted, and the last 0 would make
            // 1000. It is refused with a message, so the field keeps 100.
            QTest::keyClicks(days, QStringLiteral("1000"));
            if (!QTest::qWaitFor([this] { return !m_shown.isEmpty(); }, 5000))
                return;
            daysAfterType = days->text();
            QApplication::clipboard()->setText(QStringLiteral("12345"));
            // With everything selected the paste would replace the whole content, so finding 100
            // afterwards means that the paste was refused as a whole and not cut short.
            days->selectAll();
            // The first refusal is already on record, so the wait is for the count to grow, not
            // merely for a message to exist.
            const int before = int(m_shown.size());
            QTest::keyClick(days, Qt::Key_V, Qt::ControlModifier);
            if (!QTest::qWaitFor([this, before] { return m_shown.size() > before; }, 5000))
                return;
            daysAfterPaste = days->text();
            // Text and value are read separately, since a refusal must leave the number behind the
            // field at 100 as well.
            daysValue = days->property("Value").toDouble();

            // 对应基金 is open for 转入 (code 3) only.
            for (int i = 0; i < kind->count(); ++i)
                if (kind->itemText(i).contains(QStringLiteral("转入")))
                    kind->setCurrentIndex(i);
            // Read after the type has been changed. On a field still read-only the paste would
            // fail for a different reason.
            fundWritable = !fund->isReadOnly();
            fund->setFocus(Qt::MouseFocusReason);
            if (!QTest::qWaitFor([fund] { return fund->hasFocus(); }, 5000))
                return;
            // Seven characters go into an empty field, so a whole refusal leaves it empty, while
            // truncation would leave the first few.
            QApplication::clipboard()->setText(QStringLiteral("ABCDEFG"));
            const int beforeFund = int(m_shown.size());
            QTest::keyClick(fund, Qt::Key_V, Qt::ControlModifier);
            if (!QTest::qWaitFor([this, beforeFund] { return m_shown.size() > beforeFund; }, 5000))
                return;
            fundAfterPaste = fund->text();
            // Copied before the dialog is cancelled, so the list holds only what the three inputs
            // caused.
            messages = shownTexts();
            auto *cancel = dialog->findChild<QAbstractButton *>(QStringLiteral("BBtnCancel"));
            if (cancel)
                QTest::mouseClick(cancel, Qt::LeftButton);
        });
        QTest::mouseClick(add, Qt::LeftButton);
        // The first check also reveals a dialog that never became active, because the name is then
        // still empty.
        QCOMPARE(focusName, QStringLiteral("cbZT"));
        QCOMPARE(daysAfterType, QStringLiteral("100"));
        QCOMPARE(daysAfterPaste, QStringLiteral("100"));
        QCOMPARE(daysValue, 100.0);
        QVERIFY(fundWritable);
        QCOMPARE(fundAfterPaste, QString());
        const QString range = qz::workflow::text::DaysRange;
        // One message per refused input, in order: the typed fourth digit, the pasted number and
        // the pasted fund code.
        QCOMPARE(messages, (QStringList{range, range, qz::workflow::text::CorrespondingFundLength}));
        QTRY_COMPARE(grid->model()->rowCount(), rowsBefore);
    }

    // Editing a stored setting: its key fields are read-only combos that look plain (the form's
    // read-only colour, no drop-down arrow), and the focus starts on a field that can change.
    void editDialogReadOnlyCombosPlain()
    {
        CloseGateway();
        QString error;
        // Editing is done as 1001 here too, with the same kind of guard as in the test above to
        // return to 1002.
        QVERIFY2(OpenGateway(m_db, 1001, QString::fromLatin1(shellTestPassword()), &error), qPrintable(error));
        struct Back {
            QString db;
            ~Back()
            {
                CloseGateway();
                QString e;
                OpenGateway(db, 1002, QString::fromLatin1(shellTestPassword()), &e);
            }
        } back{m_db};
        MainWindow window(m_db, m_ini);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *settings = openSettings(window);
        QVERIFY(settings);
        QAbstractButton *edit = tool(settings, "btnEdit");
        QVERIFY(edit);
        // The button becomes usable some time after the rows have loaded, so a click right away
        // could be lost.
        QTRY_VERIFY(edit->isEnabled());

        QString focusName;
        QStringList plain, notPlain;
        // Turns false as soon as one of the combos found is not marked ReadOnly.
        bool writableKind = true;
        qztest::whenDialog(this, [&](QDialog *dialog) {
            if (!QTest::qWaitForWindowActive(dialog))
                return;
            if (QWidget *f = dialog->focusWidget())
                focusName = f->objectName();
            // A combo that is not found is passed over here and noticed later, when the count of
            // plain ones falls short of 4.
            for (const char *name : {"cbZT", "cbbFjjjdm", "cbbXss", "cmbywlx"}) {
                auto *combo = dialog->findChild<QComboBox *>(QString::fromLatin1(name));
                if (!combo)
                    continue;
                if (!combo->property("ReadOnly").toBool()) {
                    writableKind = false;
                    continue;
                }
                // The check is made on drawn pixels, because the property alone does not tell
                // whether an arrow is still painted.
                const QImage img = combo->grab().toImage();
                const QColor face(240, 240, 240);
                // Where the style draws the button and its arrow: nothing but the field colour.
                bool clean = QColor(img.pixel(img.width() / 2, 2)) == face;
                // Covers the right end of the field without its frame: for a combo of 100 by 25
                // pixels these are x from 80 to 96 and y from 3 to 21. The pixel tested above adds
                // the middle of the upper edge.
                for (int x = img.width() - 20; x < img.width() - 3; ++x)
                    for (int y = 3; y < img.height() - 3; ++y)
                        clean = clean && QColor(img.pixel(x, y)) == face;
                (clean ? plain : notPlain) << QString::fromLatin1(name);
            }
            dialog->grab().save(qztest::screenshotPath(QStringLiteral("operator-edit-dialog.png")));
        });
        QTest::mouseClick(edit, Qt::LeftButton);
        QVERIFY(writableKind);
        // Lists the offending combos by name when the check fails.
        QVERIFY2(notPlain.isEmpty(), qPrintable(notPlain.join(u',')));
        QCOMPARE(plain.size(), 4);
        // Either field is accepted, as which of them is open depends on the type of the record
        // being edited.
        QVERIFY2(focusName == QStringLiteral("edtjzts") || focusName == QStringLiteral("edtdyjj"), qPrintable(focusName));
    }

    // The legend's swatch of 未复核 follows the pending colour chosen in 显示颜色设置.
    void legendSwatchFollowsPendingColour()
    {
        MainWindow window(m_db, m_ini);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *settings = openSettings(window);
        QVERIFY(settings);
        auto *swatch = settings->findChild<QLabel *>(QStringLiteral("Label6"));
        QVERIFY(swatch);
        // Samples the middle of the label, away from a border that might have a colour of its own.
        auto centre = [swatch] {
            const QImage img = swatch->grab().toImage();
            return QColor(img.pixel(img.width() / 2, img.height() / 2));
        };
        // First shows that the swatch matches the current setting, so the later match with the new
        // colour is a real change.
        QCOMPARE(centre(), TColorToQColor(readDisplayColors().pendingFontColor));

        const QColor chosen(0x12, 0xA0, 0x34);
        bool accepted = false;
        qztest::whenDialog(this, [&](QDialog *dialog) {
            auto *colors = qobject_cast<DisplayColorsDialog *>(dialog);
            if (!colors)
                return;
            // The colour button opens a second modal dialog on top of the first. Its handling is
            // queued before the click and runs in the picker's event loop, where the picker is the
            // active modal widget.
            QTimer::singleShot(0, this, [chosen] {
                if (auto *picker = qobject_cast<QColorDialog *>(QApplication::activeModalWidget())) {
                    picker->setCurrentColor(chosen);
                    picker->accept();
                }
            });
            QTest::mouseClick(colors->colorButton(3), Qt::LeftButton);
            // The confirming button is found by its role and not by its text, so the check does
            // not depend on the translation.
            for (QDialogButtonBox *box : colors->findChildren<QDialogButtonBox *>())
                for (QAbstractButton *b : box->buttons())
                    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) {
                        QTest::mouseClick(b, Qt::LeftButton);
                        accepted = true;
                    }
        });
        window.actDisplayColors()->trigger();
        QVERIFY(accepted);
        // The stored value is expected at once, while the swatch is redrawn through events and may
        // follow later.
        QCOMPARE(readDisplayColors().pendingFontColor, QColorToTColor(chosen));
        QTRY_COMPARE(centre(), chosen);
        ensureDisplayBlock();
        window.applyDisplayColors(DisplayColors::defaults());
    }

    // The printout names the account set, the user and the time, and numbers its pages.
    void printoutTitleAndPages()
    {
        MainWindow window(m_db, m_ini);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *settings = openSettings(window);
        QVERIFY(settings);
        auto *print = settings->findChild<TRepPrintAction *>();
        QVERIFY(print);
        const QString pdf = m_dir.filePath(QStringLiteral("operator.pdf"));
        // Sends the printout to a PDF in the temporary directory, where its text can be read back.
        print->SetOutputFileName(pdf);
        QAbstractButton *button = tool(settings, "btnPrint");
        QTRY_VERIFY(button->isEnabled());
        // The printed time has whole seconds only. A print at 10:00:05.7 carries 10:00:05, which
        // would lie before an exact starting time, so one second is taken off.
        const QDateTime from = QDateTime::currentDateTime().addSecs(-1);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY2(m_shown.isEmpty(), qPrintable(shownTexts().join('\n')));
        QVERIFY(QFileInfo(pdf).size() > 0);
        const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        // The checks up to here need no extra tool, so only the reading of the text is skipped.
        if (pdftotext.isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        QProcess p;
        // The dash as output name makes the tool write to standard output, and -layout keeps the
        // parts of a line together.
        p.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(p.waitForFinished(60000));
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        const BookEntry book = MainWindow::userBooks().first();
        QVERIFY2(text.contains(QStringLiteral("TA结转")), qPrintable(text));
        // pdftotext reads some glyphs of the CJK font back as radicals (长 as ⻓): the number and
        // the name's first characters tell the account set.
        QVERIFY2(text.contains(QStringLiteral("账套：%1_%2").arg(book.id).arg(book.name.left(2))), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("操作员：1002")), qPrintable(text));
        const QRegularExpression stamp(QStringLiteral("打印时间：(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)"));
        const QRegularExpressionMatch m = stamp.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        // Parsing the captured text makes it comparable with the clock; a time outside the span of
        // this test would mean a wrong or stale stamp.
        const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(at >= from && at <= QDateTime::currentDateTime().addSecs(1));
        // 页 comes back as the radical ⻚, and the spaces between CJK glyphs are not kept.
        const QRegularExpression pageNo(QStringLiteral("第\\s*(\\d+)\\s*[页⻚]\\s*共\\s*(\\d+)\\s*[页⻚]"));
        auto it = pageNo.globalMatch(text);
        // Starts at -1 so that it cannot equal the page count when no page number was found.
        int pages = 0, total = -1;
        while (it.hasNext()) {
            const QRegularExpressionMatch pm = it.next();
            // The running count must equal the number printed on each page, so a gap, a repetition
            // or a wrong start fails. For three pages the numbers are 1, 2 and 3, and the last
            // stated total has to be 3 as well.
            ++pages;
            QCOMPARE(pm.captured(1).toInt(), pages);
            total = pm.captured(2).toInt();
        }
        QVERIFY2(pages >= 1, qPrintable(text.right(300)));
        QCOMPARE(total, pages);
        QVERIFY2(text.contains(QStringLiteral("未复核")), qPrintable(text));

        const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
        // A picture of the first page is made where the tool is installed; without it the test
        // still passes.
        if (!pdftoppm.isEmpty()) {
            QProcess r;
            r.start(pdftoppm, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"), QStringLiteral("-f"),
                               QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), pdf,
                               qztest::screenshotPath(QStringLiteral("operator-print"))});
            QVERIFY(r.waitForFinished(60000));
        }
    }

    // The account sets chosen are the user's own and come back when the window is reopened.
    void accountSetsRemembered()
    {
        const QVector<BookEntry> books = MainWindow::userBooks();
        QVERIFY(books.size() >= 2);
        // The second set is chosen because the helper selects the first one: only a different
        // value can show that the choice was stored.
        const int chosen = books.at(1).id;
        {
            // This window lives in a block of its own, so it is closed and destroyed before the
            // ini file is read and the second window opened.
            MainWindow window(m_db, m_ini);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QWidget *settings = openSettings(window);
            QVERIFY(settings);
            QVERIFY(window.switchBook(chosen));
            // Waits until the settings window has taken over the choice; closing earlier could
            // store the previous set.
            QTRY_COMPARE(settings->findChild<QComboBox *>(QStringLiteral("cbztbh"))->property("CodeText").toString(),
                         QString::number(chosen));
            QVERIFY(window.close());
        }
        QString stored;
        // The section carries the user number, which keeps the choice of one user apart from that
        // of another.
        QVERIFY(ReadIniValue(m_ini, QStringLiteral("User1002"), QStringLiteral("TAJZSZ_Books"), stored));
        QCOMPARE(stored, QString::number(chosen));

        MainWindow window(m_db, m_ini);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Opened directly and not through the helper, which would switch to the first set and hide
        // what was remembered.
        window.actSettingsWindow()->trigger();
        QMdiSubWindow *sub = window.mdiArea()->currentSubWindow();
        QVERIFY(sub && sub->widget());
        auto *combo = sub->widget()->findChild<QComboBox *>(QStringLiteral("cbztbh"));
        QVERIFY(combo);
        QTRY_COMPARE(combo->property("CodeText").toString(), QString::number(chosen));
        auto *grid = sub->widget()->findChild<TDBGridEh *>();
        // Rows must appear without a call to switchBook, so the restored set is also loaded and
        // not merely displayed in the combo.
        QTRY_VERIFY(grid->model()->rowCount() > 0);
        QVERIFY2(m_shown.isEmpty(), qPrintable(shownTexts().join('\n')));
    }

    // qzshell --help with no display at all prints the usage and succeeds.
    void helpWithoutDisplay()
    {
        // The directory can be given from outside; otherwise the program is looked for beside the
        // test itself.
        const QString bin = qEnvironmentVariable("QZ_BIN_DIR", QCoreApplication::applicationDirPath());
        const QString shell = QDir(bin).filePath(QStringLiteral("qzshell"));
        QVERIFY2(QFileInfo::exists(shell), qPrintable(shell));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child process inherits the test's environment, so the platform choice and both
        // display variables are taken out to leave it without a screen.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.start(shell, {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // A crash is told apart from an ordinary exit first, as the exit code means something only
        // after a normal end.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        // Two option names stand for the whole usage text, and they must arrive on standard output
        // and not on the error channel.
        QVERIFY2(out.contains(QStringLiteral("--db")) && out.contains(QStringLiteral("--screenshot")), qPrintable(out));
    }
};

QTEST_MAIN(TestShellOperator)
#include "tst_shell_operator.moc"
