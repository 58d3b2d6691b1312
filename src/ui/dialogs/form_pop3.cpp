#include "ui/dialogs/form_pop3.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>

#include "config/config.h"
#include "services/language.h"
#include "services/pop3client.h"
#include "ui/form_main.h"
#include "ui/msgbox.h"

TForm_POP3Property *Form_POP3Property = nullptr;
TForm_FTPProperty *Form_FTPProperty = nullptr;

namespace {

QDateEdit *newDatePicker(QWidget *parent, const QString &name) {
    auto *d = new QDateEdit(parent);
    d->setObjectName(name);
    d->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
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
    const QDateTime q = dt::ToQDateTime(v);
    d->setDate(q.date());
    t->setTime(q.time());
}

TDateTime pickedDT(const QDateEdit *d, const QTimeEdit *t) {
    const QDate date = d->date();
    const QTime time = t->time();
    return dt::Encode(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), 0);
}

// The time as the pickers show it (whole seconds).
TDateTime shownDT(TDateTime v) { return dlg::JoinDateAndTime(v, v); }

}  // namespace

// ---------------------------------------------------------------------------
// Mail server

TForm_POP3Property::TForm_POP3Property(QWidget *parent)
    : TPropertyDialog(QStringLiteral("Form_POP3Property"), QStringLiteral("邮箱服务器POP3属性"), parent),
      connectTestTimeoutMs(mail::kDefaultTimeoutMs) {
    Label1 = newLabel(QStringLiteral("Label1"), QStringLiteral("服务器名称"));
    edt_caption = newEdit(QStringLiteral("edt_caption"));
    edt_caption->setEnabled(false);
    addRow(Label1, edt_caption);
    Label2 = newLabel(QStringLiteral("Label2"), QStringLiteral("服务器地址"));
    edt_sevAddr = newEdit(QStringLiteral("edt_sevAddr"));
    addRow(Label2, edt_sevAddr);
    Label3 = newLabel(QStringLiteral("Label3"), QStringLiteral("服务器端口"));
    edt_sevPort = newEdit(QStringLiteral("edt_sevPort"));
    MakeDigitsOnly(edt_sevPort);
    addRow(Label3, edt_sevPort);
    chk_SSL = newCheck(QStringLiteral("chk_SSL"), QStringLiteral("SSL"));
    chk_autoSSL = newCheck(QStringLiteral("chk_autoSSL"), QStringLiteral("自动切换SSL"));
    auto *boxes = new QWidget(this);
    auto *boxRow = new QHBoxLayout(boxes);
    boxRow->setContentsMargins(0, 0, 0, 0);
    boxRow->addWidget(chk_SSL);
    boxRow->addWidget(chk_autoSSL);
    boxRow->addStretch(1);
    addRow(nullptr, boxes);
    Label4 = newLabel(QStringLiteral("Label4"), QStringLiteral("登录用户名"));
    edt_user = newEdit(QStringLiteral("edt_user"));
    addRow(Label4, edt_user);
    Label5 = newLabel(QStringLiteral("Label5"), QStringLiteral("登录密码"));
    edt_pass = newEdit(QStringLiteral("edt_pass"));
    edt_pass->setEchoMode(QLineEdit::Password);
    btn_ConnectTest = new QPushButton(QStringLiteral("Connection Test"), this);
    btn_ConnectTest->setObjectName(QStringLiteral("btn_ConnectTest"));
    btn_ConnectTest->setAutoDefault(false);
    addRow(Label5, edt_pass, btn_ConnectTest);
    Label6 = newLabel(QStringLiteral("Label6"), QStringLiteral("读取数量"));
    edt_readCount = newEdit(QStringLiteral("edt_readCount"));
    MakeDigitsOnly(edt_readCount);
    addRow(Label6, edt_readCount);
    Label7 = newLabel(QStringLiteral("Label7"), QStringLiteral("仅读取"));
    dt_lastDT_D = newDatePicker(this, QStringLiteral("dt_lastDT_D"));
    dt_lastDT_T = newTimePicker(this, QStringLiteral("dt_lastDT_T"));
    Label8 = newLabel(QStringLiteral("Label8"), QStringLiteral("之后的数据"));
    auto *pickers = new QWidget(this);
    auto *pickRow = new QHBoxLayout(pickers);
    pickRow->setContentsMargins(0, 0, 0, 0);
    pickRow->addWidget(dt_lastDT_D);
    pickRow->addWidget(dt_lastDT_T);
    addRow(Label7, pickers, Label8);
    Label9 = newLabel(QStringLiteral("Label9"), QStringLiteral("自动检测间隔"));
    edt_inteSec = newEdit(QStringLiteral("edt_inteSec"));
    MakeDigitsOnly(edt_inteSec);
    Label10 = newLabel(QStringLiteral("Label10"), QStringLiteral("秒"));
    addRow(Label9, edt_inteSec, Label10);
    Label11 = newLabel(QStringLiteral("Label11"), QStringLiteral("程序启动后"));
    edt_FirstSec = newEdit(QStringLiteral("edt_FirstSec"));
    MakeDigitsOnly(edt_FirstSec);
    Label12 = newLabel(QStringLiteral("Label12"), QStringLiteral("秒，首次检测"));
    addRow(Label11, edt_FirstSec, Label12);
    finishLayout();

    // Clicks only: filling the boxes on show leaves the stored port.
    connect(chk_SSL, &QCheckBox::clicked, this, [this] { chk_SSLClick(); });
    connect(chk_autoSSL, &QCheckBox::clicked, this, [this] { chk_SSLClick(); });
    connect(btn_ConnectTest, &QPushButton::clicked, this, [this] { btn_ConnectTestClick(); });
}

TForm_POP3Property::~TForm_POP3Property() {
    fCancelTest = true;
    if (fTestThread.joinable()) fTestThread.join();
}

void TForm_POP3Property::FormShow() {
    edt_caption->setText(sevName);
    fShownLastDT.reset();
    if (!myConfig) return;
    myConfig->WithEMailServer(sevName, [this](TEMailServer &s) {
        edt_sevAddr->setText(s.sevAddr);
        edt_sevPort->setText(dlg::FormatInt(s.sevPort));
        chk_SSL->setChecked(s.SSL);
        chk_autoSSL->setChecked(s.autoSSL);
        edt_user->setText(s.user);
        edt_pass->setText(s.pass);
        edt_readCount->setText(dlg::FormatInt(s.readCount));
        showDT(dt_lastDT_D, dt_lastDT_T, s.lastDT);
        fShownLastDT = shownDT(s.lastDT);
        edt_inteSec->setText(dlg::FormatInt(s.inteSec));
        edt_FirstSec->setText(dlg::FormatInt(s.firstSec));
    });
}

void TForm_POP3Property::chk_SSLClick() {
    edt_sevPort->setText(chk_SSL->isChecked() ? QStringLiteral("995") : QStringLiteral("110"));
}

bool TForm_POP3Property::storeOK() {
    if (!myConfig) return false;
    dlg::TFieldConverter c;
    const int port = toInt(c, edt_sevPort, 1, 65535);
    const int readCount = toInt(c, edt_readCount, 0);
    const int inteSec = toInt(c, edt_inteSec, 0);
    const int firstSec = toInt(c, edt_FirstSec, 0);
    if (!c.Ok()) {
        refuse(c);
        return false;
    }
    const QString addr = edt_sevAddr->text();
    const bool ssl = chk_SSL->isChecked();
    const bool autoSsl = chk_autoSSL->isChecked();
    const QString user = edt_user->text();
    const QString pass = edt_pass->text();
    const TDateTime picked = pickedDT(dt_lastDT_D, dt_lastDT_T);
    const bool lastDTChanged = !fShownLastDT || picked != *fShownLastDT;
    TEMailServer old;
    const int saved = assignAndSave(
        [&] {
            return myConfig->WithEMailServer(sevName, [&](TEMailServer &s) {
                old = s;
                s.sevAddr = addr;
                s.sevPort = port;
                s.SSL = ssl;
                s.autoSSL = autoSsl;
                s.user = user;
                s.pass = pass;
                s.readCount = readCount;
                if (lastDTChanged) s.lastDT = picked;
                s.inteSec = inteSec;
                s.firstSec = firstSec;
            });
        },
        [&] {
            myConfig->WithEMailServer(sevName, [&](TEMailServer &s) {
                const TDateTime lastUpdate = s.lastUpdateDT;
                const TDateTime lastDT = s.lastDT;
                s = old;
                s.lastUpdateDT = lastUpdate;
                if (!lastDTChanged) s.lastDT = lastDT;
            });
        });
    if (saved <= 0) return false;
    rebuildTree();
    if (Form_Main && Form_Main->tv_Projects) {
        Form_Main->LeftTreeSelectOneEMailServer(sevName);
        if (QTreeWidgetItem *item = Form_Main->tv_Projects->currentItem())
            if (item->parent()) item->parent()->setExpanded(true);
    }
    return true;
}

void TForm_POP3Property::btn_ConnectTestClick() {
    if (ConnectTestRunning()) return;
    btn_ConnectTest->setEnabled(false);
    dlg::TFieldConverter c;
    const int port = toInt(c, edt_sevPort, 1, 65535);
    if (!c.Ok()) {
        finishConnectTest(false, c.Error());
        return;
    }
    const QString host = edt_sevAddr->text();
    const QString user = edt_user->text();
    const QString pass = edt_pass->text();
    const bool ssl = chk_SSL->isChecked();
    const int timeoutMs = connectTestTimeoutMs;
    const QList<QSslCertificate> ca = extraCaCertificates;
    fCancelTest = false;
    QPointer<TForm_POP3Property> self(this);
    fTestThread = std::thread([=, this] {
        mail::Pop3Client client;
        client.SetConnectTimeout(timeoutMs);
        client.SetReadTimeout(timeoutMs);
        client.AddCaCertificates(ca);
        client.SetCancelFlag(&fCancelTest);
        bool ok = client.Connect(host, quint16(port), ssl, user, pass) && client.Connected();
        const QString error = ok ? QString() : client.LastError();
        if (ok) client.Quit();
        client.Disconnect();
        if (fCancelTest) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, ok, error] {
                if (self) self->finishConnectTest(ok, error);
            },
            Qt::QueuedConnection);
    });
}

void TForm_POP3Property::finishConnectTest(bool ok, const QString &error) {
    if (fTestThread.joinable()) fTestThread.join();
    const QString text = ok ? GetLanguageMessage(308) : GetLanguageMessage(306) + QStringLiteral("\r\n") + error;
    btn_ConnectTest->setEnabled(true);
    ShowMessageBox(this, text, ok ? TMsgKind::Information : TMsgKind::Warning);
    emit connectTestFinished(ok, text);
}

// ---------------------------------------------------------------------------
// FTP server

TForm_FTPProperty::TForm_FTPProperty(QWidget *parent)
    : TPropertyDialog(QStringLiteral("Form_FTPProperty"), QStringLiteral("FTP服务器属性"), parent) {
    Label1 = newLabel(QStringLiteral("Label1"), QStringLiteral("服务器名称"));
    edt_caption = newEdit(QStringLiteral("edt_caption"));
    edt_caption->setEnabled(false);
    addRow(Label1, edt_caption);
    Label2 = newLabel(QStringLiteral("Label2"), QStringLiteral("服务器地址"));
    edt_sevAddr = newEdit(QStringLiteral("edt_sevAddr"));
    addRow(Label2, edt_sevAddr);
    Label3 = newLabel(QStringLiteral("Label3"), QStringLiteral("服务器端口"));
    edt_sevPort = newEdit(QStringLiteral("edt_sevPort"));
    MakeDigitsOnly(edt_sevPort);
    addRow(Label3, edt_sevPort);
    Label4 = newLabel(QStringLiteral("Label4"), QStringLiteral("登录用户名"));
    edt_user = newEdit(QStringLiteral("edt_user"));
    addRow(Label4, edt_user);
    Label5 = newLabel(QStringLiteral("Label5"), QStringLiteral("登录密码"));
    edt_pass = newEdit(QStringLiteral("edt_pass"));
    edt_pass->setEchoMode(QLineEdit::Password);
    addRow(Label5, edt_pass);
    Label6 = newLabel(QStringLiteral("Label6"), QStringLiteral("相对路径"));
    edt_path = newEdit(QStringLiteral("edt_path"));
    addRow(Label6, edt_path);
    Label7 = newLabel(QStringLiteral("Label7"), QStringLiteral("读取数量"));
    edt_readCount = newEdit(QStringLiteral("edt_readCount"));
    MakeDigitsOnly(edt_readCount);
    addRow(Label7, edt_readCount);
    Label8 = newLabel(QStringLiteral("Label8"), QStringLiteral("仅读取"));
    dt_lastDT_D = newDatePicker(this, QStringLiteral("dt_lastDT_D"));
    dt_lastDT_T = newTimePicker(this, QStringLiteral("dt_lastDT_T"));
    Label9 = newLabel(QStringLiteral("Label9"), QStringLiteral("之后的数据"));
    auto *pickers = new QWidget(this);
    auto *pickRow = new QHBoxLayout(pickers);
    pickRow->setContentsMargins(0, 0, 0, 0);
    pickRow->addWidget(dt_lastDT_D);
    pickRow->addWidget(dt_lastDT_T);
    addRow(Label8, pickers, Label9);
    Label10 = newLabel(QStringLiteral("Label10"), QStringLiteral("自动检测间隔"));
    edt_inteSec = newEdit(QStringLiteral("edt_inteSec"));
    MakeDigitsOnly(edt_inteSec);
    Label11 = newLabel(QStringLiteral("Label11"), QStringLiteral("秒"));
    addRow(Label10, edt_inteSec, Label11);
    finishLayout();
}

void TForm_FTPProperty::FormShow() {
    edt_caption->setText(sevName);
    fShownLastDT.reset();
    if (!myConfig) return;
    myConfig->WithFtpServer(sevName, [this](TFtpServer &s) {
        edt_sevAddr->setText(s.sevAddr);
        edt_sevPort->setText(dlg::FormatInt(s.sevPort));
        edt_user->setText(s.user);
        edt_pass->setText(s.pass);
        edt_path->setText(s.path);
        edt_readCount->setText(dlg::FormatInt(s.readCount));
        showDT(dt_lastDT_D, dt_lastDT_T, s.lastDT);
        fShownLastDT = shownDT(s.lastDT);
        edt_inteSec->setText(dlg::FormatInt(s.inteSec));
    });
}

bool TForm_FTPProperty::storeOK() {
    if (!myConfig) return false;
    dlg::TFieldConverter c;
    const int port = toInt(c, edt_sevPort, 1, 65535);
    const int readCount = toInt(c, edt_readCount, 0);
    const int inteSec = toInt(c, edt_inteSec, 0);
    if (!c.Ok()) {
        refuse(c);
        return false;
    }
    const QString addr = edt_sevAddr->text();
    const QString user = edt_user->text();
    const QString pass = edt_pass->text();
    const QString path = edt_path->text();
    const TDateTime picked = pickedDT(dt_lastDT_D, dt_lastDT_T);
    const bool lastDTChanged = !fShownLastDT || picked != *fShownLastDT;
    TFtpServer old;
    const int saved = assignAndSave(
        [&] {
            return myConfig->WithFtpServer(sevName, [&](TFtpServer &s) {
                old = s;
                s.sevAddr = addr;
                s.sevPort = port;
                s.user = user;
                s.pass = pass;
                s.path = path;
                s.readCount = readCount;
                if (lastDTChanged) s.lastDT = picked;
                s.inteSec = inteSec;
            });
        },
        [&] {
            myConfig->WithFtpServer(sevName, [&](TFtpServer &s) {
                const TDateTime lastUpdate = s.lastUpdateDT;
                s = old;
                s.lastUpdateDT = lastUpdate;
            });
        });
    if (saved <= 0) return false;
    rebuildTree();
    return true;
}
