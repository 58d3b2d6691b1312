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
class TConfig;
class QProgressBar;
class QTimeEdit;

// What the two server dialogs share: the server's name, address, port,
// login, read count, lastDT and poll interval, shown from its record and
// stored back in one step.
class TServerDialog : public TPropertyDialog {
    Q_OBJECT
public:
    using TPropertyDialog::TPropertyDialog;

    QLineEdit *edt_caption = nullptr, *edt_sevAddr = nullptr, *edt_sevPort = nullptr, *edt_user = nullptr,
              *edt_pass = nullptr, *edt_readCount = nullptr, *edt_inteSec = nullptr;
    QDateEdit *dt_lastDT_D = nullptr;
    QTimeEdit *dt_lastDT_T = nullptr;

protected:
    // The rows of the name (shown only), the address and the port: Label1 to
    // Label3.
    void addAddressRows();
    // The rows of the user and the password (Label4, Label5), with a widget
    // beside the password (may be null).
    void addLoginRows(QWidget *besidePassword);
    // The rows of the read count, lastDT and the poll interval, their labels
    // numbered on from firstLabel.
    void addPollRows(int firstLabel);

    // Fills the fields from the server named sevName; showOwn fills the
    // dialog's own fields from the same record.
    template <class TServer>
    void showServer(bool (TConfig::*with)(const QString &, const std::function<void(TServer &)> &),
                    const std::function<void(const TServer &)> &showOwn);

    // The shared fields as OK reads them.
    struct TServerFields {
        QString sevAddr, user, pass;
        int sevPort = 0, readCount = 0, inteSec = 0;
        TDateTime lastDT = 0;
    };
    // Converts the shared fields into c (a field that fails is named by c).
    TServerFields serverFields(dlg::TFieldConverter &c) const;
    // OK's store step: refused when a field failed in c; otherwise the shared
    // fields and the dialog's own (storeOwn) are written into the server's
    // record in one step and the file is saved. A failed save puts the
    // record back, keeping what the program moved meanwhile: the poll time,
    // and lastDT when the operator left it as shown (a mail run may have
    // raised it). tag names the kind of server in the report of the save.
    template <class TServer>
    bool storeServer(bool (TConfig::*with)(const QString &, const std::function<void(TServer &)> &), const QString &tag,
                     const dlg::TFieldConverter &c, const TServerFields &f,
                     const std::function<void(TServer &)> &storeOwn);

private:
    // lastDT as the pickers showed it: a mail run may raise it while the
    // dialog is open, so OK stores the pickers only when they were changed.
    std::optional<TDateTime> fShownLastDT;
};

class TForm_POP3Property : public TServerDialog {
    Q_OBJECT
public:
    explicit TForm_POP3Property(QWidget *parent = nullptr);
    ~TForm_POP3Property() override;

    QLineEdit *edt_FirstSec;
    QCheckBox *chk_SSL, *chk_autoSSL;
    QPushButton *btn_ConnectTest;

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
    // asks (a message box before it exists), with "do not trust" as the
    // answer of Return and Esc.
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
};

class TForm_FTPProperty : public TServerDialog {
    Q_OBJECT
public:
    explicit TForm_FTPProperty(QWidget *parent = nullptr);

    QLineEdit *edt_path;

    void FormShow() override;

protected:
    bool storeOK() override;
};

extern TForm_POP3Property *Form_POP3Property;
extern TForm_FTPProperty *Form_FTPProperty;
