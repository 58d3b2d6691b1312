/*
 * Builds the system-settings dialog and moves values between it and myConfig. FormShow loads every
 * field from the configuration. A language or skin the operator activates is stored and applied at
 * once, and the start-page list is refilled afterwards. storeOK converts the map fields, then
 * passes assignAndSave two steps: one that records the current root settings and sets the dialog's
 * values, and one that sets the recorded values back. Every method that reads or writes the
 * configuration returns early when myConfig is null.
 */
#include "ui/dialogs/form_sysproperty.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "config/config.h"
#include "config/confignotifier.h"
#include "services/language.h"
#include "ui/styles.h"

TForm_SysProperty *Form_SysProperty = nullptr;

TForm_SysProperty::TForm_SysProperty(QWidget *parent)
    : TPropertyDialog(QStringLiteral("Form_SysProperty"), QStringLiteral("系统参数"), parent) {
    // Shown modeless (show()), above the main window.
    setModal(false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    edt_caption =
        addEditRow(Label1, QStringLiteral("Label1"), QStringLiteral("系统简称"), QStringLiteral("edt_caption"));
    edt_appName =
        addEditRow(Label2, QStringLiteral("Label2"), QStringLiteral("程序名称"), QStringLiteral("edt_appName"));
    Label3 = newLabel(QStringLiteral("Label3"), QStringLiteral("默认面板"));
    cbb_defaultPage = newCombo(QStringLiteral("cbb_defaultPage"), true);
    addRow(Label3, cbb_defaultPage);
    Label4 = newLabel(QStringLiteral("Label4"), QStringLiteral("语言"));
    cbb_Language = newCombo(QStringLiteral("cbb_Language"), false, {QStringLiteral("中文"), QStringLiteral("英文")});
    addRow(Label4, cbb_Language);
    chk_ShowHint = newCheck(QStringLiteral("chk_ShowHint"), QStringLiteral("显示鼠标提示信息"));
    addRow(nullptr, chk_ShowHint);
    Label5 = newLabel(QStringLiteral("Label5"), QStringLiteral("皮肤"));
    cbb_Skins = newCombo(QStringLiteral("cbb_Skins"), true);
    addRow(Label5, cbb_Skins);
    Label6 = newLabel(QStringLiteral("Label6"), QStringLiteral("网站URL"));
    edt_Web = newEdit(QStringLiteral("edt_Web"));
    edt_Web->setReadOnly(true);  // shown only, never stored
    addRow(Label6, edt_Web);
    chk_SaveMem = newCheck(QStringLiteral("chk_SaveMem"), QStringLiteral("节省内存"));
    addRow(nullptr, chk_SaveMem);
    chk_rightKey = newCheck(QStringLiteral("chk_rightKey"), QStringLiteral("双语右键菜单"));
    addRow(nullptr, chk_rightKey);
    Label7 = newLabel(QStringLiteral("Label7"), QStringLiteral("地图显示"));
    addRow(Label7, nullptr);
    edt_defLong = addEditRow(Label8, QStringLiteral("Label8"), QStringLiteral("经度"), QStringLiteral("edt_defLong"));
    InstallNumericKeyFilter(edt_defLong);
    edt_defLat = addEditRow(Label9, QStringLiteral("Label9"), QStringLiteral("纬度"), QStringLiteral("edt_defLat"));
    InstallNumericKeyFilter(edt_defLat);
    Label10 = newLabel(QStringLiteral("Label10"), QStringLiteral("缩放"));
    QStringList zooms;
    // Zoom levels 1 to 18. The 11 chosen here is replaced by the configured zoom on each show.
    for (int i = 1; i <= 18; ++i) zooms << QString::number(i);
    cbb_defZoom = newCombo(QStringLiteral("cbb_defZoom"), true, zooms);
    cbb_defZoom->setCurrentText(QStringLiteral("11"));
    addRow(Label10, cbb_defZoom);
    finishLayout();

    // Only what the operator picks takes effect; filling the combos on show
    // switches nothing.
    connect(cbb_Language, &QComboBox::activated, this, [this] { cbb_LanguageChange(); });
    connect(cbb_Skins, &QComboBox::activated, this, [this] { cbb_SkinsChange(); });
}

void TForm_SysProperty::setStartPageCaptions(const QStringList &captions) { fStartPageCaptions = captions; }

QStringList TForm_SysProperty::StartPageCaptions() const {
    if (!fStartPageCaptions.isEmpty()) return fStartPageCaptions;
    // With no configuration, or with language "CN", the captions are Chinese. Any other code, for
    // example "EN" or an empty one, gives the English captions.
    const bool cn = !myConfig || myConfig->Language() == QLatin1String("CN");
    if (cn)
        return {QStringLiteral("首页"), QStringLiteral("项目地图"), QStringLiteral("实时数据"),
                QStringLiteral("数据检索")};
    return {QStringLiteral("Home"), QStringLiteral("Project map"), QStringLiteral("Real-time data"),
            QStringLiteral("Data search")};
}

void TForm_SysProperty::fillStartPages() {
    cbb_defaultPage->clear();
    cbb_defaultPage->addItems(StartPageCaptions());
    const int page = myConfig ? myConfig->DefaultPage() : 0;
    // A stored page outside the list gives index -1. For example, page 7 with four captions shows
    // no entry, and the edit text is then cleared, so no stale caption stays visible.
    cbb_defaultPage->setCurrentIndex(page >= 0 && page < cbb_defaultPage->count() ? page : -1);
    if (cbb_defaultPage->currentIndex() < 0) cbb_defaultPage->setEditText(QString());
}

void TForm_SysProperty::FormShow() {
    if (!myConfig) return;
    fillStartPages();
    edt_caption->setText(myConfig->Caption());
    edt_appName->setText(myConfig->AppName());
    edt_Web->setText(myConfig->Web1());
    cbb_Skins->clear();
    cbb_Skins->addItems(SkinNames());
    // MatchFixedString compares without case, so a stored "dark" selects an entry "Dark". A name
    // that is not in the list gives -1, and the box is left blank.
    const int skin = cbb_Skins->findText(myConfig->SkinName(), Qt::MatchFixedString);
    cbb_Skins->setCurrentIndex(skin);
    if (skin < 0) cbb_Skins->setEditText(QString());
    // Every code other than "CN" selects the second entry.
    cbb_Language->setCurrentIndex(myConfig->Language() != QLatin1String("CN") ? 1 : 0);
    chk_ShowHint->setChecked(myConfig->ShowHint());
    chk_SaveMem->setChecked(myConfig->SaveMem());
    chk_rightKey->setChecked(myConfig->RightKey());
    edt_defLong->setText(dlg::FormatFloat(myConfig->DefLong()));
    edt_defLat->setText(dlg::FormatFloat(myConfig->DefLat()));
    cbb_defZoom->setCurrentText(dlg::FormatInt(myConfig->DefZoom()));
}

void TForm_SysProperty::cbb_LanguageChange() {
    if (!myConfig) return;
    // Index 0 means "CN". Every other index, including -1, means "EN".
    const QString code = cbb_Language->currentIndex() == 0 ? QStringLiteral("CN") : QStringLiteral("EN");
    try {
        // The order is language service, then configuration, then the notification. An exception
        // stops the remaining steps and is shown. The start-page list is refilled in either case.
        if (myLanguage) myLanguage->ChangeLanguage(code);
        myConfig->SetLanguage(code);
        emit ConfigNotifier().languageChanged();
    } catch (const std::exception &e) {
        showError(QString::fromUtf8(e.what()));
    }
    fillStartPages();
}

void TForm_SysProperty::cbb_SkinsChange() {
    if (!myConfig) return;
    const QString name = cbb_Skins->currentText();
    try {
        // The name is stored before it is applied. If storing throws, nothing is applied. If
        // ApplySkin fails, its error is shown, no skinChanged is sent, and the list is not
        // refilled.
        myConfig->SetSkinName(name);
    } catch (const std::exception &e) {
        showError(QString::fromUtf8(e.what()));
        return;
    }
    QString error;
    if (!ApplySkin(name, &error)) {
        showError(error);
        return;
    }
    emit ConfigNotifier().skinChanged();
    fillStartPages();
}

bool TForm_SysProperty::storeOK() {
    if (!myConfig) return true;
    dlg::TFieldConverter c;
    // All three fields are converted before Ok is checked. If any of them fails, the store is
    // refused before any setting has been touched.
    const double lng = toFloat(c, edt_defLong);
    const double lat = toFloat(c, edt_defLat);
    const int zoom = toInt(c, cbb_defZoom);
    if (!c.Ok()) {
        refuse(c);
        return false;
    }
    const QString caption = edt_caption->text();
    const QString appName = edt_appName->text();
    // The selected or typed caption is looked up without case. Text matching no entry yields -1,
    // which is stored as the page.
    const int page = cbb_defaultPage->findText(cbb_defaultPage->currentText(), Qt::MatchFixedString);
    const QString skin = cbb_Skins->currentText();
    const QString lan = cbb_Language->currentIndex() == 0 ? QStringLiteral("CN") : QStringLiteral("EN");
    const bool showHint = chk_ShowHint->isChecked();
    const bool saveMem = chk_SaveMem->isChecked();
    const bool rightKey = chk_rightKey->isChecked();

    struct Root {
        QString caption, appName, skin, lan;
        int page;
        bool showHint, saveMem, rightKey;
        double lng, lat;
        int zoom;
    };
    // Sets every root setting in memory; the file is written once below.
    auto setAll = [](const Root &r) {
        // The destructor also runs when a setter throws, so both flags are set back to false on
        // every exit from setAll.
        struct Flags {
            Flags() { myConfig->noWriteXml = myConfig->noreadFromXml = true; }
            ~Flags() { myConfig->noWriteXml = myConfig->noreadFromXml = false; }
        } flags;
        myConfig->SetCaption(r.caption);
        myConfig->SetAppName(r.appName);
        myConfig->SetDefaultPage(r.page);
        myConfig->SetSkinName(r.skin);
        myConfig->SetLanguage(r.lan);
        myConfig->SetShowHint(r.showHint);
        myConfig->SetSaveMem(r.saveMem);
        myConfig->SetRightKey(r.rightKey);
        myConfig->SetDefLong(r.lng);
        myConfig->SetDefLat(r.lat);
        myConfig->SetDefZoom(r.zoom);
    };
    Root old;
    const Root now{caption, appName, skin, lan, page, showHint, saveMem, rightKey, lng, lat, zoom};
    const int saved = assignAndSave(
        [&] {
            // The old values are read inside the assign step, just before they are overwritten, so
            // the restore step puts back exactly what this store replaced.
            old = Root{myConfig->Caption(),     myConfig->AppName(),  myConfig->SkinName(), myConfig->Language(),
                       myConfig->DefaultPage(), myConfig->ShowHint(), myConfig->SaveMem(),  myConfig->RightKey(),
                       myConfig->DefLong(),     myConfig->DefLat(),   myConfig->DefZoom()};
            setAll(now);
            return true;
        },
        [&] { setAll(old); }, true);
    // A result of zero or less makes storeOK report failure to its caller.
    if (saved <= 0) return false;
    reportSaved(QStringLiteral("VARN"));
    return true;
}
