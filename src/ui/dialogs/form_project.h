// The project dialog (map position and note, position also from the
// clipboard) and the device dialog (id, data interval, FTP server).
#pragma once

#include "ui/dialogs/propertydialog.h"

class TForm_ProjectProperty : public TPropertyDialog {
    Q_OBJECT
public:
    explicit TForm_ProjectProperty(QWidget *parent = nullptr);

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5;
    QLineEdit *edt_name, *edt_Long, *edt_Lat, *edt_note;
    QPushButton *btn_FromClipBoard;

    void FormShow() override;
    // Takes "longitude|latitude" from the clipboard into the two fields.
    void btn_FromClipBoardClick();

protected:
    bool storeOK() override;
};

class TForm_DeviceProperty : public TPropertyDialog {
    Q_OBJECT
public:
    explicit TForm_DeviceProperty(QWidget *parent = nullptr);

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
    QLineEdit *edt_name, *edt_id, *edt_InteSec;
    QComboBox *cbb_sendMode, *cbb_protocol, *cbb_emailSevName, *cbb_ftpSevName;

    void FormShow() override;

protected:
    bool storeOK() override;
};

extern TForm_ProjectProperty *Form_ProjectProperty;
extern TForm_DeviceProperty *Form_DeviceProperty;
