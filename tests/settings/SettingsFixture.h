// SPDX-License-Identifier: MIT
#pragma once
// A demo database in a temporary folder, a gateway that records every business-method call on
// its way to the real embedded server, a host main window with an MDI area (the edit dialog
// looks there for the settings window), and a recording message-box handler.
#include "BusinessServer.h"
#include "GridRows.h"
#include "KeyVersions.h"
#include "ModalDialogs.h"
#include "Dllinterface.h"
#include "NamedSharedMemory.h"
#include "QzWorkflow.h"
#include "qzPubUtils.h"
#include "qziniutils.h"
#include "qzTAJZ_Container.h"
#include "qzTAJZ_List.h"
#include "qzpubedit.h"
#include "qzmsgbox.h"
#include "qzcolors.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace settingstest {

inline const char *password() { return "settings-test-pw"; }

struct Call {
    QString method;
    QString param;
    int rc;
};

// Forwards to a server on the database and keeps what was asked.
class RecordingTransport : public IBusinessTransport {
public:
    RecordingTransport(const QString &db, QList<Call> *log) : m_server(db), m_log(log) {}
    bool open(QString *error) { return m_server.open(error); }
    using IBusinessTransport::login;
    LoginReply login(const LoginRequest &request) override
    {
        const qz::LoginResult r = m_server.login(request);
        m_user = r.rc;
        m_name = r.userName;
        m_session = qz::SessionRef{r.authTime, r.session};
        return r.reply;
    }
    int call(const QString &method, const QString &param, QString *resultXml, QString *error) override
    {
        const int rc = m_server.call(m_user, method, param, resultXml, error);
        m_log->append({method, param, rc});
        return rc;
    }
    int changePassword(const QString &oldPassword, const QString &newPassword, QString *error) override
    {
        return m_server.changePassword(m_user, m_session, oldPassword, newPassword, error);
    }
    int beginEnrolment(QString *secret, QString *uri, QString *error) override
    {
        return m_server.beginEnrolment(m_user, m_session, secret, uri, error);
    }
    int confirmEnrolment(const QString &code, QString *error) override
    {
        return m_server.confirmEnrolment(m_user, m_session, code, error);
    }
    bool isDemoDatabase() override { return m_server.isOpen() && m_server.isDemoDatabase(); }
    QString userName() const override { return m_name; }

private:
    qz::BusinessServer m_server;
    QList<Call> *m_log;
    int m_user = -1;
    QString m_name;
    qz::SessionRef m_session;
};

struct Message {
    QString text, caption;
    int flags;
};

class Fixture {
public:
    QTemporaryDir dir;
    QString db;
    QList<Call> calls;
    QList<Message> messages;
    int answer = QZ_IDOK; // what the recording message box presses
    std::unique_ptr<QMainWindow> host;
    QMdiArea *mdi = nullptr;
    NamedSharedMemory display;

    // The host writes the grid colours into the shared block that the module mapped at load.
    void writeDisplayColors()
    {
        display.openOrCreate(QStringLiteral("GlobalMemoryVariantOf%1").arg(QCoreApplication::applicationPid()),
                             sizeof(SharedDisplaySettings));
        auto *b = static_cast<SharedDisplaySettings *>(display.data());
        b->RowColor = clWindow;
        b->AltRowColor = 0xF4F0EC;
        b->SelectedRowColor = 0xF0D8B0;
        b->PendingFontColor = clRed;
    }

    // Environment first: the demo users get a cheap hash and a known password.
    static void prepareEnvironment()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        qputenv("QZ_DEMO_PASSWORD", password());
    }

    bool create(QString *error)
    {
        prepareEnvironment();
        if (!dir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        qputenv("QZ_INI", dir.filePath(QStringLiteral("host.ini")).toLocal8Bit());
        writeDisplayColors();
        db = dir.filePath(QStringLiteral("demo.db"));
        qz::BusinessServer server(db);
        if (!server.initialize(true, error))
            return false;
        setQzMsgBoxHandler([this](const QString &text, const QString &caption, int flags) {
            messages.append({text, caption, flags});
            return answer;
        });
        return true;
    }

    bool setParam(const QString &value)
    {
        qz::BusinessServer server(db);
        QString error;
        return server.open(&error) && server.setParam(qz::workflow::WorkflowParam, value, &error);
    }

    bool login(int user, QString *error)
    {
        CloseGateway();
        auto t = std::make_unique<RecordingTransport>(db, &calls);
        if (!t->open(error))
            return false;
        return OpenGatewayWith(std::move(t), user, QString::fromLatin1(password()), error);
    }

    // A settings window inside a shown host window, as the shell holds it.
    TFrmTAJZ_Container *openWindow()
    {
        if (!host) {
            host = std::make_unique<QMainWindow>();
            mdi = new QMdiArea(host.get());
            host->setCentralWidget(mdi);
            host->resize(1280, 760);
            host->show();
            if (!QTest::qWaitForWindowExposed(host.get()))
                return nullptr;
        }
        // Each window starts with no account sets chosen, whatever an earlier test chose (the
        // window keeps the user's last choice in the ini file).
        {
            TqzIniFile ini(IniFilename());
            ini.DeleteKey(UserIniSection(CurrentUserID()), QStringLiteral("TAJZSZ_Books"));
        }
        auto *w = new TFrmTAJZ_Container(nullptr);
        QMdiSubWindow *sub = mdi->addSubWindow(w);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->showMaximized();
        mdi->setActiveSubWindow(sub);
        QCoreApplication::processEvents();
        return w;
    }

    // Logged in as the user, a window showing those account sets, and nothing recorded yet.
    TFrmTAJZ_Container *openAs(int user, const QString &books);

    void closeWindows()
    {
        if (mdi) {
            mdi->closeAllSubWindows();
            QCoreApplication::processEvents();
        }
    }

    // Another session on the same database file: the server's view of the keys, and the other
    // users' changes that the window has not seen.
    qz::BusinessServer &other()
    {
        if (!m_other) {
            m_other = std::make_unique<qz::BusinessServer>(db);
            QString error;
            if (!m_other->open(&error))
                qWarning("second session: %s", qPrintable(error));
        }
        return *m_other;
    }
    int version(int book, int id) { return qztest::keyVersion(other(), book, id); }

    QStringList callsOf(const QString &method) const
    {
        QStringList params;
        for (const Call &c : calls)
            if (c.method == method)
                params << c.param;
        return params;
    }

private:
    std::unique_ptr<qz::BusinessServer> m_other;
};

inline TFrameTAJZ_List *frameOf(TFrmTAJZ_Container *w)
{
    return qobject_cast<TFrameTAJZ_List *>(w->SelectedFrame());
}

// Selects account sets in the window and waits for the list.
inline void selectBooks(TFrmTAJZ_Container *w, const QString &books)
{
    w->cbztbh->SetCodeText(books);
    QCoreApplication::processEvents();
}

// Puts the data set of the frame on the row with that key (account set, number, state).
inline bool gotoRow(TBaseListFrame *f, int book, int id, int state)
{
    return f->DataSet()->locate(QStringLiteral("L_ZTBH;L_BH;state"), QVariantList{book, id, state});
}

inline TFrmTAJZ_Container *Fixture::openAs(int user, const QString &books)
{
    QString error;
    if (!login(user, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    TFrmTAJZ_Container *w = openWindow();
    selectBooks(w, books);
    calls.clear();
    messages.clear();
    return w;
}

// The grid row showing the row with that key (account set, number, state), or -1.
inline int rowWithKey(TFrameTAJZ_List *f, int book, int id, int state)
{
    return gridRowOfKey(f->DBGridEh1, book, id, state);
}

// One entry of a zip file (an exported .xlsx), empty when unzip cannot give it.
inline QString unzipEntry(const QString &zip, const QString &entry)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, entry});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The shared strings of an exported .xlsx, the texts its sheet cells refer to.
inline QStringList sharedStrings(const QString &zip)
{
    const QString xml = unzipEntry(zip, QStringLiteral("xl/sharedStrings.xml"));
    QStringList out;
    static const QRegularExpression re(QStringLiteral("<t[^>]*>([^<]*)</t>"));
    for (auto it = re.globalMatch(xml); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

// Runs the idle-time updates of the actions now.
inline void updateActions()
{
    TActionUpdater::updateAll();
}

using qztest::pressInModal;
using qztest::whenModal;

} // namespace settingstest
