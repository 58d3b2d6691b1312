// The settings of the program as a whole, behind the tree's root. A language
// or skin the operator picks is applied and saved at once, so that it shows
// while the dialog stays open beside the window; OK saves the rest together.
#pragma once

#include "ui/dialogs/propertydialog.h"

class TForm_SysProperty : public TPropertyDialog {
    Q_OBJECT
public:
    explicit TForm_SysProperty(QWidget *parent = nullptr);

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10;
    QLineEdit *edt_caption, *edt_appName, *edt_Web, *edt_defLong, *edt_defLat;
    QComboBox *cbb_defaultPage, *cbb_Language, *cbb_Skins, *cbb_defZoom;
    QCheckBox *chk_ShowHint, *chk_SaveMem, *chk_rightKey;

    void FormShow() override;
    // The operator picked a language / a skin.
    void cbb_LanguageChange();
    void cbb_SkinsChange();

    // The captions of the main window's pages, in their order, that the
    // start-page list offers; handed in by the window, again after each
    // change of language. Until then the built-in captions.
    void setStartPageCaptions(const QStringList &captions);
    QStringList StartPageCaptions() const;

protected:
    bool storeOK() override;

private:
    void fillStartPages();
    QStringList fStartPageCaptions;
};

extern TForm_SysProperty *Form_SysProperty;
