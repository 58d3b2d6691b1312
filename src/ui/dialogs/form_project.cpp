/*
 * Holds the project and device property dialogs. Each FormShow fills the fields from the record
 * named by prjName (and devName) in myConfig. Each storeOK converts the fields through a
 * TFieldConverter and refuses OK when one fails. It then passes assignAndSave two lambdas: one
 * writes the new values and reports whether a record was found, the other puts back the old values
 * captured during that write. A stored record is reported through reportSaved.
 */
#include "ui/dialogs/form_project.h"

#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "config/config.h"

TForm_ProjectProperty *Form_ProjectProperty = nullptr;
TForm_DeviceProperty *Form_DeviceProperty = nullptr;

// ---------------------------------------------------------------------------
// Project

TForm_ProjectProperty::TForm_ProjectProperty(QWidget *parent)
    : TPropertyDialog(QStringLiteral("Form_ProjectProperty"), QStringLiteral("监测项目属性"), parent) {
    // The name is the lookup key for the record, so it is shown but cannot be edited.
    edt_name = addEditRow(Label1, QStringLiteral("Label1"), QStringLiteral("项目名称"), QStringLiteral("edt_name"));
    edt_name->setEnabled(false);
    Label2 = newLabel(QStringLiteral("Label2"), QStringLiteral("图上坐标"));
    btn_FromClipBoard = new QPushButton(QStringLiteral("来自剪切板"), this);
    btn_FromClipBoard->setObjectName(QStringLiteral("btn_FromClipBoard"));
    // With auto-default off, Return in a field does not fire the clipboard button.
    btn_FromClipBoard->setAutoDefault(false);
    addRow(Label2, nullptr, btn_FromClipBoard);
    edt_Long = addEditRow(Label3, QStringLiteral("Label3"), QStringLiteral("经度"), QStringLiteral("edt_Long"));
    edt_Lat = addEditRow(Label4, QStringLiteral("Label4"), QStringLiteral("纬度"), QStringLiteral("edt_Lat"));
    edt_note = addEditRow(Label5, QStringLiteral("Label5"), QStringLiteral("备注说明"), QStringLiteral("edt_note"));
    finishLayout();
    connect(btn_FromClipBoard, &QPushButton::clicked, this, [this] { btn_FromClipBoardClick(); });
}

void TForm_ProjectProperty::FormShow() {
    edt_name->setText(prjName);
    // Without a config only the name is shown and the other fields keep their text.
    if (!myConfig) return;
    // The coordinates and note change only when a project with this name is found.
    myConfig->WithProject(prjName, [this](TProject &p) {
        edt_Long->setText(dlg::FormatFloat(p.longitude));
        edt_Lat->setText(dlg::FormatFloat(p.lat));
        edt_note->setText(p.note);
    });
}

void TForm_ProjectProperty::btn_FromClipBoardClick() {
    // A missing clipboard gives an empty text, which the parser rejects like any other bad text.
    const QString text = QGuiApplication::clipboard() ? QGuiApplication::clipboard()->text() : QString();
    const dlg::TClipboardCoordinates c = dlg::ParseClipboardCoordinates(text);
    // Only a successful parse touches the fields; both error cases leave the current longitude and
    // latitude as they were.
    switch (c.result) {
    case dlg::TClipboardCoordinates::Ok:
        edt_Long->setText(dlg::FormatFloat(c.longitude));
        edt_Lat->setText(dlg::FormatFloat(c.lat));
        break;
    case dlg::TClipboardCoordinates::NotNumbers: showError(QStringLiteral("剪切板内坐标非法")); break;
    case dlg::TClipboardCoordinates::NotTwoItems: showError(QStringLiteral("在剪切板内未发现有效果坐标数据")); break;
    }
}

bool TForm_ProjectProperty::storeOK() {
    // Without a config, OK closes the dialog and stores nothing (the device dialog refuses
    // instead).
    if (!myConfig) return true;
    dlg::TFieldConverter c;
    const double lng = toFloat(c, edt_Long);
    const double lat = toFloat(c, edt_Lat);
    if (!c.Ok()) {
        refuse(c);
        return false;
    }
    const QString note = edt_note->text();
    // The old values are copied inside the same callback that overwrites them, so the undo step
    // restores exactly what was replaced.
    TProject old;
    const int saved = assignAndSave(
        [&] {
            return myConfig->WithProject(prjName, [&](TProject &p) {
                old.longitude = p.longitude;
                old.lat = p.lat;
                old.note = p.note;
                p.longitude = lng;
                p.lat = lat;
                p.note = note;
            });
        },
        [&] {
            myConfig->WithProject(prjName, [&](TProject &p) {
                p.longitude = old.longitude;
                p.lat = old.lat;
                p.note = old.note;
            });
        });
    // Only a negative result keeps the dialog open; zero (no such project) closes it like a
    // successful save.
    if (saved < 0) return false;
    // A project that no longer exists: nothing stored, the tree shows why.
    reportSaved(QStringLiteral("PRJ_XXX"), prjName);
    return true;
}

// ---------------------------------------------------------------------------
// Device

TForm_DeviceProperty::TForm_DeviceProperty(QWidget *parent)
    : TPropertyDialog(QStringLiteral("Form_DeviceProperty"), QStringLiteral("监测设备属性"), parent) {
    edt_name = addEditRow(Label1, QStringLiteral("Label1"), QStringLiteral("设备名称"), QStringLiteral("edt_name"));
    edt_name->setEnabled(false);
    edt_id = addEditRow(Label2, QStringLiteral("Label2"), QStringLiteral("设备ID"), QStringLiteral("edt_id"));
    Label3 = newLabel(QStringLiteral("Label3"), QStringLiteral("数据周期"));
    edt_InteSec = newEdit(QStringLiteral("edt_InteSec"));
    MakeDigitsOnly(edt_InteSec);
    // 3600 is only the starting text; FormShow replaces it when the device is found.
    edt_InteSec->setText(QStringLiteral("3600"));
    Label4 = newLabel(QStringLiteral("Label4"), QStringLiteral("秒"));
    addRow(Label3, edt_InteSec, Label4);
    Label5 = newLabel(QStringLiteral("Label5"), QStringLiteral("数据发送方式"));
    // The mode, protocol and mail-server rows are display only; storeOK never writes them.
    Label5->setEnabled(false);
    cbb_sendMode = newCombo(QStringLiteral("cbb_sendMode"), false, {QStringLiteral("邮件"), QStringLiteral("FTP")});
    cbb_sendMode->setEnabled(false);
    addRow(Label5, cbb_sendMode);
    Label6 = newLabel(QStringLiteral("Label6"), QStringLiteral("数据包协议"));
    Label6->setEnabled(false);
    cbb_protocol = newCombo(QStringLiteral("cbb_protocol"), false, {QStringLiteral("STR20")});
    cbb_protocol->setEnabled(false);
    addRow(Label6, cbb_protocol);
    Label7 = newLabel(QStringLiteral("Label7"), QStringLiteral("EMAIL服务器"));
    Label7->setEnabled(false);
    cbb_emailSevName = newCombo(QStringLiteral("cbb_emailSevName"), false);
    cbb_emailSevName->setEnabled(false);
    addRow(Label7, cbb_emailSevName);
    Label8 = newLabel(QStringLiteral("Label8"), QStringLiteral("FTP服务器"));
    cbb_ftpSevName = newCombo(QStringLiteral("cbb_ftpSevName"), true);
    addRow(Label8, cbb_ftpSevName);
    finishLayout();
}

namespace {
// Shows a stored text in a combo: the entry of that text (letter case
// ignored), else the text itself when the combo is editable, else nothing.
void showInCombo(QComboBox *combo, const QString &text, bool textWhenNoEntry) {
    // MatchFixedString compares whole texts without letter case, so a stored "ftp" selects the
    // entry "FTP".
    const int i = combo->findText(text, Qt::MatchFixedString);
    if (i >= 0) {
        combo->setCurrentIndex(i);
        return;
    }
    combo->setCurrentIndex(-1);
    // Every call in this file passes false, so an unknown FTP server name leaves the editable
    // combo blank rather than showing the stored name.
    if (combo->isEditable()) combo->setEditText(textWhenNoEntry ? text : QString());
}
}  // namespace

void TForm_DeviceProperty::FormShow() {
    // The lists are rebuilt on each show, so servers removed since the last show disappear.
    cbb_emailSevName->clear();
    cbb_ftpSevName->clear();
    cbb_ftpSevName->setEditText(QString());
    edt_name->setText(devName);
    if (!myConfig) return;
    // The returned object is kept to the end of the function, so all the config lists below are
    // read while it is held.
    auto lock = myConfig->Lock();
    for (const TEMailServer &s : myConfig->EMailServers()) cbb_emailSevName->addItem(s.name);
    for (const TFtpServer &s : myConfig->FtpServers()) cbb_ftpSevName->addItem(s.name);
    // No entry is selected unless the device's stored names match one.
    cbb_emailSevName->setCurrentIndex(-1);
    cbb_ftpSevName->setCurrentIndex(-1);
    // The first device with this name in each project named prjName is shown; if several projects
    // share the name, the last match fills the fields.
    for (TProject &p : myConfig->Projects()) {
        if (p.name != prjName) continue;
        for (TDevice &d : p.devs) {
            if (d.name != devName) continue;
            edt_id->setText(d.id);
            edt_InteSec->setText(dlg::FormatInt(d.inteSec));
            showInCombo(cbb_sendMode, d.sendMode, false);
            showInCombo(cbb_protocol, d.protocol, false);
            showInCombo(cbb_emailSevName, d.EMAIL_SevName, false);
            showInCombo(cbb_ftpSevName, d.FTP_SevName, false);
            break;
        }
    }
}

bool TForm_DeviceProperty::storeOK() {
    // Without a config, OK is refused and the dialog stays open.
    if (!myConfig) return false;
    dlg::TFieldConverter c;
    const int inteSec = toInt(c, edt_InteSec, 0);
    if (!c.Ok()) {
        refuse(c);
        return false;
    }
    const QString id = edt_id->text();
    // The FTP combo's text is stored as typed, even when it names no listed server.
    const QString ftp = cbb_ftpSevName->currentText();
    // Send mode, protocol and mail server cannot be changed here: their
    // stored values stay, whatever the disabled combos could show.
    struct Old {
        QString id, ftp;
        int inteSec;
    };
    // The old values are pushed in visiting order, and the undo pass visits in that same order, so
    // index i pairs each device with its own values.
    std::vector<Old> olds;
    // This visits the first device named devName in every project named prjName and returns how
    // many it visited.
    auto each = [&](const std::function<void(TDevice &, size_t)> &f) {
        size_t n = 0;
        for (TProject &p : myConfig->Projects()) {
            if (p.name != prjName) continue;
            for (TDevice &d : p.devs) {
                if (d.name != devName) continue;
                f(d, n++);
                break;
            }
        }
        return n;
    };
    const int saved = assignAndSave(
        [&] {
            return each([&](TDevice &d, size_t) {
                       olds.push_back({d.id, d.FTP_SevName, d.inteSec});
                       d.id = id;
                       d.inteSec = inteSec;
                       d.FTP_SevName = ftp;
                   }) > 0;
        },
        [&] {
            each([&](TDevice &d, size_t i) {
                // This skips any device the undo pass reaches beyond those recorded during the
                // write.
                if (i >= olds.size()) return;
                d.id = olds[i].id;
                d.inteSec = olds[i].inteSec;
                d.FTP_SevName = olds[i].ftp;
            });
        });
    // If no device matched, nothing was stored and OK is refused.
    if (saved <= 0) return false;
    reportSaved(QStringLiteral("DEV_XXX"), devName);
    return true;
}
