// SMTP client against a scripted server, and the contact mail without a
// built-in account.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "buildinfo.h"
#include "services/mimemessage.h"
#include "services/smtpclient.h"
#include "support/scripted_smtp.h"

namespace {
// These settings point at the scripted server on loopback. The user and password match the login
// the scripted server takes in the cases below, where a different password is refused.
mail::SmtpSettings Settings(quint16 port) {
    mail::SmtpSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.user = "user";
    s.pass = "pass";
    s.from = s.to = "centre@example.com";
    // A 3000 ms time-out. The stall case lowers it to 300 so the test stays short.
    s.timeoutMs = 3000;
    s.requireTls = false;  // the scripted server speaks plain only
    return s;
}
}  // namespace

TEST(SmtpClient, SendsAnEncodedUtf8Mail) {
    ScriptedSmtpServer server({});
    QString err;
    // The subject is non-ASCII, and the body has a line that starts with a dot, so both the header
    // encoding and the dot handling in DATA are tested.
    const QString subject = QStringLiteral("联系 VARN feedback");
    const QString body = QStringLiteral("第一行\n.leading dot\nlast");
    ASSERT_TRUE(mail::SmtpSendMail(Settings(server.Port()), subject, body, &err)) << err.toStdString();
    const QStringList cmds = server.Commands();
    // The server records each command it gets. The password line is recorded as "***", and the
    // user name appears as its base64. No STARTTLS is sent, because TLS is not required here.
    EXPECT_EQ(cmds,
              (QStringList{"EHLO localhost", "AUTH LOGIN", QString::fromLatin1(QByteArray("user").toBase64()), "***",
                           "MAIL FROM:<centre@example.com>", "RCPT TO:<centre@example.com>", "DATA", "QUIT"}));
    // The mail as received decodes back to the subject and the body.
    mail::MimeMessage m;
    ASSERT_TRUE(m.Parse(server.LastData()));
    EXPECT_EQ(m.Subject(), subject);
    // The received body has CRLF line ends and a closing CRLF. Its leading dot comes back as one
    // dot.
    EXPECT_EQ(m.BodyText(), QStringLiteral("第一行\r\n.leading dot\r\nlast\r\n"));
    EXPECT_TRUE(m.Date().has_value());
}

TEST(SmtpClient, RefusalsAndStallsFailWithinTheTimeOut) {
    struct Case {
        const char *name;
        ScriptedSmtpOptions opt;
        mail::SmtpSettings (*tweak)(mail::SmtpSettings);
        const char *expect;
    };
    // Each case sets the login the server takes, and then which command it refuses or stops
    // answering at, as the case names say. The third field is followed by tweak, which adjusts the
    // settings, and by the text the error must contain.
    const Case cases[] = {
        {"rcpt refused", {"user", "pass", "RCPT", "", "", ""}, [](mail::SmtpSettings s) { return s; }, "550"},
        {"wrong password", {"user", "other", "", "", "", ""}, [](mail::SmtpSettings s) { return s; }, "535"},
        {"stall at DATA",
         {"user", "pass", "", "DATA", "", ""},
         [](mail::SmtpSettings s) {
             // With a 300 ms time-out, a server that stays silent after DATA must end the send
             // long before the 5000 ms bound checked below.
             s.timeoutMs = 300;
             return s;
         },
         "timed out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtpServer server(c.opt);
        QString err;
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(mail::SmtpSendMail(c.tweak(Settings(server.Port())), "s", "b", &err));
        // The error carries the server's reply code for a refusal, or the words "timed out" for a
        // stall.
        EXPECT_TRUE(err.contains(c.expect)) << err.toStdString();
        EXPECT_LT(t.elapsed(), 5000);
    }
}

// A server meant to use TLS whose answer lacks STARTTLS (stripped by a man in
// the middle, or a server that offers none): no login is sent.
TEST(SmtpClient, WithoutStartTlsNoLoginIsSent) {
    // The send must stop before any login, whether or not a user name is set.
    for (bool withUser : {true, false}) {
        SCOPED_TRACE(withUser ? "with a login" : "without a login");
        ScriptedSmtpServer server({});
        mail::SmtpSettings s = Settings(server.Port());
        s.requireTls = true;
        if (!withUser) s.user.clear();
        QString err;
        EXPECT_FALSE(mail::SmtpSendMail(s, "subject", "body", &err));
        EXPECT_TRUE(err.contains("STARTTLS")) << err.toStdString();
        const QStringList cmds = server.Commands();
        // Only the greeting is sent before the client gives up: no AUTH, no MAIL and no DATA, and
        // the server receives no message text.
        EXPECT_EQ(cmds.first(), "EHLO localhost");
        EXPECT_TRUE(cmds.filter("AUTH").isEmpty()) << cmds.join(", ").toStdString();
        EXPECT_TRUE(cmds.filter("MAIL").isEmpty());
        EXPECT_TRUE(cmds.filter("DATA").isEmpty());
        EXPECT_TRUE(server.LastData().isEmpty());
    }
    EXPECT_TRUE(mail::SmtpSettings().requireTls);  // TLS is required unless a caller says otherwise
}

// A send that ends on a refusal says QUIT to the server, best effort: when
// that QUIT is refused too or the server drops the line at it, the error is
// still the one that ended the send.
TEST(SmtpClient, QuitAfterAFailureNeverHidesIt) {
    struct Case {
        const char *name;
        bool requireTls;
        const char *startTlsReply, *refuseOn, *dropOn;
        const char *expect;
    };
    // noTls is the server's reply to STARTTLS. refusedTls is the whole error that is expected to
    // quote it.
    const char *const noTls = "454 4.7.0 TLS not available";
    const char *const refusedTls = "SMTP server refused STARTTLS: 454 4.7.0 TLS not available";
    const Case cases[] = {
        {"STARTTLS refused, QUIT refused", true, noTls, "QUIT", "", refusedTls},
        {"STARTTLS refused, line dropped at QUIT", true, noTls, "", "QUIT", refusedTls},
        {"STARTTLS not offered, QUIT refused", true, "", "QUIT", "", "does not offer STARTTLS"},
        {"STARTTLS not offered, line dropped at QUIT", true, "", "", "QUIT", "does not offer STARTTLS"},
        {"RCPT refused, line dropped at QUIT", false, "", "RCPT", "QUIT", "refused RCPT TO: 550"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtpOptions opt;
        opt.startTlsReply = c.startTlsReply;
        opt.refuseOn = c.refuseOn;
        opt.dropOn = c.dropOn;
        ScriptedSmtpServer server(opt);
        mail::SmtpSettings s = Settings(server.Port());
        s.requireTls = c.requireTls;
        QString err;
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(mail::SmtpSendMail(s, "subject", "body", &err));
        // A line dropped at QUIT must not make the client wait out its 3000 ms time-out.
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_TRUE(err.contains(c.expect)) << err.toStdString();
        // The error must be the one from the step that ended the send, not one from the QUIT that
        // follows it or from the closed connection.
        EXPECT_FALSE(err.contains("QUIT")) << err.toStdString();
        EXPECT_FALSE(err.contains("closed")) << err.toStdString();
        const QStringList cmds = server.Commands();
        ASSERT_FALSE(cmds.isEmpty());
        // QUIT is the last command sent after every kind of failure.
        EXPECT_EQ(cmds.last().toStdString(), "QUIT") << cmds.join(", ").toStdString();
        if (c.requireTls) {
            EXPECT_TRUE(cmds.filter("AUTH").isEmpty()) << cmds.join(", ").toStdString();
        }
        EXPECT_TRUE(server.LastData().isEmpty());
    }
}

TEST(SmtpClient, HeaderInjectionInTheAccountIsRefused) {
    mail::SmtpSettings s = Settings(1);
    // The recipient embeds CRLF and a second RCPT command. No scripted server runs for this test;
    // it only asserts that the send fails and reports an error.
    s.to = "a@example.com>\r\nRCPT TO:<b@example.com";
    QString err;
    EXPECT_FALSE(mail::SmtpSendMail(s, "s", "b", &err));
    EXPECT_FALSE(err.isEmpty());
}

TEST(FeedbackMail, WithoutABuiltInAccountFailsAtOnce) {
    // Builds that carry both a contact-mail host and an address are skipped, because this test is
    // about the case with no built-in account.
    if (QByteArray(VARN_FEEDBACK_SMTP_HOST).size() > 0 && QByteArray(VARN_FEEDBACK_SMTP_ADDR).size() > 0)
        GTEST_SKIP() << "this build carries a contact-mail account";
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(SendFeedbackMail("subject", "body"));
    // Without an account the call must return within 100 ms, without any network wait.
    EXPECT_LT(t.elapsed(), 100);
}
