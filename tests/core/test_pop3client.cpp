// POP3 client against a scripted server (faults) and the private Dovecot
// (real protocol, TLS with the test CA).
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <thread>
#include <unistd.h>

#include "services/pop3client.h"
#include "support/dovecot_env.h"
#include "support/memory.h"
#include "support/scripted_pop3.h"

using mail::Pop3Client;

namespace {

// Three header lines, a blank line, then the body; TOP n 0 is expected to return exactly the part
// up to and including the blank line.
QByteArray Msg(const QByteArray &subject, const QByteArray &body) {
    return "From: dev@example.com\r\nSubject: " + subject + "\r\nDate: Tue, 29 Jan 2019 12:34:56 +0800\r\n\r\n" + body;
}

ScriptedPop3Options ThreeMessages() {
    ScriptedPop3Options o;
    // The second body has lines starting with one and two dots, so its RETR reply must come back
    // with the dots exactly as in the message.
    o.messages = {Msg("one", "first\r\n"), Msg("two", ".dot line\r\n..two dots\r\nend\r\n"), Msg("three", "third\r\n")};
    return o;
}

}  // namespace

TEST(Pop3Client, ReadsStatTopAndRetrWithDotUnstuffing) {
    ScriptedPop3Server server(ThreeMessages());
    Pop3Client c;
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), false, "user", "pass")) << c.LastError().toStdString();
    int count = -1;
    ASSERT_TRUE(c.Stat(count));
    EXPECT_EQ(count, 3);
    QByteArray m;
    ASSERT_TRUE(c.Top(2, 0, m));
    // TOP 2 0 yields the headers and the blank line, without the body.
    EXPECT_EQ(m, "From: dev@example.com\r\nSubject: two\r\nDate: Tue, 29 Jan 2019 12:34:56 +0800\r\n\r\n");
    ASSERT_TRUE(c.Retr(2, m));
    EXPECT_EQ(m, Msg("two", ".dot line\r\n..two dots\r\nend\r\n"));
    c.Quit();
    EXPECT_FALSE(c.Connected());
    const QStringList cmds = server.Commands();
    // The scripted server's log shows PASS with its argument masked and the exact order of
    // commands, ending with QUIT after which Connected is false.
    EXPECT_EQ(cmds, (QStringList{"USER user", "PASS ***", "STAT", "TOP 2 0", "RETR 2", "QUIT"}));
}

TEST(Pop3Client, RefusalsCarryTheServerTextAndKeepTheSession) {
    ScriptedPop3Options o = ThreeMessages();
    // TOP 1 and RETR 3 are answered with -ERR; the server's text goes into LastError, the session
    // stays open, and RETR 1 still returns message 1.
    o.errOnTop = {1};
    o.errOnRetr = {3};
    ScriptedPop3Server server(o);
    Pop3Client c;
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), false, "user", "pass"));
    QByteArray m;
    EXPECT_FALSE(c.Top(1, 0, m));
    EXPECT_TRUE(c.LastError().contains("-ERR no such message")) << c.LastError().toStdString();
    EXPECT_TRUE(c.Connected());
    EXPECT_FALSE(c.Retr(3, m));
    EXPECT_TRUE(c.LastError().contains("-ERR message is gone")) << c.LastError().toStdString();
    EXPECT_TRUE(c.Connected());
    EXPECT_TRUE(c.Retr(1, m));
    EXPECT_EQ(m, Msg("one", "first\r\n"));
}

TEST(Pop3Client, WrongPasswordFailsTheConnectWithTheServerText) {
    ScriptedPop3Server server(ThreeMessages());
    Pop3Client c;
    EXPECT_FALSE(c.Connect("127.0.0.1", server.Port(), false, "user", "wrong"));
    EXPECT_TRUE(c.LastError().contains("Authentication failed")) << c.LastError().toStdString();
    // The error text must not contain the password that was sent.
    EXPECT_FALSE(c.LastError().contains("wrong"));
    EXPECT_FALSE(c.Connected());
}

// Only the server's "-ERR" to USER or PASS is a refused login; a line that
// drops or stalls at the login, or a refused greeting, is not. One client
// for every row: each Connect tells of its own login only.
TEST(Pop3Client, OnlyAnErrAnswerToTheLoginIsARefusedLogin) {
    struct Case {
        const char *name;
        QByteArray user, pass;
        void (*tweak)(ScriptedPop3Options &);
        bool connects, refused;
    };
    const Case cases[] = {
        {"wrong password", "user", "wrong", [](ScriptedPop3Options &) {}, false, true},
        {"line dropped at PASS", "user", "pass", [](ScriptedPop3Options &o) { o.dropOn = "PASS pass"; }, false, false},
        {"unknown user", "nobody", "pass", [](ScriptedPop3Options &) {}, false, true},
        {"no answer to PASS", "user", "pass", [](ScriptedPop3Options &o) { o.stallOn = "PASS pass"; }, false, false},
        {"wrong password again", "user", "wrong", [](ScriptedPop3Options &) {}, false, true},
        {"greeting refused", "user", "pass", [](ScriptedPop3Options &o) { o.greeting = "-ERR go away"; }, false, false},
        {"wrong password once more", "user", "wrong", [](ScriptedPop3Options &) {}, false, true},
        {"logged in", "user", "pass", [](ScriptedPop3Options &) {}, true, false},
    };
    // One client serves every row, each row against a fresh server; the wrong-password rows sit
    // between the other failures, so a refusal flag left over from the row before would fail the
    // next row.
    Pop3Client c;
    // Keeps the stalled-PASS row down to about 300 ms.
    c.SetReadTimeout(300);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedPop3Options o = ThreeMessages();
        k.tweak(o);
        ScriptedPop3Server server(o);
        EXPECT_EQ(c.Connect("127.0.0.1", server.Port(), false, k.user, k.pass), k.connects)
            << c.LastError().toStdString();
        EXPECT_EQ(c.LastLoginRefused(), k.refused) << c.LastError().toStdString();
        // Closes the session before the next row connects the same client again.
        c.Disconnect();
    }
}

TEST(Pop3Client, DroppedLineEndsTheSession) {
    struct Case {
        const char *name;
        QByteArray dropOn;
        bool midReply;
    };
    // The server closes the line on RETR 2 either before answering or partway through its reply.
    for (const Case &k : {Case{"before reply", "RETR 2", false}, Case{"mid reply", "RETR 2", true}}) {
        SCOPED_TRACE(k.name);
        ScriptedPop3Options o = ThreeMessages();
        o.dropOn = k.dropOn;
        o.dropMidReply = k.midReply;
        ScriptedPop3Server server(o);
        Pop3Client c;
        ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), false, "user", "pass"));
        QByteArray m;
        EXPECT_FALSE(c.Retr(2, m));
        // Nothing of a partial reply is handed back.
        EXPECT_TRUE(m.isEmpty());
        EXPECT_FALSE(c.Connected());
        EXPECT_TRUE(c.LastError().contains("closed")) << c.LastError().toStdString();
        // Times the second Retr to show a closed session fails without waiting on a read timeout.
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(c.Retr(1, m));  // fails at once, no wait
        EXPECT_LT(t.elapsed(), 1000);
    }
}

TEST(Pop3Client, StalledReplyTimesOut) {
    ScriptedPop3Options o = ThreeMessages();
    // STAT is never answered; with a 300 ms read timeout, Stat must fail after at least 250 ms and
    // well under 5 s, and the time-out closes the session.
    o.stallOn = "STAT";
    ScriptedPop3Server server(o);
    Pop3Client c;
    c.SetReadTimeout(300);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), false, "user", "pass"));
    QElapsedTimer t;
    t.start();
    int n = 0;
    EXPECT_FALSE(c.Stat(n));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_GE(t.elapsed(), 250);
    EXPECT_TRUE(c.LastError().contains("timed out")) << c.LastError().toStdString();
    EXPECT_FALSE(c.Connected());
}

TEST(Pop3Client, OversizedMessageIsRefusedButTheSessionGoesOn) {
    ScriptedPop3Options o;
    // Message 2 is about 5000 bytes against a cap of 1000.
    o.messages = {Msg("small", "x\r\n"), Msg("big", QByteArray(5000, 'a') + "\r\n")};
    ScriptedPop3Server server(o);
    Pop3Client c;
    c.SetMaxMessageSize(1000);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), false, "user", "pass"));
    QByteArray m;
    EXPECT_FALSE(c.Retr(2, m));
    EXPECT_TRUE(c.LastError().contains("larger")) << c.LastError().toStdString();
    // Still connected, and RETR 1 then returns message 1 exactly, so the refused reply did not run
    // into the next one.
    EXPECT_TRUE(c.Connected());
    ASSERT_TRUE(c.Retr(1, m));
    EXPECT_EQ(m, Msg("small", "x\r\n"));
}

TEST(Pop3Client, BadGreetingAndClosedPortFail) {
    ScriptedPop3Options o;
    o.greeting = "-ERR go away";
    ScriptedPop3Server server(o);
    Pop3Client c;
    EXPECT_FALSE(c.Connect("127.0.0.1", server.Port(), false, "user", "pass"));
    EXPECT_TRUE(c.LastError().contains("go away")) << c.LastError().toStdString();

    quint16 closedPort = 0;
    {
        ScriptedPop3Server gone(o);
        closedPort = gone.Port();
    }
    Pop3Client d;
    d.SetConnectTimeout(2000);
    EXPECT_FALSE(d.Connect("127.0.0.1", closedPort, false, "user", "pass"));
    EXPECT_FALSE(d.LastError().isEmpty());
}

TEST(Pop3Client, TlsToAPlainServerFailsWithAReason) {
    ScriptedPop3Server server(ThreeMessages());
    Pop3Client c;
    // A TLS handshake against a plain listener fails; the 3-second connect timeout bounds the
    // wait, and some error text must be given.
    c.SetConnectTimeout(3000);
    EXPECT_FALSE(c.Connect("127.0.0.1", server.Port(), true, "user", "pass"));
    EXPECT_FALSE(c.LastError().isEmpty());
    EXPECT_FALSE(c.Connected());
}

// --- Dovecot -----------------------------------------------------------------

TEST(Pop3ClientDovecot, PlainAndTlsReadTheSameMessages) {
    VARN_NEED_DOVECOT(env);
    const QString user = env.users.value(0);
    // Clearing first makes the mailbox hold exactly the two messages filled in, so STAT must
    // report 2.
    ASSERT_TRUE(ClearMailbox(env, user));
    const QList<QByteArray> msgs = {Msg("alpha", "line 1\r\n.starts with a dot\r\n"), Msg("beta", "b\r\n")};
    ASSERT_TRUE(FillMailbox(env, user, msgs));
    // The same checks run once on the plain port and once on the TLS port.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        Pop3Client c;
        c.AddCaCertificates(env.CaCertificates());
        ASSERT_TRUE(c.Connect(env.host, tls ? env.pop3sPort : env.pop3Port, tls, user, env.password))
            << c.LastError().toStdString();
        int count = 0;
        ASSERT_TRUE(c.Stat(count));
        EXPECT_EQ(count, 2);
        QByteArray m;
        ASSERT_TRUE(c.Retr(1, m)) << c.LastError().toStdString();
        EXPECT_EQ(m, msgs[0]);
        ASSERT_TRUE(c.Top(2, 0, m));
        EXPECT_TRUE(m.startsWith("From: dev@example.com\r\n"));
        EXPECT_TRUE(m.endsWith("\r\n\r\n"));
        // TOP 2 0 must stop at the end of the headers and not carry the body line of the second
        // message.
        EXPECT_FALSE(m.contains("b\r\n\r\n") && m.endsWith("b\r\n"));
        c.Quit();
    }
}

TEST(Pop3ClientDovecot, UntrustedCertificateAndWrongPasswordFail) {
    VARN_NEED_DOVECOT(env);
    const QString user = env.users.value(0);
    {
        // Each block uses its own client: no CA for TLS, a wrong password on the plain port, then
        // TLS against the plain port.
        Pop3Client c;  // no test CA: the self-made certificate is not trusted
        EXPECT_FALSE(c.Connect(env.host, env.pop3sPort, true, user, env.password));
        EXPECT_TRUE(c.LastError().contains("TLS")) << c.LastError().toStdString();
        EXPECT_FALSE(c.Connected());
    }
    {
        Pop3Client c;
        c.AddCaCertificates(env.CaCertificates());
        EXPECT_FALSE(c.Connect(env.host, env.pop3Port, false, user, "not-the-password"));
        EXPECT_TRUE(c.LastError().contains("-ERR")) << c.LastError().toStdString();
    }
    {
        Pop3Client c;  // TLS against the plain listener
        c.AddCaCertificates(env.CaCertificates());
        c.SetConnectTimeout(5000);
        EXPECT_FALSE(c.Connect(env.host, env.pop3Port, true, user, env.password));
        EXPECT_FALSE(c.LastError().isEmpty());
    }
}

namespace {
// The memory this process holds now, in bytes (its resident set; what is
// allocated under AddressSanitizer, whose quarantine keeps freed blocks).
qint64 ResidentBytes() { return HeldMemoryBytes(); }
}  // namespace

// One endless line under a small cap: the line is dropped while it comes in,
// so memory stays bounded, and the session stays in step.
TEST(Pop3Client, OneLongLineDoesNotGrowMemoryPastTheCap) {
    ScriptedPop3Options o;
    o.messages = {Msg("small", "x\r\n"), Msg("big", "y\r\n")};
    // Message 2's reply becomes one line of 256 MiB without a line end, against a 1 MiB message
    // cap.
    o.longLineOn = 2;
    o.longLineBytes = 256LL * 1024 * 1024;
    ScriptedPop3Server server(o);
    Pop3Client c;
    c.SetMaxMessageSize(1024 * 1024);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), false, "user", "pass"));
    const qint64 before = ResidentBytes();
    std::atomic<qint64> peak{before};
    std::atomic<bool> done{false};
    // Polls the held memory every 2 ms while Retr runs and keeps the highest value seen.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), ResidentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QByteArray m;
    const bool ok = c.Retr(2, m);
    // Set before join so the sampler loop ends.
    done = true;
    sampler.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(c.LastTooLarge());
    EXPECT_TRUE(m.isEmpty());
    // Under AddressSanitizer the client reads far slower than the server
    // thread writes: each read takes what the kernel's receive buffer holds,
    // up to its maximum, and appending it to the line buffer holds it twice
    // for a moment. Either bound lies far below the line's 256 MiB.
    const qint64 mib = 1024 * 1024;
    const qint64 bound = UnderAddressSanitizer() ? std::max(64 * mib, 2 * TcpReceiveBufferMax() + 16 * mib) : 64 * mib;
    EXPECT_LT(peak.load() - before, bound) << "grew by " << (peak.load() - before) / mib << " MiB";
    // Still connected after the refusal, and RETR 1 returns message 1 exactly, so the rest of the
    // long line was not read as its reply.
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(c.Retr(1, m)) << c.LastError().toStdString();
    EXPECT_EQ(m, Msg("small", "x\r\n"));
}

// Commands sent ahead are answered in order; a refusal among them keeps the
// answers in step.
TEST(Pop3Client, PostedCommandsAreCollectedInOrder) {
    ScriptedPop3Options o = ThreeMessages();
    o.errOnTop = {2};
    // The server advertises PIPELINING and refuses TOP 2; each answer is delayed by 50 ms.
    o.pipelining = true;
    o.answerDelayMs = 50;
    ScriptedPop3Server server(o);
    Pop3Client c;
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), false, "user", "pass"));
    QStringList caps;
    ASSERT_TRUE(c.Capa(caps));
    EXPECT_TRUE(caps.contains("PIPELINING"));
    QHash<int, QByteArray> ids;
    ASSERT_TRUE(c.Uidl(ids));
    EXPECT_EQ(ids.size(), 3);
    QHash<int, qint64> sizes;
    ASSERT_TRUE(c.List(sizes));
    // The size listed for message 1 equals the byte length of the message built by Msg.
    EXPECT_EQ(sizes.value(1), Msg("one", "first\r\n").size());
    // Post sends each command without reading; CollectMultiLine then reads the answers in the same
    // order: TOP 3, TOP 2, RETR 1.
    for (const char *cmd : {"TOP 3 0", "TOP 2 0", "RETR 1"}) ASSERT_TRUE(c.Post(cmd));
    QByteArray a, b, d;
    EXPECT_TRUE(c.CollectMultiLine(a));
    EXPECT_TRUE(a.contains("Subject: three"));
    // The -ERR to TOP 2 is consumed here, so the next collect gets RETR 1's answer and not a
    // leftover line.
    EXPECT_FALSE(c.CollectMultiLine(b));
    EXPECT_TRUE(c.LastError().contains("-ERR")) << c.LastError().toStdString();
    EXPECT_TRUE(c.CollectMultiLine(d));
    EXPECT_EQ(d, Msg("one", "first\r\n"));
    EXPECT_TRUE(server.SawPipelining());
    c.Quit();
}

// QUIT sent ahead reaches the server at once (its closing work goes on while
// the caller finishes) and Quit collects its answer; with answers still
// owed nothing is sent ahead and Quit just closes.
TEST(Pop3Client, QuitSentAheadIsCollectedByQuit) {
    // Without an owed answer PostQuit sends QUIT at once; with RETR 1's answer still owed it sends
    // nothing, the server never sees QUIT, and Quit only closes.
    for (const bool owed : {false, true}) {
        SCOPED_TRACE(owed);
        ScriptedPop3Server server(ThreeMessages());
        Pop3Client c;
        ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), false, "user", "pass"));
        if (owed) {
            ASSERT_TRUE(c.Post("RETR 1"));
        }
        c.PostQuit();
        c.PostQuit();  // once only
        if (!owed) {
            // Gives the QUIT up to 5 seconds to show in the server's log.
            QDeadlineTimer limit(5000);
            while (!server.Commands().contains("QUIT") && !limit.hasExpired()) QThread::msleep(5);
        }
        EXPECT_EQ(server.Commands().contains("QUIT"), !owed);
        c.Quit();
        EXPECT_FALSE(c.Connected());
        // At most one QUIT reaches the server, although PostQuit was called twice and Quit ran
        // after it.
        EXPECT_EQ(server.Commands().count("QUIT"), owed ? 0 : 1);
    }
}

// Without UIDL and CAPA the client says so and the session goes on.
TEST(Pop3Client, ServerWithoutUidlOrCapa) {
    ScriptedPop3Options o = ThreeMessages();
    // Both commands are refused; Capa and Uidl return false, ids stays empty, and STAT still works
    // on the same session.
    o.noUidl = true;
    o.noCapa = true;
    ScriptedPop3Server server(o);
    Pop3Client c;
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), false, "user", "pass"));
    QStringList caps;
    EXPECT_FALSE(c.Capa(caps));
    QHash<int, QByteArray> ids;
    EXPECT_FALSE(c.Uidl(ids));
    EXPECT_TRUE(ids.isEmpty());
    EXPECT_TRUE(c.Connected());
    int n = 0;
    EXPECT_TRUE(c.Stat(n));
    EXPECT_EQ(n, 3);
}
