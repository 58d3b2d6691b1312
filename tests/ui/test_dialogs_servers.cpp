// The mail-server and FTP-server dialogs: show, the port switch, OK (with
// the newest-mail time that a mail run may raise meanwhile), and the POP3
// connection test against the test Dovecot and a scripted server.
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <functional>

#include "config/config.h"
#include "config/confignotifier.h"
#include "services/language.h"
#include "support/dovecot_env.h"
#include "support/files.h"
#include "support/scripted_pop3.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/form_input.h"
#include "ui/dialogs/form_pop3.h"

namespace {

class DialogServers : public RunFolderTest {
protected:
    void SetUp() override {
        RunFolderTest::SetUp();
        if (HasFatalFailure()) return;
        // Messages 306 and 308 in the current language.
        myLanguage = new TLanguage(path("language.xml"));
    }
    QByteArray configBytes() const { return ReadFileBytes(path("config.xml")); }
    template <typename T>
    void open(T &d, const QString &name) {
        d.sevName = name;
        d.show();
        QTest::qWait(1);
    }
    TEMailServer mailServer(const QString &name = QStringLiteral("LocalPOP3")) {
        TEMailServer out;
        myConfig->WithEMailServer(name, [&](TEMailServer &s) { out = s; });
        return out;
    }
    TFtpServer ftpServer(const QString &name = QStringLiteral("LocalFTP")) {
        TFtpServer out;
        myConfig->WithFtpServer(name, [&](TFtpServer &s) { out = s; });
        return out;
    }
    // OK after a failed save: the server is as it was before the dialog,
    // but for the poll time and a newer mail time that the program moved
    // meanwhile, and the dialog stays open.
    template <class TServer, class TDialog>
    void expectFailedSavePutsBack(TDialog &d, const QString &name,
                                  bool (TConfig::*with)(const QString &, const std::function<void(TServer &)> &)) {
        TServer before;
        (myConfig->*with)(name, [&](TServer &s) { before = s; });
        boxes.clear();
        open(d, name);
        d.edt_readCount->setText(QString::number(before.readCount + 7));
        const TDateTime polled = dt::Encode(2026, 12, 12, 9, 0, 0);
        const TDateTime raised = dt::Encode(2026, 12, 12, 8, 30, 0);
        (myConfig->*with)(name, [&](TServer &s) {
            s.lastUpdateDT = polled;
            s.lastDT = raised;
        });
        d.btn_OK->click();
        EXPECT_TRUE(d.isVisible());
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith("config.xml: ")) << boxes[0].toStdString();
        TServer after;
        (myConfig->*with)(name, [&](TServer &s) { after = s; });
        EXPECT_EQ(after.readCount, before.readCount);
        EXPECT_EQ(after.lastUpdateDT, polled);
        EXPECT_EQ(after.lastDT, raised);
        d.btn_Cancel->click();
    }
    // Runs the connection test with the dialog's fields; returns the box.
    QString runTest(TForm_POP3Property &d, bool *ok = nullptr) {
        boxes.clear();
        QSignalSpy spy(&d, &TForm_POP3Property::connectTestFinished);
        const QString caption = d.btn_ConnectTest->text();
        d.btn_ConnectTest->click();
        if (spy.isEmpty()) {
            // Running: it says so, and the button cancels it; the window
            // does not wait.
            EXPECT_TRUE(d.ConnectTestRunning());
            EXPECT_TRUE(d.btn_ConnectTest->isEnabled());
            EXPECT_EQ(d.btn_ConnectTest->text(), GetLanguageMessage(47));
            EXPECT_EQ(d.lbl_ConnectTestState->text(), GetLanguageMessage(48));
            EXPECT_TRUE(d.prg_ConnectTest->isVisible());
            EXPECT_TRUE(spy.wait(30000));
        }
        EXPECT_TRUE(d.btn_ConnectTest->isEnabled());
        EXPECT_EQ(d.btn_ConnectTest->text(), caption);
        EXPECT_TRUE(d.lbl_ConnectTestState->text().isEmpty());
        EXPECT_FALSE(d.prg_ConnectTest->isVisible());
        EXPECT_FALSE(d.ConnectTestRunning());
        if (spy.isEmpty()) return QString();
        if (ok) *ok = spy.at(0).at(0).toBool();
        EXPECT_EQ(boxes.size(), 1);
        return boxes.value(0);
    }
    void fillTest(TForm_POP3Property &d, const QString &host, int port, bool ssl, const QString &user,
                  const QString &pass) {
        d.edt_sevAddr->setText(host);
        d.edt_sevPort->setText(QString::number(port));
        d.chk_SSL->setChecked(ssl);
        d.edt_user->setText(user);
        d.edt_pass->setText(pass);
        d.connectTestTimeoutMs = 10000;
    }
    QString msg306() const { return myLanguage->GetLanguageMsgStr(306); }
    QString msg308() const { return myLanguage->GetLanguageMsgStr(308); }
};

TEST_F(DialogServers, MailShowFillsWithoutSavingOrSwitchingThePort) {
    editConfig("sevPort=\"110\" SSL=\"False\"", "sevPort=\"1995\" SSL=\"True\"");
    loadConfig();
    const QByteArray before = configBytes();
    TForm_POP3Property d;
    open(d, "LocalPOP3");
    EXPECT_EQ(d.edt_caption->text(), "LocalPOP3");
    EXPECT_FALSE(d.edt_caption->isEnabled());
    EXPECT_EQ(d.edt_sevAddr->text(), "127.0.0.1");
    EXPECT_EQ(d.edt_sevPort->text(), "1995");
    EXPECT_TRUE(d.chk_SSL->isChecked());
    EXPECT_FALSE(d.chk_autoSSL->isChecked());
    EXPECT_EQ(d.edt_user->text(), "varn");
    EXPECT_EQ(d.edt_pass->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.edt_readCount->text(), "100");
    EXPECT_EQ(d.dt_lastDT_D->date(), QDate(2018, 1, 1));
    EXPECT_EQ(d.dt_lastDT_T->time(), QTime(0, 0, 0));
    EXPECT_EQ(d.edt_inteSec->text(), "300");
    EXPECT_EQ(d.edt_FirstSec->text(), "60");
    d.btn_Cancel->click();
    EXPECT_FALSE(d.clickOK);
    EXPECT_EQ(configBytes(), before);
    // OK without touching the boxes keeps the stored port.
    open(d, "LocalPOP3");
    d.btn_OK->click();
    loadConfig();
    EXPECT_EQ(mailServer().sevPort, 1995);
}

TEST_F(DialogServers, PortFollowsTheSslBoxWhenEitherBoxIsClicked) {
    TForm_POP3Property d;
    open(d, "LocalPOP3");
    QTest::mouseClick(d.chk_SSL, Qt::LeftButton);
    EXPECT_EQ(d.edt_sevPort->text(), "995");
    QTest::mouseClick(d.chk_SSL, Qt::LeftButton);
    EXPECT_EQ(d.edt_sevPort->text(), "110");
    d.chk_SSL->setChecked(true);  // by code: no switch
    EXPECT_EQ(d.edt_sevPort->text(), "110");
    QTest::mouseClick(d.chk_autoSSL, Qt::LeftButton);
    EXPECT_EQ(d.edt_sevPort->text(), "995");
}

TEST_F(DialogServers, MailOkStoresEveryFieldAndJoinsThePickers) {
    TForm_POP3Property d;
    open(d, "LocalPOP3");
    d.edt_sevAddr->setText("pop.example.org");
    d.edt_sevPort->setText("995");
    d.chk_SSL->setChecked(true);
    d.chk_autoSSL->setChecked(true);
    d.edt_user->setText("u");
    d.edt_pass->setText("p w");
    d.edt_readCount->setText("50");
    d.dt_lastDT_D->setDateTime(QDateTime(QDate(2019, 1, 8), QTime(13, 14, 15)));
    d.dt_lastDT_T->setDateTime(QDateTime(QDate(2001, 6, 30), QTime(20, 5, 10)));
    d.edt_inteSec->setText("120");
    d.edt_FirstSec->setText("5");
    d.btn_OK->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    loadConfig();
    const TEMailServer s = mailServer();
    EXPECT_EQ(s.sevAddr, "pop.example.org");
    EXPECT_EQ(s.sevPort, 995);
    EXPECT_TRUE(s.SSL);
    EXPECT_TRUE(s.autoSSL);
    EXPECT_EQ(s.user, "u");
    EXPECT_EQ(s.pass, "p w");
    EXPECT_EQ(s.readCount, 50);
    EXPECT_EQ(dt::ToText(s.lastDT), "2019/01/08 20:05:10");
    EXPECT_EQ(s.inteSec, 120);
    EXPECT_EQ(s.firstSec, 5);
}

TEST_F(DialogServers, MailOkKeepsANewerMailTimeOfAMailRun) {
    TForm_POP3Property d;
    open(d, "LocalPOP3");
    // A mail run raises lastDT while the dialog is open.
    const TDateTime raised = dt::Encode(2026, 12, 12, 8, 30, 0);
    myConfig->WithEMailServer("LocalPOP3", [&](TEMailServer &s) { s.lastDT = raised; });
    d.edt_readCount->setText("7");
    d.btn_OK->click();
    loadConfig();
    EXPECT_EQ(mailServer().lastDT, raised);
    EXPECT_EQ(mailServer().readCount, 7);

    // A time the operator picked is stored.
    open(d, "LocalPOP3");
    d.dt_lastDT_D->setDate(QDate(2020, 2, 2));
    d.btn_OK->click();
    loadConfig();
    EXPECT_EQ(dt::ToText(mailServer().lastDT), "2020/02/02 08:30:00");
}

TEST_F(DialogServers, MailBadFieldsChangeNothing) {
    struct Case {
        const char *port, *readCount, *inteSec, *firstSec, *field;
    };
    const Case cases[] = {
        {"", "100", "300", "60", "edt_sevPort"},      {"0", "100", "300", "60", "edt_sevPort"},
        {"65536", "100", "300", "60", "edt_sevPort"}, {"110", "", "300", "60", "edt_readCount"},
        {"110", "100", "", "60", "edt_inteSec"},      {"110", "100", "300", "", "edt_FirstSec"},
    };
    for (const Case &c : cases) {
        boxes.clear();
        const QByteArray before = configBytes();
        TForm_POP3Property d;
        open(d, "LocalPOP3");
        d.edt_sevAddr->setText("changed.example");
        d.edt_sevPort->setText(c.port);
        d.edt_readCount->setText(c.readCount);
        d.edt_inteSec->setText(c.inteSec);
        d.edt_FirstSec->setText(c.firstSec);
        d.btn_OK->click();
        EXPECT_TRUE(d.isVisible()) << c.field;
        EXPECT_EQ(configBytes(), before) << c.field;
        EXPECT_EQ(mailServer().sevAddr, "127.0.0.1") << c.field;
        ASSERT_EQ(boxes.size(), 1) << c.field;
        QWidget *f = d.findChild<QWidget *>(c.field);
        EXPECT_EQ(d.focusWidget(), f) << c.field;
        d.btn_Cancel->click();
    }
}

TEST_F(DialogServers, MailServerNotFoundDoesNothing) {
    const QByteArray before = configBytes();
    TForm_POP3Property d;
    open(d, "gone");
    EXPECT_EQ(d.edt_caption->text(), "gone");
    d.edt_sevPort->setText("110");
    d.edt_readCount->setText("1");
    d.edt_inteSec->setText("1");
    d.edt_FirstSec->setText("1");
    d.btn_OK->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(configBytes(), before);
}

TEST_F(DialogServers, FtpShowAndOkKeepFirstSec) {
    const QByteArray before = configBytes();
    TForm_FTPProperty d;
    open(d, "LocalFTP");
    EXPECT_EQ(d.edt_path->text(), "/data");
    EXPECT_EQ(d.edt_sevPort->text(), "21");
    EXPECT_EQ(configBytes(), before);
    d.edt_path->setText("/in");
    d.edt_sevPort->setText("2121");
    d.btn_OK->click();
    EXPECT_FALSE(d.isVisible());
    loadConfig();
    EXPECT_EQ(ftpServer().path, "/in");
    EXPECT_EQ(ftpServer().sevPort, 2121);
    EXPECT_EQ(ftpServer().firstSec, 60);
    EXPECT_EQ(dt::ToText(ftpServer().lastDT), "2018/01/01 00:00:00");

    boxes.clear();
    const QByteArray now = configBytes();
    open(d, "LocalFTP");
    d.edt_path->setText("/other");
    d.edt_inteSec->clear();
    d.btn_OK->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(configBytes(), now);
    EXPECT_EQ(ftpServer().path, "/in");
}

TEST_F(DialogServers, BothDialogsReportASaveAndPutTheServerBackWhenItFails) {
    QSignalSpy saved(&ConfigNotifier(), &TConfigNotifier::itemSaved);
    TForm_POP3Property mail;
    open(mail, "LocalPOP3");
    mail.btn_OK->click();
    TForm_FTPProperty ftp;
    open(ftp, "LocalFTP");
    ftp.btn_OK->click();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0], (QVariantList{"EML_XXX", "LocalPOP3"}));
    EXPECT_EQ(saved[1], (QVariantList{"FTP_XXX", "LocalFTP"}));

    // A file the store can no longer read is not overwritten: the saves fail
    // and report nothing.
    ASSERT_TRUE(WriteFileBytes(path("config.xml"), "<VARN broken"));
    ASSERT_FALSE(myConfig->ReadConfigFileToVars());
    expectFailedSavePutsBack<TEMailServer>(mail, "LocalPOP3", &TConfig::WithEMailServer);
    expectFailedSavePutsBack<TFtpServer>(ftp, "LocalFTP", &TConfig::WithFtpServer);
    EXPECT_EQ(saved.size(), 2);
    EXPECT_EQ(configBytes(), QByteArray("<VARN broken"));
}

// ---------------------------------------------------------------------------
// Connection test

TEST_F(DialogServers, ConnectionTestAgainstScriptedServer) {
    ScriptedPop3Options opt;
    ScriptedPop3Server server(opt);
    TForm_POP3Property d;
    open(d, "LocalPOP3");
    const QByteArray before = configBytes();

    fillTest(d, "127.0.0.1", server.Port(), false, "user", "pass");
    bool ok = false;
    EXPECT_EQ(runTest(d, &ok), msg308());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(server.Commands().contains("QUIT"));

    fillTest(d, "127.0.0.1", server.Port(), false, "user", "wrong");
    const QString refused = runTest(d, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(refused.startsWith(msg306() + "\r\n")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("Authentication failed")) << refused.toStdString();

    // Nothing is stored by the test, also not by Cancel after it.
    d.btn_Cancel->click();
    EXPECT_EQ(configBytes(), before);
}

TEST_F(DialogServers, ConnectionTestRefusedPortAndBadPortText) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int closedPort = probe.serverPort();
    probe.close();

    TForm_POP3Property d;
    open(d, "LocalPOP3");
    fillTest(d, "127.0.0.1", closedPort, false, "user", "pass");
    bool ok = true;
    const QString text = runTest(d, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(text.startsWith(msg306() + "\r\n")) << text.toStdString();

    for (const char *port : {"", "0", "65536", "99999999999"}) {
        d.edt_sevPort->setText(port);
        const QString t = runTest(d, &ok);
        EXPECT_FALSE(ok) << port;
        EXPECT_TRUE(t.startsWith(msg306() + "\r\n")) << port << " " << t.toStdString();
    }
}

TEST_F(DialogServers, ConnectionTestAgainstDovecot) {
    VARN_NEED_DOVECOT(env);
    TForm_POP3Property d;
    open(d, "LocalPOP3");
    d.extraCaCertificates = env.CaCertificates();
    bool ok = false;

    fillTest(d, env.host, env.pop3Port, false, env.users[0], env.password);
    EXPECT_EQ(runTest(d, &ok), msg308());
    EXPECT_TRUE(ok);

    fillTest(d, env.host, env.pop3sPort, true, env.users[0], env.password);
    EXPECT_EQ(runTest(d, &ok), msg308());
    EXPECT_TRUE(ok);

    fillTest(d, env.host, env.pop3Port, false, env.users[0], "not the password");
    EXPECT_TRUE(runTest(d, &ok).startsWith(msg306() + "\r\n"));
    EXPECT_FALSE(ok);

    // TLS against the plain port fails; the auto-switch box makes no retry.
    fillTest(d, env.host, env.pop3Port, true, env.users[0], env.password);
    d.chk_autoSSL->setChecked(true);
    EXPECT_TRUE(runTest(d, &ok).startsWith(msg306() + "\r\n"));
    EXPECT_FALSE(ok);
}

// A server that accepts the connection and never answers: the test ends on
// its own time-out (15 s unless set shorter), can be cancelled at once, and
// the dialog closed during a test offers its button again when reopened.
TEST_F(DialogServers, ConnectionTestAgainstASilentServer) {
    ScriptedPop3Options opt;
    opt.silent = true;
    ScriptedPop3Server server(opt);
    TForm_POP3Property d;
    EXPECT_EQ(d.connectTestTimeoutMs, 15000);
    open(d, "LocalPOP3");
    const QString caption = d.btn_ConnectTest->text();
    fillTest(d, "127.0.0.1", server.Port(), false, "user", "pass");
    d.connectTestTimeoutMs = 1500;
    QElapsedTimer t;
    t.start();
    bool ok = true;
    const QString text = runTest(d, &ok);
    EXPECT_FALSE(ok);
    EXPECT_GE(t.elapsed(), 1400);
    EXPECT_LT(t.elapsed(), 1500 + 3000);
    EXPECT_TRUE(text.startsWith(msg306() + "\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("timed out") || text.contains("ran out")) << text.toStdString();

    // Cancelled: idle again at once, and the test says nothing.
    d.connectTestTimeoutMs = 120000;
    boxes.clear();
    QSignalSpy spy(&d, &TForm_POP3Property::connectTestFinished);
    d.btn_ConnectTest->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Connections() == 2; }, 5000));
    ASSERT_TRUE(d.ConnectTestRunning());
    d.btn_ConnectTest->click();
    EXPECT_FALSE(d.ConnectTestRunning());
    EXPECT_EQ(d.btn_ConnectTest->text(), caption);
    EXPECT_TRUE(d.btn_ConnectTest->isEnabled());
    EXPECT_TRUE(d.lbl_ConnectTestState->text().isEmpty());
    // The cancelled test let go of its connection: the server (one
    // connection at a time) takes the next test's.
    d.btn_ConnectTest->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Connections() == 3; }, 5000));

    // Closing the dialog during a test: reopened, the button serves at once.
    d.btn_Cancel->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(d.ConnectTestRunning());
    open(d, "LocalPOP3");
    EXPECT_TRUE(d.btn_ConnectTest->isEnabled());
    EXPECT_EQ(d.btn_ConnectTest->text(), caption);
    fillTest(d, "127.0.0.1", server.Port(), false, "user", "pass");
    d.connectTestTimeoutMs = 120000;
    d.btn_ConnectTest->click();
    EXPECT_TRUE(d.ConnectTestRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Connections() == 4; }, 5000));
    d.CancelConnectTest();
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" | ").toStdString();
}

// With TLS against the test Dovecot, whose certificate comes from a CA the
// dialog is not told of: the test shows the certificate and offers to trust
// exactly it; trusted, it is stored on this server and accepted from then on,
// and no other certificate is.
TEST_F(DialogServers, TrustingTheServersCertificate) {
    VARN_NEED_DOVECOT(env);
    const QSslCertificate served = QSslCertificate::fromPath(env.dir + "/ssl/server.pem").value(0);
    ASSERT_FALSE(served.isNull());
    const QString sha256 = QString::fromLatin1(served.digest(QCryptographicHash::Sha256).toHex());
    QStringList pairs;
    for (int i = 0; i < 64; i += 2) pairs << sha256.mid(i, 2).toUpper();
    const QString shown = pairs.join(':');
    const QString valid = served.effectiveDate().toLocalTime().toString("yyyy/MM/dd HH:mm:ss") + " ~ " +
                          served.expiryDate().toLocalTime().toString("yyyy/MM/dd HH:mm:ss");

    TForm_POP3Property d;
    open(d, "LocalPOP3");
    QStringList asked;
    bool answer = false;
    d.trustQuestion = [&](const QString &q) {
        asked << q;
        return answer;
    };
    fillTest(d, env.host, env.pop3sPort, true, env.users[0], env.password);
    bool ok = true;

    // Declined: the test fails with its reason and nothing is stored.
    const QByteArray before = configBytes();
    EXPECT_TRUE(runTest(d, &ok).startsWith(msg306() + "\r\n"));
    EXPECT_FALSE(ok);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(GetLanguageMessage(49))) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(GetLanguageMessage(50) + shown)) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(GetLanguageMessage(51) + "CN=127.0.0.1")) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(GetLanguageMessage(52) + valid)) << asked[0].toStdString();
    EXPECT_EQ(configBytes(), before);

    // Trusted: stored on this server in config.xml, and the test goes on to
    // its login.
    answer = true;
    asked.clear();
    EXPECT_EQ(runTest(d, &ok), msg308());
    EXPECT_TRUE(ok);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(mailServer().certSHA256, sha256);
    EXPECT_TRUE(configBytes().contains("certSHA256=\"" + sha256.toUtf8() + "\""));
    loadConfig();
    EXPECT_EQ(mailServer().certSHA256, sha256);
    // From then on without a question.
    asked.clear();
    EXPECT_EQ(runTest(d, &ok), msg308());
    EXPECT_TRUE(asked.isEmpty());

    // Another certificate trusted for the server: this one is refused again.
    myConfig->WithEMailServer("LocalPOP3", [&](TEMailServer &s) {
        s.certSHA256 = QString::fromLatin1(env.CaCertificates().value(0).digest(QCryptographicHash::Sha256).toHex());
    });
    answer = false;
    EXPECT_TRUE(runTest(d, &ok).startsWith(msg306() + "\r\n"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(asked.size(), 1);
}

// The question on the program's confirmation form: Return and Enter (to
// the focused button or to the form) and Esc, pressed while it asks, answer
// "do not trust" and store nothing; only its OK button trusts. Every other
// question of the form keeps OK as its default.
TEST_F(DialogServers, TrustQuestionIsDeclinedByReturnAndEsc) {
    VARN_NEED_DOVECOT(env);
    Form_Confirmation = new TForm_Confirmation;
    const auto dropForm = qScopeGuard([] {
        delete Form_Confirmation;
        Form_Confirmation = nullptr;
    });
    const QSslCertificate served = QSslCertificate::fromPath(env.dir + "/ssl/server.pem").value(0);
    ASSERT_FALSE(served.isNull());
    const QString sha256 = QString::fromLatin1(served.digest(QCryptographicHash::Sha256).toHex());

    TForm_POP3Property d;
    open(d, "LocalPOP3");
    fillTest(d, env.host, env.pop3sPort, true, env.users[0], env.password);
    const QByteArray before = configBytes();

    // Answers the form once it shows; a key that leaves it open counts as
    // no answer (the form is then closed with Cancel).
    QStringList asked;
    bool leftOpen = false;
    std::function<void(TForm_Confirmation &)> answer;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TForm_Confirmation &f = *Form_Confirmation;
        if (!f.isVisible()) return;
        asked << f.lbl_Info->text();
        answer(f);
        if (f.isVisible()) {
            leftOpen = true;
            f.reject();
        }
    });
    poll.start();

    struct Press {
        const char *name;
        Qt::Key key;
        bool toForm;  // else to the widget with the focus
    };
    for (const Press &p : {Press{"Return", Qt::Key_Return, false}, Press{"Enter", Qt::Key_Enter, false},
                           Press{"Return to the form", Qt::Key_Return, true}, Press{"Esc", Qt::Key_Escape, false}}) {
        SCOPED_TRACE(p.name);
        asked.clear();
        leftOpen = false;
        answer = [&](TForm_Confirmation &f) {
            QWidget *to = p.toForm || !f.focusWidget() ? &f : f.focusWidget();
            QTest::keyClick(to, p.key);
        };
        bool ok = true;
        EXPECT_TRUE(runTest(d, &ok).startsWith(msg306() + "\r\n"));
        EXPECT_FALSE(ok);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked[0].startsWith(GetLanguageMessage(49))) << asked[0].toStdString();
        EXPECT_FALSE(leftOpen);
        EXPECT_TRUE(mailServer().certSHA256.isEmpty());
        EXPECT_TRUE(configBytes() == before);
        EXPECT_TRUE(Form_Confirmation->btn_OK->isDefault());
        EXPECT_FALSE(Form_Confirmation->btn_Cancel->isDefault());
    }

    // Its OK button trusts the certificate, and the test goes on to its login.
    asked.clear();
    answer = [](TForm_Confirmation &f) { f.btn_OK->click(); };
    bool ok = false;
    EXPECT_EQ(runTest(d, &ok), msg308());
    EXPECT_TRUE(ok);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(mailServer().certSHA256, sha256);
}

TEST_F(DialogServers, ClosingDuringATestEndsItQuickly) {
    ScriptedPop3Options opt;
    opt.stallOn = "USER user";
    ScriptedPop3Server server(opt);
    auto d = std::make_unique<TForm_POP3Property>();
    open(*d, "LocalPOP3");
    fillTest(*d, "127.0.0.1", server.Port(), false, "user", "pass");
    d->connectTestTimeoutMs = 120000;
    d->btn_ConnectTest->click();
    EXPECT_TRUE(d->ConnectTestRunning());
    QElapsedTimer t;
    t.start();
    d.reset();
    EXPECT_LT(t.elapsed(), 5000);
}

}  // namespace
