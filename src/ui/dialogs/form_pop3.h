// The mail-server dialog (with its POP3 connection test) and the FTP-server
// dialog.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <atomic>
#include <optional>
#include <thread>

#include "services/datetime.h"
#include "ui/dialogs/propertydialog.h"

class QDateEdit;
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

    void FormShow() override;
    // The operator clicked either TLS box: the port follows the SSL box.
    void chk_SSLClick();
    // Tests a connection and login with the values in the fields, on a
    // thread of its own; the button stays disabled until it has ended.
    void btn_ConnectTestClick();
    bool ConnectTestRunning() const { return fTestThread.joinable(); }

    // Settings of the connection test: each wait's bound, and certificates
    // trusted besides the system's.
    int connectTestTimeoutMs;
    QList<QSslCertificate> extraCaCertificates;

signals:
    // The test has ended (after its message was shown).
    void connectTestFinished(bool ok, const QString &message);

protected:
    bool storeOK() override;

private:
    void finishConnectTest(bool ok, const QString &error);
    std::thread fTestThread;
    std::atomic<bool> fCancelTest{false};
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
