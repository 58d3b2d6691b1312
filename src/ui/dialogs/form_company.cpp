/*
 * Runs the company dialog and the local-database dialog. Each constructor lays out labelled
 * fields, FormShow copies the stored record into them, and storeOK builds a new record from the
 * fields and hands it to the configuration. The database dialog converts its numbers through a
 * dlg::TFieldConverter, refuses the whole record on any error or on a maximum below the minimum,
 * and carries over the stored last-backup time, which it never shows.
 */
#include "ui/dialogs/form_company.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <stdexcept>

#include "config/config.h"

// The shared instances; they stay null until CreateDialogForms makes them.
TForm_CompanyProperty *Form_CompanyProperty = nullptr;
TForm_DataBaseProperty *Form_DataBaseProperty = nullptr;

// ---------------------------------------------------------------------------
// Company

TForm_CompanyProperty::TForm_CompanyProperty(QWidget *parent)
    : TPropertyDialog(QStringLiteral("Form_CompanyProperty"), QStringLiteral("企业信息"), parent) {
    edt_name = addEditRow(Label1, QStringLiteral("Label1"), QStringLiteral("企业名称"), QStringLiteral("edt_name"));
    edt_tel = addEditRow(Label2, QStringLiteral("Label2"), QStringLiteral("联系电话"), QStringLiteral("edt_tel"));
    edt_email = addEditRow(Label3, QStringLiteral("Label3"), QStringLiteral("电子邮件"), QStringLiteral("edt_email"));
    finishLayout();
}

void TForm_CompanyProperty::FormShow() {
    // Without a configuration the edits keep whatever they showed before.
    if (!myConfig) return;
    const TCompany c = myConfig->Company();
    edt_name->setText(c.name);
    edt_tel->setText(c.tel);
    edt_email->setText(c.email);
}

bool TForm_CompanyProperty::storeOK() {
    // Without a configuration, OK closes the dialog and nothing is stored.
    if (!myConfig) return true;
    // A new record, filled only from the three edits rather than read from the configuration and
    // changed.
    TCompany c;
    c.name = edt_name->text();
    c.tel = edt_tel->text();
    c.email = edt_email->text();
    myConfig->SetCompany(c);
    reportSaved(QStringLiteral("COMPANY"));
    return true;
}

// ---------------------------------------------------------------------------
// Database

TForm_DataBaseProperty::TForm_DataBaseProperty(QWidget *parent)
    : TPropertyDialog(QStringLiteral("Form_DataBaseProperty"), QStringLiteral("本地数据库属性"), parent) {
    Label1 = newLabel(QStringLiteral("Label1"), QStringLiteral("数据库连接参数"));
    // A heading row: a label with no field beside it.
    addRow(Label1, nullptr);
    edt_dbName = addEditRow(Label2, QStringLiteral("Label2"), QStringLiteral("数据源"), QStringLiteral("edt_dbName"));
    Label3 = newLabel(QStringLiteral("Label3"), QStringLiteral("数据库类型"));
    // Not editable, so only these three entries can be chosen.
    cbb_dbType = newCombo(QStringLiteral("cbb_dbType"), false,
                          {QStringLiteral("Access"), QStringLiteral("SqlServer"), QStringLiteral("Oracle")});
    addRow(Label3, cbb_dbType);
    edt_dbSource =
        addEditRow(Label4, QStringLiteral("Label4"), QStringLiteral("数据源"), QStringLiteral("edt_dbSource"));
    edt_dbSource->setMinimumWidth(320);
    edt_dbUser = addEditRow(Label5, QStringLiteral("Label5"), QStringLiteral("用户名"), QStringLiteral("edt_dbUser"));
    Label6 = newLabel(QStringLiteral("Label6"), QStringLiteral("密码"));
    edt_dbPass = newEdit(QStringLiteral("edt_dbPass"));
    edt_dbPass2 = newEdit(QStringLiteral("edt_dbPass2"));
    // The second password is shown but cannot be edited; storeOK still writes back whatever it
    // holds.
    edt_dbPass2->setEnabled(false);
    addRow(Label6, edt_dbPass, edt_dbPass2);

    Label7 = newLabel(QStringLiteral("Label7"), QStringLiteral("数据连接池"));
    addRow(Label7, nullptr);
    // Holds pointers to the member pointers, so the loop below can create each label, edit and
    // note in place.
    struct PoolRow {
        QLabel **label;
        const char *labelName;
        const char *caption;
        QLineEdit **edit;
        const char *editName;
        QLabel **note;
        const char *noteName;
        const char *noteText;
    };
    const PoolRow rows[] = {
        {&Label8, "Label8", "最少连接数量", &edt_poor_ConnMin, "edt_poor_ConnMin", &Label9, "Label9",
         "维持最少的数据库备用连接，提高访问效率"},
        {&Label10, "Label10", "最多连接数量", &edt_poor_ConnMax, "edt_poor_ConnMax", &Label11, "Label11",
         "最多允许同时存在多少连接，保护数据库"},
        {&Label12, "Label12", "空闲连接超时", &edt_poor_FreeTimeOut, "edt_poor_FreeTimeOut", &Label13, "Label13",
         "无用的空的连接多久后强制断开"},
        {&Label14, "Label14", "占用连接超时", &edt_poor_UsedTimeOut, "edt_poor_UsedTimeOut", &Label15, "Label15",
         "未主动释放的连接多久后强制断开"},
        {&Label16, "Label16", "超时检测周期", &edt_poor_RefreshInte, "edt_poor_RefreshInte", &Label17, "Label17",
         "每间隔多少秒维护一次数据连接池"},
    };
    for (const PoolRow &r : rows) {
        *r.label = newLabel(QString::fromLatin1(r.labelName), QString::fromUtf8(r.caption));
        *r.edit = newEdit(QString::fromLatin1(r.editName));
        // Each pool setting accepts digits only; the note label beside it explains the setting.
        MakeDigitsOnly(*r.edit);
        *r.note = newLabel(QString::fromLatin1(r.noteName), QString::fromUtf8(r.noteText));
        addRow(*r.label, *r.edit, *r.note);
    }
    // Backup period in days, with a unit label after the edit.
    Label18 = newLabel(QStringLiteral("Label18"), QStringLiteral("数据备份周期"));
    edt_backupInteDay = newEdit(QStringLiteral("edt_backupInteDay"));
    MakeDigitsOnly(edt_backupInteDay);
    auto *unit = newLabel(QStringLiteral("Label19"), QStringLiteral("天"));
    addRow(Label18, edt_backupInteDay, unit);
    finishLayout();
}

void TForm_DataBaseProperty::FormShow() {
    if (!myConfig) return;
    const TDataBase db = myConfig->DataBase();
    // The list is refilled on each show and reset to its first entry, Access, which is also the
    // type storeOK always writes.
    cbb_dbType->clear();
    cbb_dbType->addItems({QStringLiteral("Access"), QStringLiteral("SqlServer"), QStringLiteral("Oracle")});
    cbb_dbType->setCurrentIndex(0);
    edt_dbName->setText(db.name);
    edt_dbSource->setText(db.dbSource);
    edt_dbUser->setText(db.dbUser);
    edt_dbPass->setText(db.dbPass);
    edt_dbPass2->setText(db.dbpass2);
    // The pool numbers and the backup period are shown as dlg::FormatInt text.
    edt_poor_ConnMin->setText(dlg::FormatInt(db.poor_ConnMin));
    edt_poor_ConnMax->setText(dlg::FormatInt(db.poor_ConnMax));
    edt_poor_FreeTimeOut->setText(dlg::FormatInt(db.poor_FreeTimeOut));
    edt_poor_UsedTimeOut->setText(dlg::FormatInt(db.poor_UsedTimeOut));
    edt_poor_RefreshInte->setText(dlg::FormatInt(db.poor_RefreshInte));
    edt_backupInteDay->setText(dlg::FormatInt(db.backupInteDay));
}

bool TForm_DataBaseProperty::storeOK() {
    if (!myConfig) return true;
    dlg::TFieldConverter c;
    TDataBase db;
    db.name = edt_dbName->text();
    db.dbType = QStringLiteral("Access");
    db.dbSource = edt_dbSource->text();
    db.dbUser = edt_dbUser->text();
    db.dbPass = edt_dbPass->text();
    db.dbpass2 = edt_dbPass2->text();
    // The lower bounds: the minimum connection count and the backup period may be 0, while the
    // maximum, the timeouts and the check period must be at least 1.
    db.poor_ConnMin = toInt(c, edt_poor_ConnMin, 0);
    db.poor_ConnMax = toInt(c, edt_poor_ConnMax, 1);
    db.poor_FreeTimeOut = toInt(c, edt_poor_FreeTimeOut, 1);
    db.poor_UsedTimeOut = toInt(c, edt_poor_UsedTimeOut, 1);
    db.poor_RefreshInte = toInt(c, edt_poor_RefreshInte, 1);
    db.backupInteDay = toInt(c, edt_backupInteDay, 0);  // 0: no automatic backup
    // Checked only when every number parsed. E.g. a minimum of 5 and a maximum of 3 is refused,
    // while 5 and 5 is accepted.
    if (c.Ok() && db.poor_ConnMax < db.poor_ConnMin)
        c.Refuse(edt_poor_ConnMax->objectName(), labelOf(edt_poor_ConnMax),
                 QStringLiteral("%1 is below the least number of connections (%2)")
                     .arg(db.poor_ConnMax)
                     .arg(db.poor_ConnMin));
    if (!c.Ok()) {
        refuse(c);
        return false;
    }
    {
        // The lock is held across reading lastBackupDT and writing the record, so the carried-over
        // backup time is the one in the record being replaced.
        auto lock = myConfig->Lock();
        db.lastBackupDT = myConfig->DataBase().lastBackupDT;
        myConfig->SetDataBase(db);
    }
    reportSaved(QStringLiteral("DATABASE"));
    return true;
}
