// The company dialog and the local-database dialog: each builds one whole
// record from its fields and hands it to the configuration, which saves and
// reads the file back.
#pragma once

#include "ui/dialogs/propertydialog.h"

class TForm_CompanyProperty : public TPropertyDialog {
    Q_OBJECT
public:
    explicit TForm_CompanyProperty(QWidget *parent = nullptr);

    QLabel *Label1, *Label2, *Label3;
    QLineEdit *edt_name, *edt_tel, *edt_email;

    void FormShow() override;

protected:
    bool storeOK() override;
};

class TForm_DataBaseProperty : public TPropertyDialog {
    Q_OBJECT
public:
    explicit TForm_DataBaseProperty(QWidget *parent = nullptr);

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10, *Label11,
        *Label12, *Label13, *Label14, *Label15, *Label16, *Label17, *Label18;
    QLineEdit *edt_dbName, *edt_dbSource, *edt_dbUser, *edt_dbPass, *edt_dbPass2;
    QComboBox *cbb_dbType;
    QLineEdit *edt_poor_ConnMin, *edt_poor_ConnMax, *edt_poor_FreeTimeOut, *edt_poor_UsedTimeOut, *edt_poor_RefreshInte,
        *edt_backupInteDay;

    void FormShow() override;

protected:
    bool storeOK() override;
};

extern TForm_CompanyProperty *Form_CompanyProperty;
extern TForm_DataBaseProperty *Form_DataBaseProperty;
