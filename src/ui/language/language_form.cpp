// The widget side of the text store. See language_form.h.
#include "ui/language/language_form.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QColorDialog>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QErrorMessage>
#include <QFileDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "config/config.h"
#include "services/datetime.h"
#include "services/events.h"
#include "services/utils.h"

// Created on the first translation request in LangPopupMenuPopup and reused afterwards.
TForm_LanguageNodeSetting *Form_LanguageNodeSetting = nullptr;

namespace {

// Objects without a name, or with Qt's own qt_ prefix, get no language entries and are skipped
// both as forms and as components.
bool InternalName(const QString &name) { return name.isEmpty() || name.startsWith(QLatin1String("qt_")); }

// The tab widget whose page w is, or null.
QTabWidget *TabOfPage(QWidget *w) {
    // A tab page sits in the QStackedWidget inside a QTabWidget; indexOf confirms that w is one of
    // its pages and not some other child of that stack.
    auto *stack = qobject_cast<QStackedWidget *>(w->parentWidget());
    auto *tabs = stack ? qobject_cast<QTabWidget *>(stack->parentWidget()) : nullptr;
    return (tabs && tabs->indexOf(w) >= 0) ? tabs : nullptr;
}

// An action's tool tip defaults to its text; only one set on its own is a hint.
QString ActionHint(const QAction *a) {
    // Example: the text "&Open..." becomes "Open", so a tool tip of "Open" is the default and
    // yields an empty hint, while "Open a file" is kept.
    QString tip = a->toolTip();
    QString plain = a->text();
    plain.remove(QLatin1Char('&'));
    if (plain.endsWith(QLatin1String("..."))) plain.chop(3);
    return tip == plain ? QString() : tip;
}

// Controls whose children are their own inner parts (Qt names some of
// them, such as the scroll buttons of a tab bar), not components of the form.
bool HoldsOnlyInnerParts(QObject *o) {
    if (qobject_cast<QScrollArea *>(o)) return false;  // hosts the form's own controls
    // The children of these widgets (viewports, scroll bars, the line edits of combos and spin
    // boxes) are never collected. The widgets themselves still are.
    return qobject_cast<QAbstractScrollArea *>(o) || qobject_cast<QTabBar *>(o) || qobject_cast<QComboBox *>(o) ||
           qobject_cast<QAbstractSpinBox *>(o) || qobject_cast<QCalendarWidget *>(o) ||
           qobject_cast<QAbstractSlider *>(o) || qobject_cast<QLineEdit *>(o) || qobject_cast<QAbstractButton *>(o) ||
           qobject_cast<QLabel *>(o) || qobject_cast<QProgressBar *>(o);
}

// Depth-first in child order, so a parent precedes its children. An unnamed object is left out,
// but its children are still searched.
void CollectComponents(QObject *parent, QList<QObject *> &out) {
    for (QObject *c : parent->children()) {
        if (qobject_cast<QLayout *>(c)) continue;  // layouts arrange controls; they are none
        auto *w = qobject_cast<QWidget *>(c);
        if (w && w->isWindow() && !qobject_cast<QMenu *>(w)) continue;  // another form
        if (!InternalName(c->objectName())) out << c;
        if (!HoldsOnlyInnerParts(c)) CollectComponents(c, out);
    }
}

// Searches the same collection ChangeLanguage walks, so a control inside an inner part is never
// found; with repeated names the first one wins.
QObject *FindComponent(QWidget *form, const QString &name) {
    for (QObject *c : LanguageComponents(form))
        if (c->objectName() == name) return c;
    return nullptr;
}

// The order of the checks matters: labels, buttons, group boxes, menus and actions come first, and
// in the generic widget case only a tab page takes a caption, as its tab text.
void SetCaption(QObject *o, const QString &text) {
    if (auto *l = qobject_cast<QLabel *>(o)) {
        l->setText(text);
    } else if (auto *b = qobject_cast<QAbstractButton *>(o)) {
        b->setText(text);
    } else if (auto *g = qobject_cast<QGroupBox *>(o)) {
        g->setTitle(text);
    } else if (auto *m = qobject_cast<QMenu *>(o)) {
        m->setTitle(text);
    } else if (auto *a = qobject_cast<QAction *>(o)) {
        a->setText(text);
    } else if (auto *w = qobject_cast<QWidget *>(o)) {
        if (QTabWidget *tabs = TabOfPage(w)) tabs->setTabText(tabs->indexOf(w), text);
    }
}

void SetHint(QObject *o, const QString &text) {
    if (auto *w = qobject_cast<QWidget *>(o))
        w->setToolTip(text);
    else if (auto *a = qobject_cast<QAction *>(o))
        a->setToolTip(text);
}

// Replaces a combo's items by the pieces of text split at every "|",
// keeping the selected index. Like a programmatic change of the list, it
// sends no change signals.
void SetItems(QComboBox *c, const QString &text) {
    QSignalBlocker block(c);
    // Saved before clear(), which drops the selection.
    const int index = c->currentIndex();
    // An editable combo may show a value that is not its current entry (a
    // zoom of 12 typed or set as text): that value stays, in any language.
    const bool ownText = c->isEditable() && c->currentText() != c->itemText(index);
    const QString shown = c->currentText();
    c->clear();
    // KeepEmptyParts keeps positions aligned: "a||c" gives three items, the middle one empty, so
    // index 2 still means the third item; an empty text gives one empty item.
    c->addItems(text.split(QLatin1Char('|'), Qt::KeepEmptyParts));
    c->setCurrentIndex(index);
    if (ownText) c->setEditText(shown);
}

// Opens the translator for the control that was right-clicked; installed
// on every translatable control while the popup exists. It replaces the
// control's own context menu.
class LangPopupFilter : public QObject {
public:
    LangPopupFilter(TLanguage *store, QObject *parent) : QObject(parent), fStore(store) {}

    void Install(QWidget *w) {
        w->installEventFilter(this);
        // Scroll areas receive context-menu events on their viewport, so the filter watches both.
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) area->viewport()->installEventFilter(this);
    }
    void Remove(QWidget *w) {
        w->removeEventFilter(this);
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) area->viewport()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Every other event passes through. A context-menu event is consumed, so the control's own
        // menu never opens.
        if (event->type() != QEvent::ContextMenu) return false;
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w) return false;
        // An event from a viewport is credited to its scroll area, which is the control holding
        // the language entry.
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w->parentWidget()); area && area->viewport() == w)
            w = area;
        QPointer<QWidget> target(w);
        fStore->LangPopupMenuPopup(target);
        return true;
    }

private:
    TLanguage *fStore;
};

LangPopupFilter *PopupFilter(TLanguage *store) {
    // Without the right-key option no popup menu exists, so this returns null and every Install
    // and Remove below is skipped.
    if (!store->fPopupMenu_Lang) return nullptr;
    for (QObject *c : store->fPopupMenu_Lang->children())
        if (auto *f = dynamic_cast<LangPopupFilter *>(c)) return f;
    return nullptr;
}

}  // namespace

QList<QWidget *> LanguageForms() {
    QList<QWidget *> forms;
    // Top-level widgets are sorted by object name so that entries are added and texts applied in a
    // stable order; stable_sort keeps Qt's order among equal names.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (InternalName(w->objectName()) || qobject_cast<QMenu *>(w)) continue;
        // Qt's own dialogs name themselves; they are not forms of ours.
        if (qobject_cast<QFileDialog *>(w) || qobject_cast<QMessageBox *>(w) || qobject_cast<QColorDialog *>(w) ||
            qobject_cast<QFontDialog *>(w) || qobject_cast<QInputDialog *>(w) || qobject_cast<QProgressDialog *>(w) ||
            qobject_cast<QErrorMessage *>(w))
            continue;
        Qt::WindowType t = w->windowType();
        // Popups, tool tips and the desktop widget are not forms, even when they are named.
        if (t == Qt::Popup || t == Qt::ToolTip || t == Qt::Desktop) continue;
        forms << w;
    }
    std::stable_sort(forms.begin(), forms.end(),
                     [](QWidget *a, QWidget *b) { return a->objectName() < b->objectName(); });
    return forms;
}

QList<QObject *> LanguageComponents(QWidget *form) {
    QList<QObject *> out;
    if (form) CollectComponents(form, out);
    return out;
}

// Each kind of object gets its own set of texts. An action has a caption and a hint, and every
// widget has a hint. Labels, buttons, group boxes, menus and tab pages also have a caption, and a
// combo has only items, joined by "|". The first matching kind wins.
TLanguageTexts LanguageTextsOf(QObject *o) {
    TLanguageTexts t;
    if (auto *a = qobject_cast<QAction *>(o)) {
        t.hasCaption = true;
        t.caption = a->text();
        t.hasHint = true;
        t.hint = ActionHint(a);
        return t;
    }
    auto *w = qobject_cast<QWidget *>(o);
    if (!w) return t;  // timers and other plain objects: an element without texts
    t.hasHint = true;
    t.hint = w->toolTip();
    if (auto *l = qobject_cast<QLabel *>(w)) {
        t.hasCaption = true;
        t.caption = l->text();
    } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        t.hasCaption = true;
        t.caption = b->text();
    } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
        t.hasCaption = true;
        t.caption = g->title();
    } else if (auto *m = qobject_cast<QMenu *>(w)) {
        t.hasCaption = true;
        t.caption = m->title();
    } else if (QTabWidget *tabs = TabOfPage(w)) {
        t.hasCaption = true;
        t.caption = tabs->tabText(tabs->indexOf(w));
    } else if (auto *c = qobject_cast<QComboBox *>(w)) {
        QStringList items;
        for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
        t.hasItems = true;
        t.items = items.join(QLatin1Char('|'));
    }
    return t;
}

TLanguage *CreateLanguageStore(const QString &languageFileName, bool rightKey) {
    auto *store = new TLanguage(languageFileName);
    // The configuration's settings as they are when asked.
    store->RightKeyNow = [rightKey] { return myConfig ? myConfig->RightKey() : rightKey; };
    store->ShowHintNow = [] { return myConfig ? myConfig->ShowHint() : true; };
    store->ConfiguredLanguage = [store] { return myConfig ? myConfig->Language() : store->LanStrCNorEN(); };
    store->AppNameText = [] { return myConfig ? myConfig->AppName() : QString(); };
    store->VersionText = [] { return GetFileVersionText(QCoreApplication::applicationFilePath()); };
    store->BuildTimeText = [] { return dt::ToText(GetFileDateTime(QCoreApplication::applicationFilePath(), 1)); };
    if (rightKey) {
        // Owned by the application: no parent; freed with the store.
        store->fPopupMenu_Lang = new QMenu();
        // The filter is parented to the menu, so deleting the menu in ReleaseWidgetParts frees the
        // filter too. The QPointer makes that delete a no-op once the menu is already gone.
        new LangPopupFilter(store, store->fPopupMenu_Lang);
        QPointer<QMenu> menu(store->fPopupMenu_Lang);
        store->ReleaseWidgetParts = [menu] { delete menu.data(); };
    }
    // Entries a later build added come from the shipped texts; they are
    // saved together with the form entries, in one save.
    const int fromShipped = store->AddMissingShippedEntries();
    // CompleteFormEntries saves by itself when it added anything, so the store saves here only
    // when that added nothing but shipped entries came in; at most one save results.
    if (store->CompleteFormEntries() == 0 && fromShipped > 0) store->Save();
    return store;
}

// Adds the form entry, with its window title, and one entry per named component wherever they are
// missing, then saves once if any were added. If the form entry throws, that form and all its
// components are skipped; a throwing component skips only itself. Returns the number of entries
// added.
int TLanguage::CompleteFormEntries() {
    int added = 0;
    for (QWidget *form : LanguageForms()) {
        const QString formName = form->objectName();
        try {
            if (AddFormEntryIfMissing(formName, form->windowTitle())) ++added;
        } catch (...) {
            continue;
        }
        for (QObject *c : LanguageComponents(form)) {
            try {
                if (AddControlEntryIfMissing(formName, c->objectName(), LanguageTextsOf(c))) ++added;
            } catch (...) {
            }
        }
    }
    if (added > 0) Save();
    return added;
}

void TLanguage::ChangeLanguage(const QString &lanStr) {
    SetLanStrCNorEN(lanStr);
    // Any string other than "CN" selects the EN attributes.
    const bool cn = lanStr == QLatin1String("CN");
    const QString caption = cn ? QStringLiteral("captionCN") : QStringLiteral("captionEN");
    const QString hint = cn ? QStringLiteral("hintCN") : QStringLiteral("hintEN");
    const QString items = cn ? QStringLiteral("itemsCN") : QStringLiteral("itemsEN");
    LangPopupFilter *popup = PopupFilter(this);
    const bool rightKey = RightKeyNow && RightKeyNow();

    for (QWidget *form : LanguageForms()) {
        const QString formName = form->objectName();
        // Forms without an entry are left untouched; CompleteFormEntries is what creates those
        // entries.
        if (!HasFormEntry(formName)) continue;
        try {
            const bool formIgnored = ControlNeedAgnore(formName);
            if (!formIgnored) form->setWindowTitle(GetFormAttribute(formName, caption));
            // The main window's title is built from the application name, version and build time
            // even when its entry is ignored, replacing the caption just set.
            if (formName == QLatin1String("Form_Main")) {
                QString text = AppNameText ? AppNameText() : QString();
                text += cn ? QStringLiteral("   版本：") : QStringLiteral("   Version:");
                text += VersionText ? VersionText() : QString();
                text += cn ? QStringLiteral("  最后编译于：") : QStringLiteral("  Last compiled at:");
                text += BuildTimeText ? BuildTimeText() : QString();
                form->setWindowTitle(text);
            }
            // A form marked as ignored loses the right-click translator and any other form gains
            // it. A repeated installEventFilter moves the filter rather than stacking it.
            if (!formIgnored && popup) popup->Install(form);
            if (formIgnored && popup) popup->Remove(form);

            for (QObject *c : LanguageComponents(form)) {
                const QString name = c->objectName();
                // ControlNeedAgnore is checked by the control name alone, not together with the
                // form name.
                if (!HasControlEntry(formName, name) || ControlNeedAgnore(name)) continue;
                auto *w = qobject_cast<QWidget *>(c);
                if (rightKey && popup && w) popup->Install(w);
                // LanguageTextsOf decides which attributes apply, so a label never receives items
                // and a plain object receives nothing.
                TLanguageTexts has = LanguageTextsOf(c);
                if (has.hasCaption) SetCaption(c, GetControlAttribute(formName, name, caption));
                if (has.hasHint) SetHint(c, GetControlAttribute(formName, name, hint));
                // A combo's items are replaced while its selection is kept, and SetItems emits no
                // change signals.
                if (auto *combo = qobject_cast<QComboBox *>(c))
                    SetItems(combo, GetControlAttribute(formName, name, items));
            }
        } catch (...) {
            // a failure ends the work on this form only
        }
    }
}

// Returns empty when no open form has that name, the form has no entry, or the named control is no
// longer among its components, so entries of removed controls are never shown.
QString TLanguage::GetLanguageAttributesStr(const QString &formName, const QString &controlName,
                                            const QString &attName) {
    for (QWidget *form : LanguageForms()) {
        if (form->objectName() != formName || !HasFormEntry(formName)) continue;
        if (!FindComponent(form, controlName)) return {};
        return GetControlAttribute(formName, controlName, attName);
    }
    return {};
}

void TLanguage::SetLanguageAttributesStr(const QString &formName, const QString &controlName, const QString &attName,
                                         const QString &attValue) {
    // Ignored controls are never written. The file is saved only when SetControlAttribute reports
    // success.
    if (ControlNeedAgnore(controlName)) return;
    for (QWidget *form : LanguageForms()) {
        if (form->objectName() != formName || !HasFormEntry(formName)) continue;
        if (FindComponent(form, controlName) && SetControlAttribute(formName, controlName, attName, attValue)) Save();
        // Stops at the first form with that name, whether or not anything was written.
        return;
    }
}

void TLanguage::LangPopupMenuPopup(QWidget *control) {
    // On first use the dialog is created, its entries are completed and the language is applied,
    // so the dialog's own controls are translated before it shows.
    if (!Form_LanguageNodeSetting) {
        Form_LanguageNodeSetting = new TForm_LanguageNodeSetting();
        CompleteFormEntries();
        ChangeLanguage(LanStrCNorEN());
        if (TextsReapplied) TextsReapplied();
    }
    TForm_LanguageNodeSetting *f = Form_LanguageNodeSetting;
    // Every field starts empty and disabled. Below, only the fields matching the control's kinds
    // of text are filled and enabled, and after the dialog closes the enabled state alone decides
    // what is written back.
    for (QLineEdit *e : {f->edt_captionCN, f->edt_captionEN, f->edt_hintCN, f->edt_hintEN}) {
        e->clear();
        e->setEnabled(false);
    }
    for (QPlainTextEdit *m : {f->mmo_itemsCN, f->mmo_itemsEN}) {
        m->clear();
        m->setEnabled(false);
    }
    if (!control) return;

    // The form the operator works in: the one holding the control, else
    // the active one.
    const QList<QWidget *> forms = LanguageForms();
    // control->window() is its top-level widget. When that is not one of the listed forms, such as
    // a menu or a Qt dialog, the active form is used instead.
    QWidget *form = control->window();
    if (!forms.contains(form)) form = nullptr;
    if (!form) {
        for (QWidget *w : forms)
            if (w->isActiveWindow()) {
                form = w;
                break;
            }
    }
    if (!form) return;
    const QString formName = form->objectName();

    // A right-click on a tab widget edits its current page, whose caption is that page's tab text.
    if (auto *tabs = qobject_cast<QTabWidget *>(control); tabs && tabs->currentWidget())
        control = tabs->currentWidget();
    const QString name = control->objectName();
    const TLanguageTexts has = LanguageTextsOf(control);
    // Items are offered only for combo boxes, matching what ChangeLanguage writes back.
    const bool items = qobject_cast<QComboBox *>(control) != nullptr;

    if (has.hasCaption) {
        f->edt_captionCN->setEnabled(true);
        f->edt_captionEN->setEnabled(true);
        f->edt_captionCN->setText(GetLanguageAttributesStr(formName, name, QStringLiteral("captionCN")));
        f->edt_captionEN->setText(GetLanguageAttributesStr(formName, name, QStringLiteral("captionEN")));
    }
    if (has.hasHint) {
        f->edt_hintCN->setEnabled(true);
        f->edt_hintEN->setEnabled(true);
        f->edt_hintCN->setText(GetLanguageAttributesStr(formName, name, QStringLiteral("hintCN")));
        f->edt_hintEN->setText(GetLanguageAttributesStr(formName, name, QStringLiteral("hintEN")));
    }
    if (items) {
        f->mmo_itemsCN->setEnabled(true);
        f->mmo_itemsEN->setEnabled(true);
        f->mmo_itemsCN->setPlainText(GetLanguageAttributesStr(formName, name, QStringLiteral("itemsCN")));
        f->mmo_itemsEN->setPlainText(GetLanguageAttributesStr(formName, name, QStringLiteral("itemsEN")));
    }

    // exec() runs a nested event loop in which the control may be deleted. The guard detects that,
    // and then nothing is written.
    QPointer<QWidget> guard(control);
    f->exec();
    if (!f->clickOK || !guard) return;

    if (f->edt_captionCN->isEnabled()) {
        SetLanguageAttributesStr(formName, name, QStringLiteral("captionCN"), f->edt_captionCN->text());
        SetLanguageAttributesStr(formName, name, QStringLiteral("captionEN"), f->edt_captionEN->text());
    }
    if (f->edt_hintCN->isEnabled()) {
        SetLanguageAttributesStr(formName, name, QStringLiteral("hintCN"), f->edt_hintCN->text());
        SetLanguageAttributesStr(formName, name, QStringLiteral("hintEN"), f->edt_hintEN->text());
    }
    if (f->mmo_itemsCN->isEnabled()) {
        SetLanguageAttributesStr(formName, name, QStringLiteral("itemsCN"), f->mmo_itemsCN->toPlainText());
        SetLanguageAttributesStr(formName, name, QStringLiteral("itemsEN"), f->mmo_itemsEN->toPlainText());
    }
    // Applies the configured language, falling back to the current one, so the edited texts show
    // at once. TextsReapplied then lets the owner redo texts it builds itself.
    ChangeLanguage(ConfiguredLanguage ? ConfiguredLanguage() : LanStrCNorEN());
    if (TextsReapplied) TextsReapplied();
    StartRealtimeShowUpdate();
}

// ---------------------------------------------------------------------------

TForm_LanguageNodeSetting::TForm_LanguageNodeSetting(QWidget *parent) : QDialog(parent) {
    // This object name keys the dialog's own language entries; the literal texts below stand only
    // until ChangeLanguage replaces them.
    setObjectName(QStringLiteral("Form_LanguageNodeSetting"));
    setWindowTitle(QStringLiteral("双语显示设置"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Builds the group for one language. The suffix CN or EN names the fields that
    // LangPopupMenuPopup reads, and firstLabel numbers the labels 1..3 for CN and 4..6 for EN, so
    // every component has a distinct name for its entry.
    auto makeGroup = [this](const QString &groupName, const QString &title, QGroupBox *&group, QLabel *&l1, QLabel *&l2,
                            QLabel *&l3, QLineEdit *&caption, QLineEdit *&hint, QPlainTextEdit *&items,
                            const QString &suffix, int firstLabel) {
        group = new QGroupBox(title, this);
        group->setObjectName(groupName);
        auto *grid = new QGridLayout(group);
        l1 = new QLabel(QStringLiteral("界面显示："), group);
        l1->setObjectName(QStringLiteral("Label%1").arg(firstLabel));
        caption = new QLineEdit(group);
        caption->setObjectName(QStringLiteral("edt_caption") + suffix);
        l2 = new QLabel(QStringLiteral("鼠标提示："), group);
        l2->setObjectName(QStringLiteral("Label%1").arg(firstLabel + 1));
        hint = new QLineEdit(group);
        hint->setObjectName(QStringLiteral("edt_hint") + suffix);
        l3 = new QLabel(QStringLiteral("备选选项："), group);
        l3->setObjectName(QStringLiteral("Label%1").arg(firstLabel + 2));
        items = new QPlainTextEdit(group);
        items->setObjectName(QStringLiteral("mmo_items") + suffix);
        items->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        items->setMinimumWidth(320);
        items->setFixedHeight(90);
        grid->addWidget(l1, 0, 0);
        grid->addWidget(caption, 0, 1);
        grid->addWidget(l2, 1, 0);
        grid->addWidget(hint, 1, 1);
        grid->addWidget(l3, 2, 0, Qt::AlignTop);
        grid->addWidget(items, 2, 1);
    };
    makeGroup(QStringLiteral("grpbox_langCN"), QStringLiteral("中文"), grpbox_langCN, Label1, Label2, Label3,
              edt_captionCN, edt_hintCN, mmo_itemsCN, QStringLiteral("CN"), 1);
    makeGroup(QStringLiteral("grpbox_langEN"), QStringLiteral("英文"), grpbox_langEN, Label4, Label5, Label6,
              edt_captionEN, edt_hintEN, mmo_itemsEN, QStringLiteral("EN"), 4);

    btn_OK = new QPushButton(QStringLiteral("确定"), this);
    btn_OK->setObjectName(QStringLiteral("btn_OK"));
    btn_OK->setDefault(true);
    btn_OK->setAutoDefault(true);
    btn_Cancel = new QPushButton(QStringLiteral("取消"), this);
    btn_Cancel->setObjectName(QStringLiteral("btn_Cancel"));
    btn_Cancel->setAutoDefault(false);
    connect(btn_OK, &QPushButton::clicked, this, &TForm_LanguageNodeSetting::btn_OKClick);
    connect(btn_Cancel, &QPushButton::clicked, this, &TForm_LanguageNodeSetting::btn_CancelClick);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btn_OK);
    buttons->addWidget(btn_Cancel);
    auto *main = new QVBoxLayout(this);
    main->addWidget(grpbox_langCN);
    main->addWidget(grpbox_langEN);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);  // fixed border
}

void TForm_LanguageNodeSetting::btn_OKClick() {
    clickOK = true;
    accept();
}

void TForm_LanguageNodeSetting::btn_CancelClick() {
    clickOK = false;
    reject();
}

void TForm_LanguageNodeSetting::showEvent(QShowEvent *event) {
    // Reset on every show, so closing the dialog by Escape or the window button leaves clickOK
    // false, just like Cancel.
    clickOK = false;
    // Without a store or its callback, hints stay on.
    fShowHint = (myLanguage && myLanguage->ShowHintNow) ? myLanguage->ShowHintNow() : true;
    // Filters are first removed from every child and then installed only when hints are off, in
    // which case eventFilter swallows every tool-tip event.
    for (QWidget *w : findChildren<QWidget *>()) {
        w->removeEventFilter(this);
        if (!fShowHint) w->installEventFilter(this);
    }
    QDialog::showEvent(event);
}

bool TForm_LanguageNodeSetting::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::ToolTip && !fShowHint) return true;
    return QDialog::eventFilter(watched, event);
}
