/*
 * Shows and stores the POP3 and FTP server records. TServerDialog lays out the fields both dialogs
 * share, fills them through a TConfig accessor that hands over the record of the named server, and
 * writes them back with assignAndSave and an undo step. The POP3 dialog adds SSL options and a
 * connection test that runs on a detached thread with copies of the fields. The thread and the
 * dialog share only a TConnectTest record, and the result comes back queued to the GUI thread,
 * where it is dropped unless it belongs to the current test. A test that fails on an unverified
 * certificate can lead to a trust question; a yes stores the certificate's fingerprint on the
 * server and runs the test again.
 */
#include "ui/dialogs/form_pop3.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimeEdit>
#include <atomic>
#include <initializer_list>
#include <thread>
#include <utility>

#include "config/config.h"
#include "services/language.h"
#include "services/pop3client.h"
#include "ui/dialogs/form_input.h"
#include "ui/msgbox.h"

// The shared instances; they stay null until CreateDialogForms makes them.
TForm_POP3Property *Form_POP3Property = nullptr;
TForm_FTPProperty *Form_FTPProperty = nullptr;

namespace {

QDateEdit *newDatePicker(QWidget *parent, const QString &name) {
    auto *d = new QDateEdit(parent);
    d->setObjectName(name);
    d->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    // A calendar drops down for picking the date.
    d->setCalendarPopup(true);
    return d;
}

QTimeEdit *newTimePicker(QWidget *parent, const QString &name) {
    auto *t = new QTimeEdit(parent);
    t->setObjectName(name);
    t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return t;
}

void showDT(QDateEdit *d, QTimeEdit *t, TDateTime v) {
    // Splits one TDateTime across the date picker and the time picker.
    const QDateTime q = dt::ToQDateTime(v);
    d->setDate(q.date());
    t->setTime(q.time());
}

TDateTime pickedDT(const QDateEdit *d, const QTimeEdit *t) {
    const QDate date = d->date();
    const QTime time = t->time();
    // Joins the two pickers with milliseconds set to 0, so the picked time is always a whole
    // second.
    return dt::Encode(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), 0);
}

// The time as the pickers show it (whole seconds).
TDateTime shownDT(TDateTime v) { return dlg::JoinDateAndTime(v, v); }

// A row of widgets without margins, left-aligned when stretched.
QWidget *rowOf(std::initializer_list<QWidget *> widgets, bool stretch) {
    // Created without a parent; it gets one when it is added to the dialog's layout.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *w : widgets) layout->addWidget(w);
    if (stretch) layout->addStretch(1);
    return row;
}

// E.g. 6 gives "Label6"; the poll rows name their labels from a starting number this way.
QString labelName(int n) { return QStringLiteral("Label%1").arg(n); }

}  // namespace

// ---------------------------------------------------------------------------
// What both server dialogs share

void TServerDialog::addAddressRows() {
    edt_caption = newEdit(QStringLiteral("edt_caption"));
    // The server name is display only; showServer and storeServer find the record by sevName.
    edt_caption->setEnabled(false);
    addRow(newLabel(QStringLiteral("Label1"), QStringLiteral("服务器名称")), edt_caption);
    edt_sevAddr = newEdit(QStringLiteral("edt_sevAddr"));
    addRow(newLabel(QStringLiteral("Label2"), QStringLiteral("服务器地址")), edt_sevAddr);
    edt_sevPort = newEdit(QStringLiteral("edt_sevPort"));
    MakeDigitsOnly(edt_sevPort);
    addRow(newLabel(QStringLiteral("Label3"), QStringLiteral("服务器端口")), edt_sevPort);
}

// besidePassword goes in the third column of the password row; for FTP it is null.
void TServerDialog::addLoginRows(QWidget *besidePassword) {
    edt_user = newEdit(QStringLiteral("edt_user"));
    addRow(newLabel(QStringLiteral("Label4"), QStringLiteral("登录用户名")), edt_user);
    edt_pass = newEdit(QStringLiteral("edt_pass"));
    // The password is masked while typed.
    edt_pass->setEchoMode(QLineEdit::Password);
    addRow(newLabel(QStringLiteral("Label5"), QStringLiteral("登录密码")), edt_pass, besidePassword);
}

// Uses five labels numbered from firstLabel, so each dialog can keep its label names consecutive
// after its own rows.
void TServerDialog::addPollRows(int firstLabel) {
    edt_readCount = newEdit(QStringLiteral("edt_readCount"));
    MakeDigitsOnly(edt_readCount);
    addRow(newLabel(labelName(firstLabel), QStringLiteral("读取数量")), edt_readCount);
    dt_lastDT_D = newDatePicker(this, QStringLiteral("dt_lastDT_D"));
    dt_lastDT_T = newTimePicker(this, QStringLiteral("dt_lastDT_T"));
    addRow(newLabel(labelName(firstLabel + 1), QStringLiteral("仅读取")), rowOf({dt_lastDT_D, dt_lastDT_T}, false),
           newLabel(labelName(firstLabel + 2), QStringLiteral("之后的数据")));
    edt_inteSec = newEdit(QStringLiteral("edt_inteSec"));
    MakeDigitsOnly(edt_inteSec);
    addRow(newLabel(labelName(firstLabel + 3), QStringLiteral("自动检测间隔")), edt_inteSec,
           newLabel(labelName(firstLabel + 4), QStringLiteral("秒")));
}

// Fills the shared fields from the named server's record through the accessor with. showOwn adds
// the subclass's fields inside the same call.
template <class TServer>
void TServerDialog::showServer(bool (TConfig::*with)(const QString &, const std::function<void(TServer &)> &),
                               const std::function<void(const TServer &)> &showOwn) {
    edt_caption->setText(sevName);
    // Reset first: if the server is not found, no time counts as shown, and a later store treats
    // the pickers as changed.
    fShownLastDT.reset();
    if (!myConfig) return;
    (myConfig->*with)(sevName, [&](TServer &s) {
        edt_sevAddr->setText(s.sevAddr);
        edt_sevPort->setText(dlg::FormatInt(s.sevPort));
        edt_user->setText(s.user);
        edt_pass->setText(s.pass);
        edt_readCount->setText(dlg::FormatInt(s.readCount));
        showDT(dt_lastDT_D, dt_lastDT_T, s.lastDT);
        // Remembered as the pickers show it, so an untouched picker compares equal in storeServer.
        // E.g. a stored 10:00:00.500 is shown and picked back as 10:00:00.
        fShownLastDT = shownDT(s.lastDT);
        edt_inteSec->setText(dlg::FormatInt(s.inteSec));
        showOwn(s);
    });
}

// Reads the shared fields. The port must be 1 to 65535, and the read count and interval 0 or more;
// any failure is left in c for the caller.
TServerDialog::TServerFields TServerDialog::serverFields(dlg::TFieldConverter &c) const {
    TServerFields f;
    f.sevPort = toInt(c, edt_sevPort, 1, 65535);
    f.readCount = toInt(c, edt_readCount, 0);
    f.inteSec = toInt(c, edt_inteSec, 0);
    f.sevAddr = edt_sevAddr->text();
    f.user = edt_user->text();
    f.pass = edt_pass->text();
    f.lastDT = pickedDT(dt_lastDT_D, dt_lastDT_T);
    return f;
}

template <class TServer>
bool TServerDialog::storeServer(bool (TConfig::*with)(const QString &, const std::function<void(TServer &)> &),
                                const QString &tag, const dlg::TFieldConverter &c, const TServerFields &f,
                                const std::function<void(TServer &)> &storeOwn) {
    if (!c.Ok()) {
        refuse(c);
        return false;
    }
    // lastDT counts as changed when no time was shown, or when the picked time differs from the
    // shown one.
    const bool lastDTChanged = !fShownLastDT || f.lastDT != *fShownLastDT;
    TServer old;
    // Returns more than 0 when the record was saved. The assign step copies the record into old
    // before writing.
    const int saved = assignAndSave(
        [&] {
            return (myConfig->*with)(sevName, [&](TServer &s) {
                old = s;
                s.sevAddr = f.sevAddr;
                s.sevPort = f.sevPort;
                s.user = f.user;
                s.pass = f.pass;
                s.readCount = f.readCount;
                // The stored lastDT is left alone unless the pickers changed, so a value written
                // to the record while the dialog was open is not replaced by the older one the
                // dialog showed.
                if (lastDTChanged) s.lastDT = f.lastDT;
                s.inteSec = f.inteSec;
                storeOwn(s);
            });
        },
        [&] {
            (myConfig->*with)(sevName, [&](TServer &s) {
                // The undo restores old but keeps the record's current lastUpdateDT. It also keeps
                // the current lastDT unless the dialog had written that field.
                const TDateTime lastUpdate = s.lastUpdateDT;
                const TDateTime lastDT = s.lastDT;
                s = old;
                s.lastUpdateDT = lastUpdate;
                if (!lastDTChanged) s.lastDT = lastDT;
            });
        });
    // 0 or less means nothing was stored, and the dialog stays open.
    if (saved <= 0) return false;
    reportSaved(tag, sevName);
    return true;
}

// ---------------------------------------------------------------------------
// Mail server

TForm_POP3Property::TForm_POP3Property(QWidget *parent)
    : TServerDialog(QStringLiteral("Form_POP3Property"), QStringLiteral("邮箱服务器POP3属性"), parent),
      connectTestTimeoutMs(kConnectTestTimeoutMs) {
    addAddressRows();
    chk_SSL = newCheck(QStringLiteral("chk_SSL"), QStringLiteral("SSL"));
    chk_autoSSL = newCheck(QStringLiteral("chk_autoSSL"), QStringLiteral("自动切换SSL"));
    addRow(nullptr, rowOf({chk_SSL, chk_autoSSL}, true));
    btn_ConnectTest = new QPushButton(QStringLiteral("Connection Test"), this);
    btn_ConnectTest->setObjectName(QStringLiteral("btn_ConnectTest"));
    // Never becomes the default button, so Return does not start a test.
    btn_ConnectTest->setAutoDefault(false);
    addLoginRows(btn_ConnectTest);
    // The test button sits beside the password and is reached with Tab straight after it.
    setTabOrder(edt_pass, btn_ConnectTest);
    // The test's state under the password; its text comes from the server
    // and is shown as it is.
    prg_ConnectTest = new QProgressBar(this);
    // A range of 0 to 0 makes the bar a busy indicator with no percentage.
    prg_ConnectTest->setRange(0, 0);
    prg_ConnectTest->setTextVisible(false);
    prg_ConnectTest->setFixedSize(80, 12);
    // Its space is kept while it is hidden, so the label beside it does not shift when a test
    // starts or ends.
    QSizePolicy keep = prg_ConnectTest->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    prg_ConnectTest->setSizePolicy(keep);
    prg_ConnectTest->hide();
    lbl_ConnectTestState = new QLabel(this);
    lbl_ConnectTestState->setTextFormat(Qt::PlainText);
    QWidget *state = rowOf({prg_ConnectTest, lbl_ConnectTestState}, false);
    // The state label, index 1 in the row, takes the spare width.
    static_cast<QHBoxLayout *>(state->layout())->setStretch(1, 1);
    addRow(nullptr, state);
    // The poll rows use Label6 to Label10, which leaves Label11 and Label12 for the first-check
    // row.
    addPollRows(6);
    edt_FirstSec = newEdit(QStringLiteral("edt_FirstSec"));
    MakeDigitsOnly(edt_FirstSec);
    addRow(newLabel(QStringLiteral("Label11"), QStringLiteral("程序启动后")), edt_FirstSec,
           newLabel(QStringLiteral("Label12"), QStringLiteral("秒，首次检测")));
    finishLayout();

    // Clicks only: filling the boxes on show leaves the stored port.
    connect(chk_SSL, &QCheckBox::clicked, this, [this] { chk_SSLClick(); });
    connect(chk_autoSSL, &QCheckBox::clicked, this, [this] { chk_SSLClick(); });
    connect(btn_ConnectTest, &QPushButton::clicked, this, [this] { btn_ConnectTestClick(); });
}

// One connection test. Its thread works on copies of the fields and reports
// here; the record outlives the dialog when it has to.
struct TForm_POP3Property::TConnectTest {
    // Set by the GUI thread to stop the test; the client reads it through the pointer it is given.
    std::atomic<bool> cancel{false};
    // ok, error and rejected are written by the test thread before it posts its report.
    bool ok = false;
    QString error;
    // A certificate the test could not verify and the operator may trust.
    QSslCertificate rejected;
};

namespace {
// Connection tests whose threads still run (cancelled ones included).
std::atomic<int> g_runningTests{0};

// The fingerprint as people compare it: pairs of upper-case hex digits.
QString shownFingerprint(const QString &hex) {
    // Two characters per pair, and an odd last character is dropped, e.g. "ab12c" gives "AB:12".
    QStringList pairs;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) pairs << hex.mid(i, 2).toUpper();
    return pairs.join(QLatin1Char(':'));
}

QString subjectText(const QSslCertificate &cert) {
    QStringList parts;
    // The subject fields in a fixed order. A field with several values gives one part per value,
    // e.g. "CN=x, O=y".
    const std::pair<QSslCertificate::SubjectInfo, const char *> fields[] = {
        {QSslCertificate::CommonName, "CN"},
        {QSslCertificate::Organization, "O"},
        {QSslCertificate::OrganizationalUnitName, "OU"},
        {QSslCertificate::LocalityName, "L"},
        {QSslCertificate::StateOrProvinceName, "ST"},
        {QSslCertificate::CountryName, "C"}};
    for (const auto &[info, tag] : fields)
        for (const QString &v : cert.subjectInfo(info)) parts << QString::fromLatin1(tag) + QLatin1Char('=') + v;
    return parts.join(QStringLiteral(", "));
}

// The trust question: "do not trust" is what Return and Esc answer, so that
// a key press meant for something else never stores a trust. On the
// confirmation form (captioned in the current language) the cancel button
// is the default for this question only; before the form exists a message
// box asks, with "No" as its default.
bool askTrust(QWidget *parent, const QString &caption, const QString &question) {
    // Makes Cancel the default for the lifetime of the guard and remembers the focused widget. The
    // destructor runs after AskConfirmation returns: it makes OK the default again and gives the
    // focus back, or takes it off Cancel when that widget no longer exists.
    struct DefaultIsCancel {
        TForm_Confirmation *f;
        QPointer<QWidget> focused;
        explicit DefaultIsCancel(TForm_Confirmation *form) : f(form), focused(form ? form->focusWidget() : nullptr) {
            if (!f) return;
            f->btn_OK->setAutoDefault(false);
            f->btn_OK->setDefault(false);
            f->btn_Cancel->setAutoDefault(true);
            f->btn_Cancel->setDefault(true);
            f->btn_Cancel->setFocus(Qt::OtherFocusReason);
        }
        ~DefaultIsCancel() {
            if (!f) return;
            f->btn_Cancel->setDefault(false);
            f->btn_Cancel->setAutoDefault(false);
            f->btn_OK->setAutoDefault(true);
            f->btn_OK->setDefault(true);
            if (focused)
                focused->setFocus(Qt::OtherFocusReason);
            else
                f->btn_Cancel->clearFocus();
        }
        DefaultIsCancel(const DefaultIsCancel &) = delete;
        DefaultIsCancel &operator=(const DefaultIsCancel &) = delete;
    } guard(Form_Confirmation);
    // With no confirmation form the guard does nothing, and AskConfirmation asks through a message
    // box.
    return AskConfirmation(parent, caption, question);
}
}  // namespace

TForm_POP3Property::~TForm_POP3Property() {
    // A test still running is told to stop; it ends within a moment (its
    // waits are sliced), which the end of the program waits for.
    CancelConnectTest();
    // Waits at most 200 × 10 ms = 2 s. The counter covers every test thread, including cancelled
    // ones and those of other instances.
    for (int i = 0; i < 200 && g_runningTests.load() > 0; ++i) QThread::msleep(10);
}

void TForm_POP3Property::hideEvent(QHideEvent *event) {
    // A test of a closed dialog is of no use to anybody: the dialog opened
    // anew offers its button at once.
    CancelConnectTest();
    // The base class still handles the hide after the test is cancelled.
    TPropertyDialog::hideEvent(event);
}

void TForm_POP3Property::FormShow() {
    // Clears any test state left from an earlier showing, then fills the fields.
    showConnectTestIdle();
    showServer<TEMailServer>(&TConfig::WithEMailServer, [this](const TEMailServer &s) {
        chk_SSL->setChecked(s.SSL);
        chk_autoSSL->setChecked(s.autoSSL);
        edt_FirstSec->setText(dlg::FormatInt(s.firstSec));
    });
}

void TForm_POP3Property::chk_SSLClick() {
    // Both check boxes end up here, so a click on either sets the port from chk_SSL alone: 995
    // when checked, 110 when not.
    edt_sevPort->setText(chk_SSL->isChecked() ? QStringLiteral("995") : QStringLiteral("110"));
}

bool TForm_POP3Property::storeOK() {
    // Without a configuration, OK stores nothing and the dialog stays open.
    if (!myConfig) return false;
    dlg::TFieldConverter c;
    const TServerFields f = serverFields(c);
    // All fields go through the same converter, so storeServer refuses the whole record if any
    // conversion failed.
    const int firstSec = toInt(c, edt_FirstSec, 0);
    const bool ssl = chk_SSL->isChecked();
    const bool autoSsl = chk_autoSSL->isChecked();
    return storeServer<TEMailServer>(&TConfig::WithEMailServer, QStringLiteral("EML_XXX"), c, f, [&](TEMailServer &s) {
        s.SSL = ssl;
        s.autoSSL = autoSsl;
        s.firstSec = firstSec;
    });
}

void TForm_POP3Property::btn_ConnectTestClick() {
    // While a test runs, the button cancels it; its caption is switched below to show this.
    if (fTest) {
        CancelConnectTest();
        return;
    }
    // Installed as the current test before the port is checked, so a port error comes back through
    // finishConnectTest like any other failure.
    auto test = std::make_shared<TConnectTest>();
    fTest = test;
    dlg::TFieldConverter c;
    const int port = toInt(c, edt_sevPort, 1, 65535);
    if (!c.Ok()) {
        test->error = c.Error();
        finishConnectTest(test);
        return;
    }
    const QString host = edt_sevAddr->text();
    const QString user = edt_user->text();
    const QString pass = edt_pass->text();
    const bool ssl = chk_SSL->isChecked();
    const int timeoutMs = connectTestTimeoutMs;
    const QList<QSslCertificate> ca = extraCaCertificates;
    QString trusted;
    // The fingerprint stored for this server is passed to the client as the trusted certificate.
    // After offerTrust stores a new one, the repeated test reads it here.
    if (myConfig) myConfig->WithEMailServer(sevName, [&](TEMailServer &s) { trusted = s.certSHA256; });
    // Remembered so that showConnectTestIdle can put the caption back.
    fTestCaption = btn_ConnectTest->text();
    btn_ConnectTest->setText(GetLanguageMessage(47));
    lbl_ConnectTestState->setText(GetLanguageMessage(48));
    prg_ConnectTest->show();
    // The queued report checks this pointer, which becomes null if the dialog is destroyed before
    // the report runs.
    QPointer<TForm_POP3Property> self(this);
    // Counted before the thread starts, and uncounted when the thread ends or cannot be started.
    ++g_runningTests;
    try {
        // The thread works only on the copies taken above, the shared test record and self.
        std::thread([=] {
            {
                // Scoped so the client is destroyed before the report is posted and the count
                // drops.
                mail::Pop3Client client;
                // The test's own bound: each wait and the whole test.
                client.SetConnectTimeout(timeoutMs);
                client.SetReadTimeout(timeoutMs);
                // The deadline bounds the whole test, while the two timeouts above bound each
                // single wait.
                client.SetDeadline(QDeadlineTimer(timeoutMs));
                client.AddCaCertificates(ca);
                client.SetTrustedCertificate(trusted);
                client.SetCancelFlag(&test->cancel);
                // Success needs Connect to succeed and the client to still report a connection
                // afterwards.
                const bool ok = client.Connect(host, quint16(port), ssl, user, pass) && client.Connected();
                test->error = ok ? QString() : client.LastError();
                // error and rejected are filled only on failure; rejected takes whatever
                // certificate the client reports as rejected.
                test->rejected = ok ? QSslCertificate() : client.RejectedCertificate();
                // A cancelled test skips the orderly quit and only disconnects.
                if (ok && !test->cancel) client.Quit();
                client.Disconnect();
                test->ok = ok;
            }
            // A cancelled test posts nothing. Otherwise finishConnectTest runs on the GUI thread
            // through qApp's event queue, and only if the dialog still exists.
            if (!test->cancel)
                QMetaObject::invokeMethod(
                    qApp,
                    [self, test] {
                        if (self) self->finishConnectTest(test);
                    },
                    Qt::QueuedConnection);
            // Decremented after the client's scope has ended, so the destructor's wait covers the
            // connection's teardown.
            --g_runningTests;
        }).detach();
    } catch (...) {
        // std::thread throws when no thread can be started. The count is undone and the failure is
        // reported like a test result.
        --g_runningTests;
        test->error = QStringLiteral("No thread for the connection test");
        finishConnectTest(test);
    }
}

void TForm_POP3Property::CancelConnectTest() {
    if (!fTest) return;
    // The thread sees the flag and posts nothing. Dropping fTest makes any report that still
    // arrives fail finishConnectTest's check.
    fTest->cancel = true;
    fTest.reset();
    showConnectTestIdle();
}

void TForm_POP3Property::showConnectTestIdle() {
    prg_ConnectTest->hide();
    lbl_ConnectTestState->clear();
    // std::exchange empties fTestCaption, so the caption is restored once and a second idle call
    // leaves the button alone.
    if (!fTestCaption.isEmpty()) btn_ConnectTest->setText(std::exchange(fTestCaption, QString()));
    btn_ConnectTest->setEnabled(true);
}

void TForm_POP3Property::finishConnectTest(const std::shared_ptr<TConnectTest> &test) {
    // A cancelled test, or one of a dialog closed meanwhile, says nothing.
    if (test != fTest) return;
    // Cleared first, so the repeated test below can start; btn_ConnectTestClick cancels instead
    // while fTest is set.
    fTest.reset();
    showConnectTestIdle();
    // Only a failure that came with a certificate leads to the trust question. If the operator
    // trusts it and it is saved, the test runs again and this result is not shown.
    if (!test->ok && !test->rejected.isNull() && offerTrust(test->rejected, test->error)) {
        // Again, now with the certificate the operator trusts.
        btn_ConnectTestClick();
        return;
    }
    // A failure shows its message, a line break and the client's error.
    const QString text =
        test->ok ? GetLanguageMessage(308) : GetLanguageMessage(306) + QStringLiteral("\r\n") + test->error;
    ShowMessageBox(this, text, test->ok ? TMsgKind::Information : TMsgKind::Warning);
    // Emitted with the same text the message box showed.
    emit connectTestFinished(test->ok, text);
}

bool TForm_POP3Property::offerTrust(const QSslCertificate &cert, const QString &error) {
    // mail::CertificateFingerprint gives the hex text that is stored and, split into pairs, shown
    // in the question.
    const QString sha256 = mail::CertificateFingerprint(cert);
    const QString dateFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");
    const QString question = GetLanguageMessage(49) + QStringLiteral("\n") + error + QStringLiteral("\n\n") +
                             GetLanguageMessage(50) + shownFingerprint(sha256) + QStringLiteral("\n") +
                             GetLanguageMessage(51) + subjectText(cert) + QStringLiteral("\n") +
                             GetLanguageMessage(52) + cert.effectiveDate().toLocalTime().toString(dateFormat) +
                             QStringLiteral(" ~ ") + cert.expiryDate().toLocalTime().toString(dateFormat) +
                             QStringLiteral("\n\n") + GetLanguageMessage(53);
    // trustQuestion, when set, replaces the dialog question. Otherwise the confirmation form asks,
    // using the button's caption as its title; showConnectTestIdle has already restored that
    // caption.
    const bool yes = trustQuestion ? trustQuestion(question) : askTrust(this, btn_ConnectTest->text(), question);
    // A no, or a missing configuration, leaves the stored fingerprint as it was.
    if (!yes || !myConfig) return false;
    // Stored on this server at once: the test and the mail runs accept this
    // certificate, and no other, from now on.
    QString before;
    // The undo step puts back the fingerprint the record had before. Only a result above 0 counts
    // as trusted and leads to a new test.
    const int saved = assignAndSave(
        [&] {
            return myConfig->WithEMailServer(sevName, [&](TEMailServer &s) {
                before = s.certSHA256;
                s.certSHA256 = sha256;
            });
        },
        [&] { myConfig->WithEMailServer(sevName, [&](TEMailServer &s) { s.certSHA256 = before; }); });
    return saved > 0;
}

// ---------------------------------------------------------------------------
// FTP server

TForm_FTPProperty::TForm_FTPProperty(QWidget *parent)
    : TServerDialog(QStringLiteral("Form_FTPProperty"), QStringLiteral("FTP服务器属性"), parent) {
    addAddressRows();
    // No widget beside the password in this dialog.
    addLoginRows(nullptr);
    edt_path = newEdit(QStringLiteral("edt_path"));
    addRow(newLabel(QStringLiteral("Label6"), QStringLiteral("相对路径")), edt_path);
    // Label6 is taken by the path row, so the poll rows use Label7 to Label11.
    addPollRows(7);
    finishLayout();
}

void TForm_FTPProperty::FormShow() {
    // The path is the only field beyond the shared ones.
    showServer<TFtpServer>(&TConfig::WithFtpServer, [this](const TFtpServer &s) { edt_path->setText(s.path); });
}

bool TForm_FTPProperty::storeOK() {
    // Without a configuration, OK stores nothing and the dialog stays open.
    if (!myConfig) return false;
    dlg::TFieldConverter c;
    const TServerFields f = serverFields(c);
    const QString path = edt_path->text();
    return storeServer<TFtpServer>(&TConfig::WithFtpServer, QStringLiteral("FTP_XXX"), c, f,
                                   [&](TFtpServer &s) { s.path = path; });
}
