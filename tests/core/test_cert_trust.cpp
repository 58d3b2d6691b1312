// A mail server's trusted certificate: which handshake errors trusting a
// certificate by its fingerprint answers (a table), how fingerprints are
// written, the certSHA256 attribute of config.xml (old files without it,
// written and removed), and against the test Dovecot, whose certificate
// comes from a CA the client is not told of: the POP3 client and a whole
// mail run accept exactly the trusted certificate and no other.
#include <gtest/gtest.h>

#include <QFile>
#include <QSslError>
#include <QTemporaryDir>

#include "acquisition/dbstore.h"
#include "acquisition/mailrun.h"
#include "config/config.h"
#include "services/calculator.h"
#include "services/connpool.h"
#include "services/pop3client.h"
#include "services/utils.h"
#include "support/db_fixture.h"
#include "support/dovecot_env.h"
#include "support/files.h"
#include "support/mail_fixture.h"

namespace {

// A fingerprint as people write it: upper-case pairs with colons.
QString withColons(const QString &hex) {
    // Takes the hex two characters at a time and upper-cases each pair; the loop needs i + 1
    // inside the text, so an odd last digit is dropped, e.g. "abc" gives "AB".
    QStringList pairs;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) pairs << hex.mid(i, 2).toUpper();
    return pairs.join(':');
}

}  // namespace

// Each case pairs a written fingerprint with the normal form NormalFingerprint must give: 64
// lower-case hex digits, whatever the case, colons or blanks of the input. A length of 62 or 66
// digits, a non-hex character or an empty text must give an empty string, not a shortened or
// padded value.
TEST(CertTrust, FingerprintsAreWrittenAnyWayButCompareAsHex) {
    const QString hex = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    struct Case {
        QString text, normal;
    };
    // The blank-separated case splits the first eight digits into groups and appends the remaining
    // 56, so it differs from hex only in whitespace.
    for (const Case &c : {Case{hex, hex}, Case{hex.toUpper(), hex},
                          Case{QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:"
                                              "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff"),
                               hex},
                          Case{" 0011 2233 " + hex.mid(8), hex}, Case{hex.left(62), QString()},
                          Case{hex + "00", QString()}, Case{hex.left(63) + "g", QString()}, Case{QString(), QString()}})
        EXPECT_EQ(mail::NormalFingerprint(c.text), c.normal) << c.text.toStdString();
}

// Which handshake errors the trusted certificate answers: only verification
// errors of that very certificate.
TEST(CertTrust, OnlyVerificationErrorsOfTheTrustedCertificateAreOverridden) {
    // The tests against the Dovecot take its directory, host, port, users and CA from env.
    VARN_NEED_DOVECOT(env);
    // The first certificate in server.pem is the one the server presents; value(0) yields a null
    // certificate when the file gives none, and the asserts below stop on that.
    const QSslCertificate peer = QSslCertificate::fromPath(env.dir + "/ssl/server.pem").value(0);
    const QSslCertificate ca = env.CaCertificates().value(0);
    ASSERT_FALSE(peer.isNull());
    ASSERT_FALSE(ca.isNull());
    const QString fp = mail::CertificateFingerprint(peer);
    // A normal fingerprint is 64 hex digits, and the table below relies on fp having that form.
    ASSERT_EQ(fp.size(), 64);
    using E = QSslError;
    struct Case {
        const char *what;
        QList<QSslError> errors;
        QString trusted;
        bool applies;
    };
    // The trusted cases hold only errors saying the chain cannot be verified or the host name
    // differs, each raised on peer. The trust does not apply when the list has one expiry,
    // not-yet-valid or revocation error, when an error is raised on ca, when the list is empty, or
    // when the fingerprint is empty or the CA's. The colon case shows the fingerprint is compared
    // after normalising.
    const std::vector<Case> cases = {
        {"self-signed", {E(E::SelfSignedCertificate, peer)}, fp, true},
        {"issuer unknown",
         {E(E::UnableToGetLocalIssuerCertificate, peer), E(E::UnableToVerifyFirstCertificate, peer)},
         fp,
         true},
        {"untrusted", {E(E::CertificateUntrusted, peer)}, fp, true},
        {"another host name", {E(E::HostNameMismatch, peer), E(E::SelfSignedCertificate, peer)}, fp, true},
        {"written with colons", {E(E::SelfSignedCertificate, peer)}, withColons(fp), true},
        {"nothing trusted", {E(E::SelfSignedCertificate, peer)}, QString(), false},
        {"another certificate trusted", {E(E::SelfSignedCertificate, peer)}, mail::CertificateFingerprint(ca), false},
        {"expired", {E(E::SelfSignedCertificate, peer), E(E::CertificateExpired, peer)}, fp, false},
        {"not yet valid", {E(E::CertificateNotYetValid, peer)}, fp, false},
        {"revoked", {E(E::CertificateRevoked, peer)}, fp, false},
        {"an error of another certificate", {E(E::SelfSignedCertificateInChain, ca)}, fp, false},
        {"issuer error of the CA", {E(E::UnableToGetIssuerCertificate, ca)}, fp, false},
        {"no error at all", {}, fp, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mail::TrustedCertificateApplies(c.errors, peer, c.trusted), c.applies) << c.what;
    // Without a certificate of the peer nothing applies.
    EXPECT_FALSE(mail::TrustedCertificateApplies({E(E::SelfSignedCertificate)}, QSslCertificate(), fp));
}

// Builds a config.xml whose one mail server, S1, is written without certSHA256, then follows the
// attribute through read, write, re-read and removal.
TEST(CertTrust, ConfigurationAttributeReadWrittenAndRemoved) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("config.xml");
    // Any 64 lower-case hex digits serve as a fingerprint here, so the saved attribute must match
    // fp exactly.
    const QString fp = QStringLiteral("ab").repeated(32);
    // A file from before the attribute: no trusted certificate.
    ASSERT_TRUE(WriteFileBytes(path, MailRunConfigXml("sevAddr=\"h\" sevPort=\"995\" SSL=\"True\" autoSSL=\"False\" "
                                                      "user=\"u\" pass=\"p\" readCount=\"10\" lastDT=\"2018/01/01 "
                                                      "00:00:00\" inteSec=\"300\" firstSec=\"60\"",
                                                      QString())
                                         .toUtf8()));
    {
        // Each TConfig lives in its own block, so the next one reads the file only as the previous
        // one saved it.
        TConfig cfg(path);
        ASSERT_FALSE(cfg.LastReadFailed()) << cfg.LastError().toStdString();
        EXPECT_TRUE(cfg.EMailServers().at(0).certSHA256.isEmpty());
        // Written only where set.
        EXPECT_TRUE(cfg.WriteConfigFileFromVars(false));
        EXPECT_FALSE(ReadFileBytes(path).contains("certSHA256"));
        // WithEMailServer hands the record named S1 to the callback for editing; the write after
        // it must then emit the attribute.
        cfg.WithEMailServer("S1", [&](TEMailServer &s) { s.certSHA256 = fp; });
        EXPECT_TRUE(cfg.WriteConfigFileFromVars(false));
        EXPECT_TRUE(ReadFileBytes(path).contains("certSHA256=\"" + fp.toUtf8() + "\""));
    }
    {
        TConfig cfg(path);
        EXPECT_EQ(cfg.EMailServers().at(0).certSHA256, fp);
        // The port is checked as well, so reading the new attribute left the record's other values
        // as they were.
        EXPECT_EQ(cfg.EMailServers().at(0).sevPort, 995);
        // Trust taken back: the attribute goes.
        cfg.WithEMailServer("S1", [&](TEMailServer &s) { s.certSHA256.clear(); });
        EXPECT_TRUE(cfg.WriteConfigFileFromVars(false));
        EXPECT_FALSE(ReadFileBytes(path).contains("certSHA256"));
    }
    // A third, fresh read shows the removal reached the file and not only the memory of the
    // previous object.
    TConfig again(path);
    EXPECT_TRUE(again.EMailServers().at(0).certSHA256.isEmpty());
}

// The POP3 client against the Dovecot's TLS port, told nothing of its CA.
TEST(CertTrust, ClientAcceptsExactlyTheTrustedCertificate) {
    VARN_NEED_DOVECOT(env);
    const QSslCertificate served = QSslCertificate::fromPath(env.dir + "/ssl/server.pem").value(0);
    ASSERT_FALSE(served.isNull());
    const QString user = env.users.value(0);
    // Runs one login with the given trusted fingerprint and returns whether it succeeded, allowing
    // 20 s for connecting and for each read. When asked, it copies out the certificate the client
    // refused. It sends QUIT only after a successful connect.
    auto connect = [&](const QString &trusted, QSslCertificate *rejected = nullptr) {
        mail::Pop3Client c;
        c.SetConnectTimeout(20000);
        c.SetReadTimeout(20000);
        c.SetTrustedCertificate(trusted);
        const bool ok = c.Connect(env.host, env.pop3sPort, true, user, env.password);
        if (rejected) *rejected = c.RejectedCertificate();
        if (ok) c.Quit();
        return ok;
    };
    QSslCertificate rejected;
    EXPECT_FALSE(connect(QString(), &rejected)) << "verification stays on";
    EXPECT_EQ(rejected, served) << "the certificate the operator may trust is the server's own";
    // rejected is written on every call that passes it, so its being null after this connect shows
    // that this connect refused nothing; it is no leftover of the first call.
    EXPECT_TRUE(connect(mail::CertificateFingerprint(served), &rejected));
    EXPECT_TRUE(rejected.isNull());
    // Another certificate's fingerprint: refused.
    EXPECT_FALSE(connect(mail::CertificateFingerprint(env.CaCertificates().value(0))));
    EXPECT_FALSE(connect(QStringLiteral("00").repeated(32)));
}

// A whole mail run takes the fingerprint from the server's record.
TEST(CertTrust, MailRunReadsFromAServerWithATrustedCertificate) {
    VARN_NEED_DOVECOT(env);
    // The mailbox is emptied and then given exactly one message, so a stored count of 1 comes from
    // that message alone.
    const QString user = env.users.value(12);
    ASSERT_TRUE(ClearMailbox(env, user));
    const TDateTime t = dt::Encode(2026, 12, 10, 8, 0, 0);
    // The body follows the layout the device element below names as STR20: a device ID line
    // matching id A01, a status header with values, then a TIME header with one row of channel
    // values.
    const QByteArray mail =
        "From: logger@example.com\r\nSubject: A01 data\r\nDate: " + MailDateHeader(t) +
        "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nDevice ID\tA01\r\nBATV\tCHGV\tSIG\tTEMP"
        "\r\n3600\t13\t14\t25\r\nTIME\tCH01\tCH02\r\n2019-01-29 12:00:00\t100\t200\r\n";
    ASSERT_TRUE(FillMailbox(env, user, {mail}));
    const QSslCertificate served = QSslCertificate::fromPath(env.dir + "/ssl/server.pem").value(0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // AppDir and myCalculator are globals the run uses; AppDir points at this test's temporary
    // directory, and the calculator is created only if no earlier test made one.
    AppDir = dir.path() + "/";
    TestDbPool pool;
    pool.Open(dir.path(), TestPoolParameters(QString(), 1, 2, 60, 300));
    const QString dbPath = pool.Path();
    if (!myCalculator) myCalculator = new TCalculator();
    const QString device = QStringLiteral(
        "<DEV_XXX name=\"D1\" id=\"A01\" inteSec=\"3600\" sendMode=\"mail\" protocol=\"STR20\" emailSevName=\"S1\" "
        "ftpSevName=\"\"><STATUS_CHANNELS caption=\"s\" /><SENSOR_CHANNELS caption=\"c\" /></DEV_XXX>");
    MailRunOptions opt;  // no CA of the test's own: the certificate cannot be verified
    opt.connectTimeoutMs = 20000;
    opt.readTimeoutMs = 20000;
    opt.attachmentDir = dir.filePath("TMP");
    // The untrusted pass runs first and must store nothing, so the single row counted after the
    // loop can come only from the trusted pass. The trusted pass writes the fingerprint
    // upper-case, so it also checks that the run compares the attribute in normal form.
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "not trusted");
        const QString attrs =
            QStringLiteral(
                "sevAddr=\"%1\" sevPort=\"%2\" SSL=\"True\" autoSSL=\"False\" user=\"%3\" pass=\"%4\" "
                "readCount=\"10\" lastDT=\"2018/01/01 00:00:00\" inteSec=\"300\" firstSec=\"60\"%5")
                .arg(env.host)
                .arg(env.pop3sPort)
                .arg(user, env.password,
                     trusted ? " certSHA256=\"" + mail::CertificateFingerprint(served).toUpper() + "\"" : QString());
        ASSERT_TRUE(WriteFileBytes(dir.filePath("config.xml"), MailRunConfigXml(attrs, device).toUtf8()));
        // myConfig is the global configuration the run reads; it is replaced on each pass so the
        // run sees that pass's certSHA256.
        delete myConfig;
        myConfig = new TConfig(dir.filePath("config.xml"));
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        // Both passes must run; only the trusted one may connect and store the message.
        EXPECT_TRUE(r.ran);
        EXPECT_EQ(r.connected, trusted);
        EXPECT_EQ(r.stored, trusted ? 1 : 0);
    }
    TDbConnection c(dbPath);
    EXPECT_EQ(DbCount(c, kTableOriginal), 1);
    // The global is cleared before dir goes away, so no later test reaches a configuration whose
    // file is gone.
    delete myConfig;
    myConfig = nullptr;
}
