// The mail-server dialog (with its POP3 connection test) and the FTP-server
// dialog.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <functional>
#include <memory>
#include <optional>

#include "services/datetime.h"
#include "ui/dialogs/propertydialog.h"

class QDateEdit;
class QProgressBar;
class QTimeEdit;

class TForm_POP3Property : public TPropertyDialog {
    Q_OBJECT
public:
    explicit TForm_POP3Property(QWidget *parent = nullptr);
    ~TForm_POP3Property() override;

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10, *Label11,
        *Label12;
    QLineEdit *edt_caption, *edt_sevAddr, *edt_sevPort, *edt_user, *edt_pass, *edt_readCount, *edt_inteSec,
        *edt_FirstSec;
    QCheckBox *chk_SSL, *chk_autoSSL;
    QPushButton *btn_ConnectTest;
    QDateEdit *dt_lastDT_D;
    QTimeEdit *dt_lastDT_T;

    // The connection test's state: "testing" with a busy bar while it runs.
    QLabel *lbl_ConnectTestState;
    QProgressBar *prg_ConnectTest;

    void FormShow() override;
    // The operator clicked either TLS box: the port follows the SSL box.
    void chk_SSLClick();
    // Tests a connection and login with the values in the fields, on a
    // thread of its own, within connectTestTimeoutMs in all. While it runs
    // the button cancels it. A test that is cancelled (or whose dialog
    // closes) is told to stop and left to end on its own; its result is
    // ignored, and the button serves a new test at once.
    void btn_ConnectTestClick();
    void CancelConnectTest();
    bool ConnectTestRunning() const { return fTest != nullptr; }

    static constexpr int kConnectTestTimeoutMs = 15000;
    // Settings of the connection test: its time in all, and certificates
    // trusted besides the system's.
    int connectTestTimeoutMs = kConnectTestTimeoutMs;
    QList<QSslCertificate> extraCaCertificates;
    // Asks the operator whether to trust a certificate that cannot be
    // verified (the question with the certificate's fingerprint, subject
    // and validity); true to trust it. When unset the confirmation form
    // asks (a message box before it exists).
    std::function<bool(const QString &question)> trustQuestion;

signals:
    // The test has ended (after its message was shown).
    void connectTestFinished(bool ok, const QString &message);

protected:
    bool storeOK() override;
    void hideEvent(QHideEvent *event) override;

private:
    struct TConnectTest;
    void finishConnectTest(const std::shared_ptr<TConnectTest> &test);
    void showConnectTestIdle();
    // Offers to trust the certificate a test could not verify; true when the
    // operator trusts it (then it is stored on the server).
    bool offerTrust(const QSslCertificate &cert, const QString &error);
    std::shared_ptr<TConnectTest> fTest;
    QString fTestCaption;
    // lastDT as the pickers showed it: a mail run may raise it while the
    // dialog is open, so OK stores the pickers only when they were changed.
    std::optional<TDateTime> fShownLastDT;
};

class TForm_FTPProperty : public TPropertyDialog {
    Q_OBJECT
public:
    explicit TForm_FTPProperty(QWidget *parent = nullptr);

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10, *Label11;
    QLineEdit *edt_caption, *edt_sevAddr, *edt_sevPort, *edt_user, *edt_pass, *edt_path, *edt_readCount, *edt_inteSec;
    QDateEdit *dt_lastDT_D;
    QTimeEdit *dt_lastDT_T;

    void FormShow() override;

protected:
    bool storeOK() override;

private:
    std::optional<TDateTime> fShownLastDT;
};

extern TForm_POP3Property *Form_POP3Property;
extern TForm_FTPProperty *Form_FTPProperty;
