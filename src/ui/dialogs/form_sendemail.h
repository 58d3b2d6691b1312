// The contact form: sends a subject and a body as one mail to the contact
// mailbox, at most once per five minutes. The send runs on a thread of its
// own; the window stays usable and the send button waits for the result.
#pragma once

#include <functional>
#include <thread>

#include "services/datetime.h"
#include "ui/dialogs/propertydialog.h"

class QPlainTextEdit;

class TForm_SendEMail : public TDialogForm {
    Q_OBJECT
public:
    explicit TForm_SendEMail(QWidget *parent = nullptr);
    ~TForm_SendEMail() override;

    QLabel *Label1, *Label2, *Label3;
    QLineEdit *edt_emailSubject;
    QPlainTextEdit *mmo_emailBody;
    QPushButton *btn_SendEMail;

    // When the last send attempt ended; the five-minute wait counts from it.
    // The start-up sets it five minutes back, so the first send goes at once.
    TDateTime lastSendDT = 0;
    // The sender (SendFeedbackMail; tests put their own in).
    std::function<bool(const QString &subject, const QString &body)> sendMail;

    void btn_SendEMailClick();
    bool Sending() const { return fSendThread.joinable(); }

    // Time between two sends.
    static constexpr double kWaitDays = 5.0 / 1440.0;

signals:
    // A send attempt has ended (after its message was shown).
    void sendFinished(bool ok);

private:
    void finishSend(bool ok);
    std::thread fSendThread;
};

extern TForm_SendEMail *Form_SendEMail;
