// SPDX-License-Identifier: MIT
// The identity dialogs as the user meets them: the log-in's code, new-password and enrolment
// steps, 修改密码 and 动态口令绑定 from the menu, the idle lock over an open dialog, the log-in
// notice. The server's answers come from a small script of the contract's steps; the end-to-end
// cases log in to a real demo database.
#include "Dllinterface.h"
#include "IdentityDialogs.h"
#include "IdleLock.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "ModalDialogs.h"
#include "PendingTasksWidget.h"
#include "Screenshots.h"
#include "ShellMain.h"
#include "ShellTestDb.h"
#include "qzmsgbox.h"
#include "qzqrcode.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

namespace {

// One message box as the handler set in initTestCase caught it. The tests count these records and
// compare their text to tell a box from an error shown inside a dialog.
struct Shown {
    QString text;
    QString caption;
    int flags = 0;
};

// The script accepts just these values. kCode has six digits, the length the code box takes, and
// the two secrets differ, so a dialog that kept showing the first one after a wrong code would be
// noticed.
const QString kUserName = QStringLiteral("测试员");
const QString kPassword = QStringLiteral("Old-pass1");
const QString kCode = QStringLiteral("246810");
const QString kSecret = QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
const QString kFreshSecret = QStringLiteral("KRSXG5CTMVRXEZLUKRSXG5CTMVRXEZLU");

// Builds the URI the script hands out, for user 7. Both arguments go in with one arg() call, and
// %1 is filled in two places. The tests call it again to work out the QR image they expect, so
// script and expectation cannot drift apart.
QString uriOf(const QString &secret)
{
    return QStringLiteral("otpauth://totp/%1:7?secret=%2&issuer=%1").arg(QStringLiteral("qz"), secret);
}

// The server's side of a log-in as the contract orders its checks, for one user (7): password,
// then the code (or an enrolment), then the password's age. It keeps what it was sent.
struct ScriptedServer {
    // The three switches choose the path. needCode with enrolled asks for a code, needCode without
    // enrolled starts an enrolment, and expired adds the password change after either of them. A
    // success clears the state it settled: enrolled becomes true, expired becomes false.
    bool needCode = false;
    bool enrolled = true;
    bool expired = false;
    QString pendingSecret = kSecret;
    QString storedPassword = kPassword;
    QList<LoginRequest> requests;

    // Each call runs the checks from the top and keeps no memory of an earlier step, so the caller
    // has to send user and password again along with the code or the new password. The operator
    // changes its own members, which is why tests that read them afterwards pass the server
    // through std::ref.
    LoginReply operator()(const LoginRequest &r)
    {
        // Recorded before the first check, so refused requests count too. A test that expects two
        // requests therefore proves that nothing was sent in between.
        requests.append(r);
        LoginReply reply;
        reply.demo = false;
        // A refusal sets only the error and leaves step and rc at their defaults. The same shape
        // is used for a wrong code below, while the steps that ask for more input set step and rc.
        if (r.userId != 7 || r.password != storedPassword) {
            reply.error = QStringLiteral("用户名或密码错误");
            return reply;
        }
        if (needCode && enrolled) {
            if (r.code.isEmpty()) {
                reply.step = LoginReply::NeedCode;
                reply.rc = LoginNeedCode;
                return reply;
            }
            if (r.code != kCode) {
                reply.error = QStringLiteral("动态口令错误");
                return reply;
            }
        } else if (needCode) {
            // A first request without a code gets kSecret. A wrong code such as 000000 gets
            // kFreshSecret and the same step again. Only kCode falls through to the password's age
            // check, with enrolled set.
            if (r.code != kCode) {
                // Each such answer makes a fresh secret.
                pendingSecret = r.code.isEmpty() ? kSecret : kFreshSecret;
                reply.step = LoginReply::NeedEnrolment;
                reply.rc = LoginNeedEnrolment;
                reply.enrolSecret = pendingSecret;
                reply.enrolUri = uriOf(pendingSecret);
                return reply;
            }
            enrolled = true;
        }
        if (expired) {
            // An empty new password means the caller has not been asked yet and gets the expiry
            // text. One that is too short, such as the four characters of Ab1!, gets the length
            // text under the same step, so the caller can tell the two apart only by the error.
            if (r.newPassword.isEmpty() || r.newPassword.size() < 8) {
                reply.step = LoginReply::NeedNewPassword;
                reply.rc = LoginNeedNewPassword;
                reply.error = r.newPassword.isEmpty() ? QStringLiteral("密码已超过90天未修改，请设置新密码")
                                                      : QStringLiteral("密码至少需要8个字符");
                return reply;
            }
            // From here on the old password no longer passes the first check, as on a server that
            // has stored the change.
            storedPassword = r.newPassword;
            expired = false;
        }
        reply.step = LoginReply::Done;
        // On success rc carries the user's id. The fields below feed the log-in notice: 09:30 UTC
        // shows as 17:30 in the tests' time zone, and the two failures make showLoginNotice raise
        // a message box unless a test sets them to 0.
        reply.rc = 7;
        reply.userName = kUserName;
        reply.lastLogin = QDateTime(QDate(2027, 1, 2), QTime(9, 30), QTimeZone::utc());
        reply.lastAddress = QStringLiteral("10.0.0.8");
        reply.failedSince = 2;
        reply.idleMinutes = 15;
        return reply;
    }
};

// Under a real X server (QZ_ROOT_SNAPSHOT_DIR set) the whole screen as the window system drew it;
// always the widget's own picture beside the other tests' ones.
void snapshot(QWidget *widget, const QString &name)
{
    // Runs the event loop for a moment so that pending layout and paint events are done before the
    // picture is taken. Timers go on firing meanwhile, so a caller must not count on time standing
    // still here.
    QTest::qWait(150);
    widget->grab().save(qztest::screenshotPath(name + QStringLiteral(".png")));
    const QString dir = qEnvironmentVariable("QZ_ROOT_SNAPSHOT_DIR");
    // execute() waits for the external command to end, so the screen cannot change under it. Its
    // result is not looked at: a missing command costs the picture and does not fail the test.
    if (!dir.isEmpty())
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     QDir(dir).filePath(name + QStringLiteral(".png"))});
}

template <typename T> T *activeModal()
{
    return qobject_cast<T *>(QApplication::activeModalWidget());
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a _data slot exists, with init
// before and cleanup after each run. A failed QVERIFY inside a lambda or helper returns only from
// that lambda or helper. The tests therefore note that a dialog was seen and check the outcome
// again after it has closed.
class TestShellIdentity : public QObject {
    Q_OBJECT

private:
    // Holds the ini file, the settings and the demo database. It has to live as long as the test
    // object, because its destructor removes the directory with everything in it.
    QTemporaryDir m_dir;
    QString m_db;
    // Filled by the message box handler and emptied by init, so its size is the number of boxes
    // since the current test or row began.
    QList<Shown> m_shown;

    // A log-in dialog with the user and password typed, 确定 pressed; the step's dialog is driven
    // by step while the press runs.
    void pressLogin(LoginDialog &dialog, const QString &password, const std::function<void(QDialog *)> &step)
    {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // A remembered user may already stand in the box: with 1003 there, typing 7 would log in
        // as 10037.
        dialog.edtUser()->clear();
        QTest::keyClicks(dialog.edtUser(), QStringLiteral("7"));
        QTest::keyClicks(dialog.edtPassword(), password);
        // Has to be set up before the click. The press opens the step's dialog and comes back only
        // when that dialog is done, so nothing after the click could drive it.
        if (step)
            qztest::whenDialog(this, step);
        QTest::mouseClick(dialog.btnOK(), Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        prepareShellTestEnvironment();
        // The ini file and the settings path are redirected before the first QSettings object is
        // made, so the tests read and write below m_dir and leave the real user's settings alone.
        qputenv("QZ_INI", m_dir.filePath(QStringLiteral("qzshell.ini")).toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        m_db = m_dir.filePath(QStringLiteral("demo.db"));
        QString error;
        QVERIFY2(createDemoDatabase(m_db, &error), qPrintable(error));
        // Records the box and answers QZ_IDOK at once, so no test has to find and close a message
        // box. The handler captures this and stays installed for all the tests.
        setQzMsgBoxHandler([this](const QString &text, const QString &caption, int flags) {
            m_shown.append({text, caption, flags});
            return int(QZ_IDOK);
        });
    }

    void init()
    {
        m_shown.clear();
        // Removes the whole login group, the remembered user included. Without it the user of one
        // test would be filled into the log-in dialog of the next.
        QSettings().remove(QStringLiteral("login"));
    }
    // Also runs after tests that used only the scripted server. It ends the session a test opened
    // on the demo database, so the next one starts logged out.
    void cleanup() { CloseGateway(); }

    // ---- the code step ---------------------------------------------------------------------

    void codeStep_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("message");
        QTest::newRow("right code") << kCode << false << true << QString();
        QTest::newRow("wrong code") << QStringLiteral("111111") << false << false << QStringLiteral("动态口令错误");
        // The right code is typed and then dropped by the cancel button. The log-in must stay open
        // with no message, and the server must have seen the first request alone.
        QTest::newRow("cancelled") << kCode << true << false << QString();
        // Letters are not taken; what is left is too short to send.
        QTest::newRow("letters") << QStringLiteral("24a68b10") << false << true << QString();
    }
    void codeStep()
    {
        QFETCH(QString, typed);
        QFETCH(bool, cancel);
        QFETCH(bool, loggedIn);
        QFETCH(QString, message);
        ScriptedServer server;
        server.needCode = true;
        // With std::ref the dialog calls this very object. A copy would collect the requests
        // itself and leave server.requests empty here.
        LoginDialog dialog(std::ref(server));
        bool seen = false;
        pressLogin(dialog, kPassword, [&](QDialog *d) {
            auto *code = qobject_cast<CodeDialog *>(d);
            QVERIFY(code);
            seen = true;
            QCOMPARE(code->windowTitle(), QStringLiteral("动态口令"));
            QTest::keyClicks(code->edtCode(), typed);
            if (cancel) {
                QTest::mouseClick(code->btnCancel(), Qt::LeftButton);
                return;
            }
            QTest::mouseClick(code->btnOK(), Qt::LeftButton);
            if (typed.contains(u'a')) {
                // "246810" minus the letters is the right code: the validator kept only digits.
                QCOMPARE(code->edtCode()->text(), kCode);
            }
        });
        QVERIFY(seen);
        // An open dialog's result() is 0, the same value as Rejected, so this also holds when the
        // log-in simply stays open. That it really is still visible is checked further down.
        QCOMPARE(dialog.result() == QDialog::Accepted, loggedIn);
        // The first request carries no code and is answered with NeedCode, the second carries the
        // typed one. A cancelled code step never gets to the second.
        QCOMPARE(server.requests.size(), cancel ? 1 : 2);
        if (!cancel) {
            // The second request is the first one again with the code.
            QCOMPARE(server.requests[1].userId, 7);
            QCOMPARE(server.requests[1].password, kPassword);
            QCOMPARE(server.requests[1].code, typed.contains(u'a') ? kCode : typed);
        }
        QCOMPARE(m_shown.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QCOMPARE(m_shown[0].text, message);
        // Holds for all four rows: the password box is emptied after a success, a refusal and a
        // cancel alike.
        QVERIFY(dialog.edtPassword()->text().isEmpty());
        if (loggedIn) {
            QCOMPARE(dialog.userId(), 7);
            QCOMPARE(dialog.reply().userName, kUserName);
        } else {
            QVERIFY(dialog.isVisible());
        }
    }

    // The short code is refused by the dialog itself, as there is no server here. Seven nines are
    // then typed into the box. Whether the 1234 was kept or cleared, six characters must remain:
    // 1234 and two nines, or six nines.
    void codeDialogRefusesShortCode()
    {
        CodeDialog dialog;
        dialog.show();
        QTest::keyClicks(dialog.edtCode(), QStringLiteral("1234"));
        QTest::mouseClick(dialog.btnOK(), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.lblMessage()->text(), QStringLiteral("动态口令是6位数字，请重新输入。"));
        QTest::keyClicks(dialog.edtCode(), QStringLiteral("9999999"));
        QCOMPARE(dialog.edtCode()->text().size(), 6);
        snapshot(&dialog, QStringLiteral("identity-code"));
    }

    // ---- the change of password ------------------------------------------------------------

    void forcedChangeAtLogin()
    {
        ScriptedServer server;
        server.expired = true;
        LoginDialog dialog(std::ref(server));
        pressLogin(dialog, kPassword, [&](QDialog *d) {
            auto *change = qobject_cast<ChangePasswordDialog *>(d);
            QVERIFY(change);
            QCOMPARE(change->lblMessage()->text(), QStringLiteral("密码已超过90天未修改，请设置新密码"));
            QVERIFY(change->lblRules()->text().contains(QStringLiteral("至少8个字符")));
            QVERIFY(!change->edtOld()->isVisible()); // just given at the log-in
            // Not the same twice: refused before anything is sent.
            QTest::keyClicks(change->edtNew(), QStringLiteral("New-pass2"));
            // The repeat differs in its last character only. The count of requests stays at 1, the
            // plain log-in that led to this dialog.
            QTest::keyClicks(change->edtRepeat(), QStringLiteral("New-pass3"));
            QTest::mouseClick(change->btnOK(), Qt::LeftButton);
            QCOMPARE(change->lblError()->text(), QStringLiteral("两次输入的新密码不一致，请重新输入。"));
            QCOMPARE(server.requests.size(), 1);
            // The server's refusal is shown in the dialog, which stays.
            QTest::keyClicks(change->edtNew(), QStringLiteral("Ab1!"));
            QTest::keyClicks(change->edtRepeat(), QStringLiteral("Ab1!"));
            QTest::mouseClick(change->btnOK(), Qt::LeftButton);
            QVERIFY(change->isVisible());
            QVERIFY(change->lblError()->isVisible());
            QCOMPARE(change->lblError()->text(), QStringLiteral("密码至少需要8个字符"));
            QVERIFY(change->edtNew()->text().isEmpty());
            snapshot(change, QStringLiteral("identity-change-refused"));
            // The dialog must have emptied both boxes again. Otherwise Ab1!New-pass2 would be sent
            // and stored, and the comparisons after the log-in would fail.
            QTest::keyClicks(change->edtNew(), QStringLiteral("New-pass2"));
            QTest::keyClicks(change->edtRepeat(), QStringLiteral("New-pass2"));
            QTest::mouseClick(change->btnOK(), Qt::LeftButton);
        });
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The three are the plain log-in, the refused Ab1! and the accepted New-pass2. The change
        // still carries the old password, because the script checks that first.
        QCOMPARE(server.requests.size(), 3);
        QCOMPARE(server.requests[2].password, kPassword);
        QCOMPARE(server.requests[2].newPassword, QStringLiteral("New-pass2"));
        QCOMPARE(server.storedPassword, QStringLiteral("New-pass2"));
        QVERIFY(m_shown.isEmpty());
    }

    void changeFromMenu_data()
    {
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("repeat");
        // The number of calls tells who refused. With 0 the dialog caught the mistake and sent
        // nothing, with 1 the answer came from the changePassword callback.
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("error");
        QTest::newRow("changed") << kPassword << "New-pass2" << "New-pass2" << 1 << QString();
        QTest::newRow("old wrong") << "nope" << "New-pass2" << "New-pass2" << 1 << "原密码错误";
        QTest::newRow("rules") << kPassword << "aaaaaaaa" << "aaaaaaaa" << 1
                               << "密码须包含大写字母、小写字母、数字、其他字符中的至少三种";
        QTest::newRow("not twice the same") << kPassword << "New-pass2" << "New-pass" << 0
                                            << "两次输入的新密码不一致，请重新输入。";
        QTest::newRow("same as old") << kPassword << kPassword << kPassword << 0 << "新密码不能与原密码相同。";
        QTest::newRow("no old") << "" << "New-pass2" << "New-pass2" << 0 << "请输入原密码。";
    }
    void changeFromMenu()
    {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(QString, repeat);
        QFETCH(int, calls);
        QFETCH(QString, error);
        // The main window works on a real session, but the change of password goes to the callback
        // below. The demo user's stored password stays as it is, and later tests can log in with
        // it.
        QVERIFY2(OpenGateway(m_db, 1001, QString::fromLatin1(shellTestPassword()), nullptr), "log-in");
        MainWindow window(m_db, QString());
        QList<QPair<QString, QString>> sent;
        ShellIdentityCalls identity;
        identity.changePassword = [&](const QString &o, const QString &n, QString *e) {
            // Noted before the checks, so a refused attempt counts as a call too. The old password
            // is judged before the new one, which is why the row with the wrong old password gets
            // that error.
            sent.append({o, n});
            if (o != kPassword) {
                *e = QStringLiteral("原密码错误");
                return false;
            }
            if (n == QLatin1String("aaaaaaaa")) {
                *e = QStringLiteral("密码须包含大写字母、小写字母、数字、其他字符中的至少三种");
                return false;
            }
            return true;
        };
        window.setIdentityCalls(identity);
        window.show();
        bool seen = false;
        qztest::whenDialog(this, [&](QDialog *d) {
            auto *change = qobject_cast<ChangePasswordDialog *>(d);
            QVERIFY(change);
            seen = true;
            QCOMPARE(change->windowTitle(), QStringLiteral("修改密码"));
            QVERIFY(change->edtOld()->isVisible());
            QTest::keyClicks(change->edtOld(), oldPassword);
            QTest::keyClicks(change->edtNew(), newPassword);
            QTest::keyClicks(change->edtRepeat(), repeat);
            QTest::mouseClick(change->btnOK(), Qt::LeftButton);
            // Success closes the dialog. A refusal of either kind leaves it open with the reason
            // in its error label.
            QCOMPARE(change->isVisible(), !error.isEmpty());
            if (!error.isEmpty()) {
                QCOMPARE(change->lblError()->text(), error);
                if (calls == 1)
                    snapshot(change, QStringLiteral("identity-change-menu"));
            }
        });
        window.actChangePassword()->trigger();
        QVERIFY(seen);
        QCOMPARE(window.actChangePassword()->text(), QStringLiteral("修改密码(&P)..."));
        QCOMPARE(sent.size(), calls);
        if (calls)
            QCOMPARE(sent[0], qMakePair(oldPassword, newPassword));
        // Only a success is told in a message box. A refusal already stands in the dialog and must
        // not show up a second time.
        QCOMPARE(m_shown.size(), error.isEmpty() ? 1 : 0);
        if (error.isEmpty())
            QCOMPARE(m_shown[0].text, QStringLiteral("密码已修改，下次登录请使用新密码。"));
    }

    // ---- the enrolment ---------------------------------------------------------------------

    void enrolmentAtLogin()
    {
        ScriptedServer server;
        server.needCode = true;
        server.enrolled = false;
        LoginDialog dialog(std::ref(server));
        bool seen = false;
        pressLogin(dialog, kPassword, [&](QDialog *d) {
            auto *enrol = qobject_cast<EnrolmentDialog *>(d);
            QVERIFY(enrol);
            seen = true;
            // The QR code of the reply's URI and its secret, in groups of four.
            const QImage expected = QrCodeImage(uriOf(kSecret), 5);
            // Two null images compare equal, so without this check a failing QR encoder could make
            // the comparison below pass.
            QVERIFY(!expected.isNull());
            // QImage comparison takes the pixel format into account, and the trip through a pixmap
            // may change it. Converting back to the expected format leaves only the picture itself
            // to compare.
            QCOMPARE(enrol->lblQr()->pixmap().toImage().convertToFormat(expected.format()), expected);
            QVERIFY(enrol->lblQr()->isVisible());
            // The 32 characters make eight groups of four. The spaces are for reading only: taking
            // them out must give back the exact secret.
            QCOMPARE(enrol->lblSecret()->text(), QStringLiteral("JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP"));
            QCOMPARE(enrol->lblSecret()->text().remove(u' '), kSecret);
            QVERIFY(enrol->lblSecret()->textInteractionFlags() & Qt::TextSelectableByMouse);
            snapshot(enrol, QStringLiteral("identity-enrolment"));
            // A wrong code: the server's fresh secret replaces the shown one.
            QTest::keyClicks(enrol->edtCode(), QStringLiteral("000000"));
            QTest::mouseClick(enrol->btnOK(), Qt::LeftButton);
            QVERIFY(enrol->isVisible());
            QCOMPARE(enrol->lblSecret()->text().remove(u' '), kFreshSecret);
            QCOMPARE(enrol->lblQr()->pixmap().toImage().convertToFormat(expected.format()),
                     QrCodeImage(uriOf(kFreshSecret), 5));
            QVERIFY(enrol->lblError()->isVisible());
            // The test does not empty the box after the wrong code, so the dialog has to.
            // Otherwise requests[2].code could not be exactly kCode.
            QTest::keyClicks(enrol->edtCode(), kCode);
            QTest::mouseClick(enrol->btnOK(), Qt::LeftButton);
        });
        QVERIFY(seen);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(server.enrolled);
        // The requests are the log-in without a code, the one with 000000 and the one with the
        // right code. Each is a full log-in with user and password.
        QCOMPARE(server.requests.size(), 3);
        QCOMPARE(server.requests[2].code, kCode);
    }

    void enrolmentFromMenu_data()
    {
        QTest::addColumn<bool>("beginWorks");
        QTest::addColumn<QString>("shown");
        QTest::newRow("bound") << true << QStringLiteral("动态口令已绑定，此后登录请输入身份验证器上的动态口令。");
        QTest::newRow("refused") << false << QStringLiteral("请先登录");
    }
    void enrolmentFromMenu()
    {
        QFETCH(bool, beginWorks);
        QFETCH(QString, shown);
        QVERIFY(OpenGateway(m_db, 1002, QString::fromLatin1(shellTestPassword()), nullptr));
        MainWindow window(m_db, QString());
        QStringList confirmed;
        ShellIdentityCalls identity;
        // A refused start fills only the error and leaves secret and uri untouched, so there is
        // nothing for a dialog to show. The text of the error then goes to a message box.
        identity.beginEnrolment = [&](QString *secret, QString *uri, QString *error) {
            if (!beginWorks) {
                *error = QStringLiteral("请先登录");
                return false;
            }
            *secret = kSecret;
            *uri = uriOf(kSecret);
            return true;
        };
        identity.confirmEnrolment = [&](const QString &code, QString *error) {
            confirmed << code;
            if (code != kCode) {
                *error = QStringLiteral("动态口令错误");
                return false;
            }
            return true;
        };
        window.setIdentityCalls(identity);
        window.show();
        bool seen = false;
        // A refused start shows no dialog: nothing waits for one to come later.
        if (beginWorks)
            qztest::whenDialog(this, [&](QDialog *d) {
            auto *enrol = qobject_cast<EnrolmentDialog *>(d);
            QVERIFY(enrol);
            seen = true;
            QCOMPARE(enrol->lblSecret()->text().remove(u' '), kSecret);
            QTest::keyClicks(enrol->edtCode(), QStringLiteral("123456"));
            QTest::mouseClick(enrol->btnOK(), Qt::LeftButton);
            QCOMPARE(enrol->lblError()->text(), QStringLiteral("动态口令错误"));
            QTest::keyClicks(enrol->edtCode(), kCode);
            QTest::mouseClick(enrol->btnOK(), Qt::LeftButton);
        });
        window.actEnrolment()->trigger();
        QCOMPARE(seen, beginWorks);
        const QStringList expected = beginWorks ? QStringList{QStringLiteral("123456"), kCode} : QStringList();
        QCOMPARE(confirmed, expected);
        // Both rows end with exactly one box: the success text, or the error of the refused start.
        // The wrong code 123456 adds none, since its error goes to the dialog's own label.
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown[0].text, shown);
    }

    // ---- the idle lock ---------------------------------------------------------------------

    // A dialog with typed text is open when the lock comes; a wrong password keeps the lock,
    // the right one ends it, and the dialog is there with its text.
    void idleLockKeepsOpenDialog()
    {
        ScriptedServer server;
        QWidget window;
        window.resize(500, 300);
        window.show();
        // The last argument is what the lock calls for 退出. It does nothing here, as this test ends
        // the lock by password.
        IdleLock lock(7, kUserName, std::ref(server), [] {});
        QSignalSpy unlocked(&lock, &IdleLock::unlocked);

        QDialog work(&window);
        work.setWindowTitle(QStringLiteral("编辑"));
        auto *edit = new QLineEdit(&work);
        edit->resize(300, 30);
        work.resize(360, 120);

        bool lockSeen = false;
        QString lockedWhileOpen;
        // Both timers have to be set before exec(), which blocks until the dialog ends. Having
        // work as their context, they are dropped if the dialog goes away first.
        QTimer::singleShot(0, &work, [&] {
            QTest::keyClicks(edit, QStringLiteral("typed before 123"));
            // The interval is shortened only after the text has been typed, so the lock cannot
            // come in the middle of the typing.
            lock.setIdleInterval(300);
            qztest::whenModal(
                [&](QWidget *m) {
                    auto *dialog = qobject_cast<LockDialog *>(m);
                    QVERIFY(dialog);
                    lockSeen = true;
                    QVERIFY(lock.isLocked());
                    QVERIFY(work.isVisible());
                    QCOMPARE(dialog->lblUser()->text(), QStringLiteral("已锁定：7 测试员"));
                    // The dialog and the window behind it each get a cover of their own. Covering
                    // just the active dialog would leave the window's content readable.
                    QVERIFY(work.findChild<QWidget *>(QStringLiteral("lockCover"))->isVisible());
                    QVERIFY(window.findChild<QWidget *>(QStringLiteral("lockCover"))->isVisible());
                    // Esc does not end it.
                    QTest::keyClick(dialog, Qt::Key_Escape);
                    QVERIFY(dialog->isVisible());
                    QTest::keyClicks(dialog->edtPassword(), QStringLiteral("wrong"));
                    QTest::mouseClick(dialog->btnUnlock(), Qt::LeftButton);
                    QVERIFY(dialog->isVisible());
                    QCOMPARE(dialog->lblError()->text(), QStringLiteral("用户名或密码错误"));
                    QVERIFY(dialog->edtPassword()->text().isEmpty());
                    snapshot(dialog, QStringLiteral("identity-lock"));
                    QTest::keyClicks(dialog->edtPassword(), kPassword);
                    QTest::mouseClick(dialog->btnUnlock(), Qt::LeftButton);
                },
                &work);
        });
        // After the unlock the dialog is there with its text; the test ends it.
        QTimer::singleShot(200, &work, [&] {
            // The wait keeps running events, so the lock can come and be ended while this lambda
            // is still on the stack. The text is read only once the unlocked signal has been
            // counted.
            QVERIFY(QTest::qWaitFor([&] { return unlocked.size() == 1; }, 5000));
            lockedWhileOpen = edit->text();
            work.accept();
        });
        const int result = work.exec();
        QVERIFY(lockSeen);
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(lockedWhileOpen, QStringLiteral("typed before 123"));
        QVERIFY(!lock.isLocked());
        // The cover must be gone as a child, not merely hidden, because findChild also finds
        // hidden widgets.
        QVERIFY(!work.findChild<QWidget *>(QStringLiteral("lockCover")));
        // One request for the wrong password and one for the right one, so Esc sent nothing. The
        // unlock flag sets these apart from a new log-in.
        QCOMPARE(server.requests.size(), 2);
        QVERIFY(server.requests[1].unlock);
        QCOMPARE(server.requests[1].userId, 7);
        QCOMPARE(unlocked.first().first().value<LoginReply>().rc, 7);
    }

    // Input keeps the lock away; a program's own events and timers do not.
    void inputDefersLock()
    {
        QWidget window;
        auto *edit = new QLineEdit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        IdleLock lock(7, kUserName, ScriptedServer(), [] {});
        QSignalSpy locked(&lock, &IdleLock::locked);
        // The lock's dialog ends itself through 退出 as soon as it shows.
        connect(&lock, &IdleLock::locked, this, [&] {
            // Queued, so that the click comes when the event loop runs again and the lock's dialog
            // is there to take it. lockDialog() is asked for only when the timer fires.
            QTimer::singleShot(0, &lock, [&] { QTest::mouseClick(lock.lockDialog()->btnExit(), Qt::LeftButton); });
        });
        lock.setIdleInterval(400);
        QElapsedTimer clock;
        clock.start();
        // A key every 100 ms for 1200 ms, against an interval of 400 ms. If input did not restart
        // the count, the lock would come well inside this loop.
        while (clock.elapsed() < 1200) {
            QTest::keyClick(edit, Qt::Key_A);
            QTest::qWait(100);
        }
        QCOMPARE(locked.size(), 0);
        // Events sent by the program itself are no sign of the user.
        QTimer busy;
        // Wakes the event loop every 20 ms. A lock that waited for the loop to fall quiet would
        // never come while this timer runs.
        busy.start(20);
        clock.restart();
        while (locked.isEmpty() && clock.elapsed() < 3000) {
            // sendEvent() delivers a key event that is not marked as spontaneous, while
            // QTest::keyClick() marks its events as if they came from the window system. The two
            // loops differ in that, and only the first one keeps the lock away.
            QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
            QCoreApplication::sendEvent(edit, &key);
            QTest::qWait(50);
        }
        QCOMPARE(locked.size(), 1);
        // Well above the 400 ms interval to allow for a slow machine, and well below the loop's
        // limit of 3000 ms, so a lock put off by the program's own events would fail here.
        QVERIFY(clock.elapsed() < 1500);
    }

    void lockAsksCodeAndExits_data()
    {
        QTest::addColumn<bool>("exit");
        QTest::newRow("unlocked with the code") << false;
        QTest::newRow("退出") << true;
    }
    // Exit must send nothing to the server and call the quit callback once. Unlocking takes two
    // requests, the first answered with NeedCode, and must not call it.
    void lockAsksCodeAndExits()
    {
        QFETCH(bool, exit);
        ScriptedServer server;
        server.needCode = true;
        int quits = 0;
        IdleLock lock(7, kUserName, std::ref(server), [&] { ++quits; });
        bool seen = false;
        qztest::whenModal([&](QWidget *m) {
            auto *dialog = qobject_cast<LockDialog *>(m);
            QVERIFY(dialog);
            seen = true;
            QVERIFY(!dialog->edtCode()->isVisible());
            if (exit) {
                QTest::mouseClick(dialog->btnExit(), Qt::LeftButton);
                return;
            }
            QTest::keyClicks(dialog->edtPassword(), kPassword);
            QTest::mouseClick(dialog->btnUnlock(), Qt::LeftButton);
            // The server asks for the code: the box shows, the password stays for the resend.
            QVERIFY(dialog->edtCode()->isVisible());
            QCOMPARE(dialog->edtPassword()->text(), kPassword);
            snapshot(dialog, QStringLiteral("identity-lock-code"));
            QTest::keyClicks(dialog->edtCode(), kCode);
            QTest::mouseClick(dialog->btnUnlock(), Qt::LeftButton);
        });
        // Returns only when the lock's dialog has ended, so the handler has to be registered
        // before it and the checks can follow directly.
        lock.lockNow();
        QVERIFY(seen);
        QVERIFY(!lock.isLocked());
        QCOMPARE(quits, exit ? 1 : 0);
        QCOMPARE(server.requests.size(), exit ? 0 : 2);
        if (!exit) {
            QCOMPARE(server.requests[1].code, kCode);
            QCOMPARE(server.requests[1].password, kPassword);
            QVERIFY(server.requests[1].unlock);
        }
    }

    // The lock of the shell's main window against the demo database: only the user's own
    // password reopens the session, which then goes on as that user.
    void lockAgainstDatabase()
    {
        // shellDatabaseLogin makes the log-in callback that works on the database. The same kind
        // of callback is given to the window below, so log-in and unlock check the password
        // against the same stored user.
        LoginDialog login(shellDatabaseLogin(m_db));
        login.show();
        QTest::keyClicks(login.edtUser(), QStringLiteral("1002"));
        QTest::keyClicks(login.edtPassword(), QString::fromLatin1(shellTestPassword()));
        QTest::mouseClick(login.btnOK(), Qt::LeftButton);
        QCOMPARE(login.result(), int(QDialog::Accepted));
        QCOMPARE(login.reply().rc, 1002);

        MainWindow window(m_db, QString());
        window.setIdentityCalls(shellIdentityCalls(shellDatabaseLogin(m_db)));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LoginReply notice = ScriptedServer()(LoginRequest{7, kPassword, {}, {}, false});
        // The script reports two failures, which would bring up a message box. With 0 the notice
        // only fills the label.
        notice.failedSince = 0;
        window.showLoginNotice(notice);
        window.startIdleLock(login.reply());
        QVERIFY(window.idleLock());
        // Replaces the interval taken from the log-in, so the test need not wait for it. No event
        // loop runs between here and qWaitFor, so the handler is in place before the lock can
        // come.
        window.idleLock()->setIdleInterval(200);
        QSignalSpy unlocked(window.idleLock(), &IdleLock::unlocked);
        bool seen = false;
        qztest::whenModal([&](QWidget *m) {
            auto *dialog = qobject_cast<LockDialog *>(m);
            QVERIFY(dialog);
            seen = true;
            QCOMPARE(dialog->lblUser()->text(), QStringLiteral("已锁定：1002 %1").arg(CurrentUserName()));
            QTest::keyClicks(dialog->edtPassword(), QStringLiteral("not the password"));
            QTest::mouseClick(dialog->btnUnlock(), Qt::LeftButton);
            QVERIFY(dialog->isVisible());
            // Only checked for not being empty, as the wording comes from the database log-in and
            // not from the script.
            QVERIFY(!dialog->lblError()->text().isEmpty());
            snapshot(&window, QStringLiteral("identity-lock-main"));
            QTest::keyClicks(dialog->edtPassword(), QString::fromLatin1(shellTestPassword()));
            QTest::mouseClick(dialog->btnUnlock(), Qt::LeftButton);
        });
        QVERIFY(QTest::qWaitFor([&] { return unlocked.size() == 1; }, 10000));
        QVERIFY(seen);
        // The failed and the successful unlock must both leave the session with user 1002. The
        // method call then shows that the gateway still works for that user; a negative result
        // would mean failure.
        QCOMPARE(CurrentUserID(), 1002);
        QVariant result;
        QString error;
        QVERIFY2(BussinessMethod(QStringLiteral("GetUserBookList"), QString(), result, error) >= 0, qPrintable(error));
    }

    // ---- the log-in notice, the demo hint, the remembered user ------------------------------

    void noticeText_data()
    {
        QTest::addColumn<QDateTime>("last");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QString>("text");
        const QDateTime utc(QDate(2027, 1, 2), QTime(9, 30), QTimeZone::utc());
        // The test runs in Asia/Shanghai (UTC+8): the time is shown in local time.
        QTest::newRow("no failures") << utc << "10.0.0.8" << 0 << "上次登录：2027-01-02 17:30:00（10.0.0.8），此后无登录失败";
        QTest::newRow("failures") << utc << "本机" << 3 << "上次登录：2027-01-02 17:30:00（本机），此后登录失败3次";
        // An invalid date stands for a user with no earlier log-in. Time and address are then left
        // out, and failures are counted as before this log-in rather than since the last.
        QTest::newRow("first") << QDateTime() << "" << 0 << "首次登录";
        QTest::newRow("first, failures") << QDateTime() << "" << 2 << "首次登录，此前登录失败2次";
    }
    void noticeText()
    {
        QFETCH(QDateTime, last);
        QFETCH(QString, address);
        QFETCH(int, failed);
        QFETCH(QString, text);
        LoginReply reply;
        reply.step = LoginReply::Done;
        reply.lastLogin = last;
        reply.lastAddress = address;
        reply.failedSince = failed;
        QCOMPARE(MainWindow::loginNoticeText(reply), text);
    }

    void noticeShownOnceWithFailures_data()
    {
        QTest::addColumn<int>("failed");
        QTest::newRow("none") << 0;
        QTest::newRow("two") << 2;
    }
    void noticeShownOnceWithFailures()
    {
        QFETCH(int, failed);
        QVERIFY(OpenGateway(m_db, 1001, QString::fromLatin1(shellTestPassword()), nullptr));
        MainWindow window(m_db, QString());
        LoginReply reply = ScriptedServer()(LoginRequest{7, kPassword, {}, {}, false});
        reply.failedSince = failed;
        window.showLoginNotice(reply);
        QCOMPARE(window.lblLoginNotice()->text(), MainWindow::loginNoticeText(reply));
        // The label gets the notice in both rows; the box comes on top only when there were
        // failures.
        QCOMPARE(m_shown.size(), failed ? 1 : 0);
        if (failed) {
            QVERIFY2(m_shown[0].text.startsWith(QStringLiteral("自上次登录以来有2次登录失败。")), qPrintable(m_shown[0].text));
            QVERIFY(m_shown[0].text.contains(QStringLiteral("2027-01-02 17:30:00，来自10.0.0.8")));
        }
    }

    void demoHintAndRememberedUser()
    {
        int calls = 0;
        // The reply says demo in both cases, a refusal as well as a success. The dialog learns it
        // only from a reply, so the hint must still be hidden before the first press.
        LoginDialog first([&](const LoginRequest &r) {
            ++calls;
            LoginReply reply;
            reply.demo = true;
            if (r.password == QLatin1String("demo")) {
                reply.step = LoginReply::Done;
                reply.rc = r.userId;
            } else {
                reply.error = QStringLiteral("用户名或密码错误");
            }
            return reply;
        });
        first.show();
        QVERIFY(first.edtUser()->text().isEmpty());
        QVERIFY(!first.lblDemo()->isVisible());
        QTest::keyClicks(first.edtUser(), QStringLiteral("1003"));
        QTest::keyClicks(first.edtPassword(), QStringLiteral("x"));
        QTest::mouseClick(first.btnOK(), Qt::LeftButton);
        QVERIFY(first.lblDemo()->isVisible());
        QVERIFY(first.lblDemo()->text().contains(QStringLiteral("1001、1002、1003")));
        QVERIFY(first.lblDemo()->text().contains(QStringLiteral("3001、3002、3003")));
        QVERIFY(first.lblDemo()->text().contains(QStringLiteral("密码 demo")));
        snapshot(&first, QStringLiteral("identity-login-demo"));
        // Typed straight after the refusal. If the x were still in the box, xdemo would be sent
        // and refused; the user 1003, however, has to have stayed.
        QTest::keyClicks(first.edtPassword(), QStringLiteral("demo"));
        QTest::mouseClick(first.btnOK(), Qt::LeftButton);
        QCOMPARE(first.result(), int(QDialog::Accepted));
        QCOMPARE(calls, 2);

        // Never pressed, so its callback is not called. The user shown here can only come from
        // what the successful log-in stored.
        LoginDialog next([](const LoginRequest &) { return LoginReply(); });
        QCOMPARE(next.edtUser()->text(), QStringLiteral("1003"));
    }

    void rememberedUserMovesToNamedOrganisation()
    {
        // An earlier version named no organisation; its remembered user is kept once the name is set.
        const QString organisation = QCoreApplication::organizationName();
        // QSettings() picks its place from the organisation name at the moment it is made, so
        // switching the name between these statements writes to two different places. The new one
        // is cleared to start with nothing remembered, which reads as -1.
        QCoreApplication::setOrganizationName(QString());
        QSettings().setValue(QStringLiteral("login/lastUserId"), 1002);
        QCoreApplication::setOrganizationName(QStringLiteral("qz"));
        QSettings().clear();
        QCOMPARE(LoginDialog::rememberedUserId(), -1);
        migrateShellSettings();
        QCOMPARE(LoginDialog::rememberedUserId(), 1002);
        // Once only: a user remembered since is not overwritten by the old place.
        LoginDialog::rememberUserId(1003);
        migrateShellSettings();
        QCOMPARE(LoginDialog::rememberedUserId(), 1003);
        // Goes back to the unnamed place to clear the old entry as well, then puts the earlier
        // name back for the tests that follow.
        QCoreApplication::setOrganizationName(QString());
        QSettings().clear();
        QCoreApplication::setOrganizationName(organisation);
    }

    // ---- the dock's refresh ----------------------------------------------------------------

    void intervalRefreshRunsInBackground()
    {
        QVERIFY(OpenGateway(m_db, 1002, QString::fromLatin1(shellTestPassword()), nullptr));
        PendingTasksWidget list([](const QVariantList &, bool *, QString *) { return false; });
        int inBackground = 0;
        bool running = false;
        // Runs the work at once on the calling thread, so no locking is needed. The count goes up
        // after the work has returned: once it is above 0, a refresh has gone through the runner
        // from start to end.
        list.setBackgroundRunner([&](const std::function<void()> &work) {
            running = true;
            work();
            running = false;
            ++inBackground;
        });
        list.show();
        // The user's own refresh is the user's.
        QVERIFY(list.refresh());
        QCOMPARE(inBackground, 0);
        list.setRefreshInterval(1);
        QVERIFY(QTest::qWaitFor([&] { return inBackground > 0; }, 5000));
        QVERIFY(!running);
    }
};

// Creates the QApplication that widgets need and runs the test object. The moc file is included
// after it because a class with Q_OBJECT defined in a source file needs its generated code in the
// same translation unit.
QTEST_MAIN(TestShellIdentity)
#include "tst_shell_identity.moc"
