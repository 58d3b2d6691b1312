/*
 * Builds the contact form and runs its sends. A click checks that no send is running, that the
 * wait since the last attempt has passed, and that the subject and body hold more than blanks. It
 * then hands copies of both to a worker thread, which calls sendMail and treats a thrown exception
 * as failure. The worker queues finishSend back onto the form's thread, which joins the worker,
 * reports the result, restarts the wait and re-enables the button. A joinable fSendThread is what
 * marks a send in progress.
 */
#include "ui/dialogs/form_sendemail.h"

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/smtpclient.h"
#include "ui/msgbox.h"
#include "ui/styles.h"

TForm_SendEMail *Form_SendEMail = nullptr;

namespace {
// Without blanks and control characters (codes up to 32) at either end.
QString trimmedLow(const QString &s) {
    // Walks in from both ends past every character with code 32 or below. For example, " \tHi\n"
    // gives "Hi", and a text made only of blanks gives an empty string.
    qsizetype a = 0, b = s.size();
    while (a < b && s.at(a).unicode() <= 32) ++a;
    while (b > a && s.at(b - 1).unicode() <= 32) --b;
    return s.mid(a, b - a);
}
}  // namespace

TForm_SendEMail::TForm_SendEMail(QWidget *parent)
    : TDialogForm(QStringLiteral("Form_SendEMail"), QStringLiteral("邮件联系"), parent, false),
      sendMail(SendFeedbackMail) {
    Label3 = newLabel(QStringLiteral("Label3"), QStringLiteral("给我们发邮件，我们会第一时间回复"));
    QFont big = Label3->font();
    big = ScaledFont(big, 1.4);
    big.setBold(true);
    Label3->setFont(big);
    grid()->addWidget(Label3, 0, 0, 1, 2);
    Label1 = newLabel(QStringLiteral("Label1"), QStringLiteral("邮件标题："));
    edt_emailSubject = newEdit(QStringLiteral("edt_emailSubject"));
    edt_emailSubject->setMinimumWidth(460);
    grid()->addWidget(Label1, 1, 0);
    grid()->addWidget(edt_emailSubject, 1, 1);
    setFieldLabel(edt_emailSubject, Label1);
    Label2 = newLabel(QStringLiteral("Label2"), QStringLiteral("邮件内容："));
    mmo_emailBody = new QPlainTextEdit(this);
    mmo_emailBody->setObjectName(QStringLiteral("mmo_emailBody"));
    mmo_emailBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmo_emailBody->setFixedHeight(220);
    grid()->addWidget(Label2, 2, 0, Qt::AlignTop);
    grid()->addWidget(mmo_emailBody, 2, 1);
    setFieldLabel(mmo_emailBody, Label2);
    btn_SendEMail = new QPushButton(QStringLiteral("发送"), this);
    btn_SendEMail->setObjectName(QStringLiteral("btn_SendEMail"));
    btn_SendEMail->setAutoDefault(false);
    buttonRow()->addWidget(btn_SendEMail);
    finishLayout();
    connect(btn_SendEMail, &QPushButton::clicked, this, [this] { btn_SendEMailClick(); });
}

TForm_SendEMail::~TForm_SendEMail() {
    if (fSendThread.joinable()) fSendThread.join();
}

void TForm_SendEMail::btn_SendEMailClick() {
    // Assigning a new std::thread to a still-joinable one would call std::terminate, so a click
    // during a send is ignored.
    if (Sending()) return;
    // (A millisecond of slack: a wait set to end "now" has ended.)
    if (dt::Now() - lastSendDT < kWaitDays - dt::kOneSecond / 1000) return;
    if (trimmedLow(edt_emailSubject->text()).isEmpty()) {
        ShowMessageBox(this, QStringLiteral("邮件标题不可为空"), TMsgKind::Warning);
        return;
    }
    if (trimmedLow(mmo_emailBody->toPlainText()).isEmpty()) {
        ShowMessageBox(this, QStringLiteral("邮件内容不可为空"), TMsgKind::Warning);
        return;
    }
    setWindowTitle(QStringLiteral("正在发送邮件，请等待..."));
    btn_SendEMail->setEnabled(false);
    // Both texts are copied here, on the form's thread, so the worker never touches a widget. The
    // check above trims them, but they are sent untrimmed.
    const QString subject = edt_emailSubject->text();
    const QString body = mmo_emailBody->toPlainText();
    // An empty sendMail falls back to SendFeedbackMail.
    auto send = sendMail ? sendMail : std::function<bool(const QString &, const QString &)>(SendFeedbackMail);
    QPointer<TForm_SendEMail> self(this);
    fSendThread = std::thread([self, send, subject, body] {
        bool ok = false;
        try {
            ok = send(subject, body);
        } catch (...) {
            ok = false;
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, ok] {
                if (self) self->finishSend(ok);
            },
            Qt::QueuedConnection);
    });
}

void TForm_SendEMail::finishSend(bool ok) {
    // The worker has only its own return left by now. Joining makes Sending() false, so the next
    // click can start a new thread.
    if (fSendThread.joinable()) fSendThread.join();
    ShowMessageBox(this, ok ? QStringLiteral("邮件发送成功!") : QStringLiteral("邮件发送失败!"),
                   ok ? TMsgKind::Information : TMsgKind::Warning);
    setWindowTitle(QStringLiteral("邮件发送完成"));
    // Set on failure as well as success, so a failed attempt also starts the five-minute wait.
    lastSendDT = dt::Now();
    btn_SendEMail->setEnabled(true);
    emit sendFinished(ok);
}
