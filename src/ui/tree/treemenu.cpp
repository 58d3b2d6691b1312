/*
 * Adds the tree's edit, mail, export, import, check and property commands to the popup menu and
 * runs each one against the selected node. Before the menu shows, each item is enabled from the
 * selected node's tag and whether it has children. A command maps the tag to an item kind, reads
 * the enclosing project and device names from ancestor captions, and changes the shared myConfig
 * through treecmd. It then rebuilds the tree through a hook, selects the item again by those
 * names, and refreshes the views that show them. Optional hooks stand in for dialogs, time and
 * views, and any hook that is empty is skipped.
 */
#include "ui/tree/treemenu.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>

#include "config/config.h"
#include "services/language.h"
#include "services/utils.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/form_input.h"
#include "ui/mainstate.h"
#include "ui/msgbox.h"
#include "ui/tree/tree.h"
#include "ui/widgets/handlerguard.h"

using treecmd::TItemKind;
using treecmd::TItemPath;

namespace {

// Both the export and the import dialog use this filter.
const char *const kXmlFilter = "Parameter profile (*.xml)";

// Holds a timer off for a scope and starts it again at its end, also when
// the scope is left by an exception; a timer that was off stays off (a
// command run inside a scheduler tick leaves the restart to the tick).
class TTimerHold {
public:
    // Whether the timer was running is read before it is stopped, because after stop() it always
    // reads as off. A null timer makes the hold do nothing.
    explicit TTimerHold(QTimer *t) : fTimer(t), fWasOn(t && t->isActive()) {
        if (fTimer) fTimer->stop();
    }
    ~TTimerHold() {
        // Once MainFormClosing is set, the timer is not restarted, even if it was on.
        if (fTimer && fWasOn && !MainFormClosing) fTimer->start();
    }
    // A copy would restart the same timer a second time from its own destructor.
    TTimerHold(const TTimerHold &) = delete;
    TTimerHold &operator=(const TTimerHold &) = delete;

private:
    QTimer *fTimer;
    bool fWasOn;
};

// A null node, such as a missing ancestor, gives an empty name instead of a null dereference.
QString caption(QTreeWidgetItem *node) { return node ? node->text(0) : QString(); }

// The object name is what findChild looks up, as the constructor does for the expand and collapse
// items.
QAction *addItem(QMenu *menu, const char *name, const QString &text) {
    QAction *a = menu->addAction(text);
    a->setObjectName(QLatin1String(name));
    return a;
}

// Save mode accepts any name and open mode only an existing file. Cancel, or no selected file,
// returns an empty string, which callers treat as nothing chosen.
QString runFileDialog(QWidget *parent, const TFileDialogRequest &rq, bool save) {
    QFileDialog dlg(parent, rq.title, rq.folder);
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setNameFilter(rq.filter);
    dlg.setDefaultSuffix(rq.defaultSuffix);
    if (!rq.fileName.isEmpty()) dlg.selectFile(rq.fileName);
    if (dlg.exec() != QDialog::Accepted) return {};
    return dlg.selectedFiles().value(0);
}

}  // namespace

// The menu is the QObject parent, so this object is deleted with the menu.
TTreeMenu::TTreeMenu(QMenu *menu, QTreeWidget *tv, QTimer *schedulerTimer, QTimer *statusTimer, TTreeMenuHooks hooks,
                     QWidget *dialogParent)
    : QObject(menu),
      pMenu_Projects(menu),
      fTree(tv),
      fSchedulerTimer(schedulerTimer),
      fStatusTimer(statusTimer),
      fDialogParent(dialogParent),
      fHooks(std::move(hooks)) {
    // findChild returns null when the menu has no such item, so the popup handler checks these two
    // before using them.
    menu_ExpandAll = menu->findChild<QAction *>(QStringLiteral("menu_ExpandAll"));
    menu_CollapseAll = menu->findChild<QAction *>(QStringLiteral("menu_CollapseAll"));
    menu->addSeparator();
    menu_New = addItem(menu, "menu_New", QStringLiteral("新建"));
    menu_Rename = addItem(menu, "menu_Rename", QStringLiteral("重命名"));
    menu_Del = addItem(menu, "menu_Del", QStringLiteral("删除"));
    menu->addSeparator();
    menu_ReceiveDatas = addItem(menu, "menu_ReceiveDatas", QStringLiteral("接收数据"));
    menu->addSeparator();
    menu_ExportXml = addItem(menu, "menu_ExportXml", QStringLiteral("导出配置文件"));
    menu_ImportXml = addItem(menu, "menu_ImportXml", QStringLiteral("导入配置文件"));
    menu->addSeparator();
    N5 = addItem(menu, "N5", QStringLiteral("逻辑检查"));
    menu->addSeparator();
    menu_Property = addItem(menu, "menu_Property", QStringLiteral("属性"));

    // Enabling is worked out again each time the menu is about to open, so it always follows the
    // current selection.
    connect(menu, &QMenu::aboutToShow, this, [this] { RunHandler(fDialogParent, [this] { pMenu_ProjectsPopup(); }); });
    const std::pair<QAction *, void (TTreeMenu::*)()> handlers[] = {
        {menu_New, &TTreeMenu::menu_NewClick},
        {menu_Rename, &TTreeMenu::menu_RenameClick},
        {menu_Del, &TTreeMenu::menu_DelClick},
        {menu_ReceiveDatas, &TTreeMenu::menu_ReceiveDatasClick},
        {menu_ExportXml, &TTreeMenu::menu_ExportXmlClick},
        {menu_ImportXml, &TTreeMenu::menu_ImportXmlClick},
        {N5, &TTreeMenu::N5Click},
        {menu_Property, &TTreeMenu::menu_PropertyClick},
    };
    // The member pointer is copied into the lambda, so the lambda does not refer to the local
    // array, which is gone once the constructor returns.
    for (const auto &[action, handler] : handlers)
        connect(action, &QAction::triggered, this,
                [this, handler = handler] { RunHandler(fDialogParent, [this, handler] { (this->*handler)(); }); });
}

// ---------------------------------------------------------------------------
// Helpers

QTreeWidgetItem *TTreeMenu::selected() const { return fTree->currentItem(); }

// Group nodes sit one level above their items, so the ancestor numbers here are one less than in
// pathOfItem. For a channel group, the parent is the device and the third ancestor is the project.
// Kinds without enclosing names get an empty path.
TItemPath TTreeMenu::pathOfGroup(QTreeWidgetItem *node, TItemKind kind) const {
    TItemPath p;
    switch (kind) {
    case TItemKind::Device: p.prjName = caption(tree::Ancestor(node, 1)); break;
    case TItemKind::StatusChannel:
    case TItemKind::SensorChannel:
        p.devName = caption(tree::Ancestor(node, 1));
        p.prjName = caption(tree::Ancestor(node, 3));
        break;
    default: break;
    }
    return p;
}

// Layout example: project P1 > device group > device D1 > channel group > channel T1. For T1, this
// gives name T1, devName D1 (ancestor 2) and prjName P1 (ancestor 4). For a device, ancestor 2 is
// its project.
TItemPath TTreeMenu::pathOfItem(QTreeWidgetItem *node, TItemKind kind) const {
    TItemPath p;
    p.name = caption(node);
    switch (kind) {
    case TItemKind::Device: p.prjName = caption(tree::Ancestor(node, 2)); break;
    case TItemKind::StatusChannel:
    case TItemKind::SensorChannel:
        p.devName = caption(tree::Ancestor(node, 2));
        p.prjName = caption(tree::Ancestor(node, 4));
        break;
    default: break;
    }
    return p;
}

// The result of the search is ignored, so when nothing matches, the selection stays where it was.
void TTreeMenu::selectItem(TItemKind kind, const TItemPath &p) {
    switch (kind) {
    case TItemKind::EMailServer: tree::SelectOneEMailServer(fTree, p.name); break;
    case TItemKind::FtpServer: tree::SelectOneFtpServer(fTree, p.name); break;
    case TItemKind::Project: tree::SelectOneProject(fTree, p.name); break;
    case TItemKind::Device: tree::SelectOneDevice(fTree, p.prjName, p.name); break;
    case TItemKind::StatusChannel: tree::SelectOneStaChannel(fTree, p.prjName, p.devName, p.name); break;
    case TItemKind::SensorChannel: tree::SelectOneSenChannel(fTree, p.prjName, p.devName, p.name); break;
    case TItemKind::None: break;
    }
}

void TTreeMenu::selectGroup(TItemKind kind, const TItemPath &p) {
    switch (kind) {
    case TItemKind::EMailServer: tree::SelectGroup_EMails(fTree); break;
    case TItemKind::FtpServer: tree::SelectGroup_Ftps(fTree); break;
    case TItemKind::Project: tree::SelectGroup_Prjs(fTree); break;
    case TItemKind::Device: tree::SelectGroup_Devs(fTree, p.prjName); break;
    case TItemKind::StatusChannel: tree::SelectGroup_Stas(fTree, p.prjName, p.devName); break;
    case TItemKind::SensorChannel: tree::SelectGroup_Sens(fTree, p.prjName, p.devName); break;
    case TItemKind::None: break;
    }
}

// A now hook lets the export file name and the import be given a fixed time.
TDateTime TTreeMenu::now() const { return fHooks.now ? fHooks.now() : dt::Now(); }

QString TTreeMenu::desktopFolder() const {
    // A desktop without a Desktop folder: the home folder, not wherever the
    // program was started.
    QString folder = GetShellFolderPath(QStringLiteral("Desktop"));
    // isDir() is also false for an empty path, so an empty lookup result falls back to home as
    // well.
    if (!QFileInfo(folder).isDir()) folder = QDir::homePath();
    // The trailing separator is what TFileDialogRequest::folder expects.
    return folder + QLatin1Char('/');
}

// The hook answers first. Otherwise the shared Form_Input dialog is created on first use and
// refilled on every call.
bool TTreeMenu::myInputBox(const QString &caption, const QString &hint, const QString &defStr, QString &inputStr) {
    if (fHooks.inputBox) return fHooks.inputBox(caption, hint, defStr, inputStr);
    if (!Form_Input) CreateDialogForms();
    Form_Input->setWindowTitle(caption);
    Form_Input->lbl_Info->setText(hint);
    Form_Input->edt_inputStr->setText(defStr);
    Form_Input->exec();
    inputStr = Form_Input->edt_inputStr->text();  // also after Cancel
    // OK or Cancel is read from clickOK, not from the result of exec().
    return Form_Input->clickOK;
}

bool TTreeMenu::myConfirmationBox(const QString &caption, const QString &hint) {
    if (fHooks.confirmationBox) return fHooks.confirmationBox(caption, hint);
    if (!Form_Confirmation) CreateDialogForms();
    return AskConfirmation(fDialogParent, caption, hint);
}

// ---------------------------------------------------------------------------
// Handlers

void TTreeMenu::pMenu_ProjectsPopup() {
    QTreeWidgetItem *node = selected();
    const treecmd::TMenuEnabling e =
        treecmd::MenuEnabling(node ? tree::Tag(node) : QString(), node && node->childCount() > 0);
    if (menu_ExpandAll) menu_ExpandAll->setEnabled(e.expandAll);
    if (menu_CollapseAll) menu_CollapseAll->setEnabled(e.collapseAll);
    menu_New->setEnabled(e.newItem);
    menu_Rename->setEnabled(e.rename);
    menu_Del->setEnabled(e.del);
    menu_ReceiveDatas->setEnabled(e.receiveDatas);
    menu_ExportXml->setEnabled(e.exportXml);
    menu_ImportXml->setEnabled(e.importXml);
    N5->setEnabled(e.check);
    menu_Property->setEnabled(e.property);
}

void TTreeMenu::menu_NewClick() {
    QTreeWidgetItem *node = selected();
    // New runs on a group node, and KindOfGroupTag gives the kind of items that group holds.
    const TItemKind kind = node ? treecmd::KindOfGroupTag(tree::Tag(node)) : TItemKind::None;
    if (kind == TItemKind::None || !myConfig) return;
    // The scheduler stays off from the input box until the views are refreshed, so no tick runs
    // between the change and the refreshes.
    TTimerHold hold(fSchedulerTimer);
    TItemPath p = pathOfGroup(node, kind);
    QString name;
    if (!myInputBox(treecmd::ItemMessage(kind, treecmd::kNewCaption), treecmd::ItemMessage(kind, treecmd::kNewPrompt),
                    treecmd::ItemMessage(kind, treecmd::kNewDefault), name))
        return;
    // A name equal to an existing one only after trimming is therefore not caught as taken.
    p.name = name;  // as typed, not trimmed
    // A duplicate name is refused with a warning and nothing is added.
    if (treecmd::NameTaken(*myConfig, kind, p)) {
        ShowMessageBox(fDialogParent, treecmd::NameTakenText(kind, name), TMsgKind::Warning);
        return;
    }
    treecmd::AddItem(*myConfig, kind, p);
    // Rebuilding the tree replaces its nodes, so node must not be used after this; the new item is
    // found again by its names.
    call(fHooks.leftTreeInit);
    selectItem(kind, p);
    call(fHooks.refreshStatistics);
    // Project lists only hold projects and devices, and the map only changes with projects.
    if (kind == TItemKind::Project || kind == TItemKind::Device) call(fHooks.refreshProjectLists);
    if (kind == TItemKind::Project) call(fHooks.resetMap);
    call(fHooks.rebuildOverview);
}

void TTreeMenu::menu_RenameClick() {
    QTreeWidgetItem *node = selected();
    const TItemKind kind = node ? treecmd::KindOfItemTag(tree::Tag(node)) : TItemKind::None;
    if (kind == TItemKind::None || !myConfig) return;
    // The path is taken before the box opens, and its name becomes the proposed text.
    const TItemPath p = pathOfItem(node, kind);
    QString newName;
    if (!myInputBox(treecmd::ItemMessage(kind, treecmd::kRenameCaption),
                    treecmd::ItemMessage(kind, treecmd::kRenamePrompt), p.name, newName))
        return;
    TItemPath renamed = p;
    renamed.name = newName;
    // The unchanged name is found too, and refused as well.
    if (treecmd::NameTaken(*myConfig, kind, renamed)) {
        ShowMessageBox(fDialogParent, treecmd::NameTakenText(kind, newName), TMsgKind::Warning);
        return;
    }
    // The item is found by its old path p, and the selection afterwards uses the new name.
    treecmd::RenameItem(*myConfig, kind, p, newName);
    call(fHooks.leftTreeInit);
    selectItem(kind, renamed);
    // Only the views that show this kind's name are refreshed. Channel renames refresh none of
    // them.
    switch (kind) {
    case TItemKind::EMailServer:
    case TItemKind::FtpServer: call(fHooks.refreshOverviewCaptions); break;
    case TItemKind::Project:
        call(fHooks.refreshProjectLists);
        call(fHooks.resetMap);
        call(fHooks.refreshOverviewCaptions);
        break;
    case TItemKind::Device:
        call(fHooks.refreshProjectLists);
        call(fHooks.refreshOverviewCaptions);
        break;
    default: break;
    }
}

void TTreeMenu::menu_DelClick() {
    QTreeWidgetItem *node = selected();
    const TItemKind kind = node ? treecmd::KindOfItemTag(tree::Tag(node)) : TItemKind::None;
    if (kind == TItemKind::None || !myConfig) return;
    TTimerHold hold(fSchedulerTimer);
    // The names are read before the confirmation, while node still belongs to the current tree.
    const TItemPath p = pathOfItem(node, kind);
    if (!myConfirmationBox(treecmd::ItemMessage(kind, treecmd::kDeleteCaption),
                           treecmd::ItemMessage(kind, treecmd::kDeleteQuestion)))
        return;
    treecmd::DeleteItem(*myConfig, kind, p);
    call(fHooks.leftTreeInit);
    // The deleted item has no node any more, so its group node is selected instead.
    selectGroup(kind, p);
    call(fHooks.refreshStatistics);
    // Deleting a sensor channel stops here, with no map reset and no overview rebuild.
    if (kind == TItemKind::SensorChannel) return;
    if (kind == TItemKind::Project) call(fHooks.resetMap);
    // With no delay hook set, the overview is rebuilt without waiting.
    if (fHooks.delay) fHooks.delay(500);
    call(fHooks.rebuildOverview);
}

void TTreeMenu::menu_PropertyClick() {
    QTreeWidgetItem *node = selected();
    if (!node) return;
    const QString tag = tree::Tag(node);
    if (tag == QLatin1String("VARN")) {
        // The system settings stay open beside the main window; both timers
        // pause only while the dialog is being opened.
        TTimerHold holdScheduler(fSchedulerTimer);
        TTimerHold holdStatus(fStatusTimer);
        if (fHooks.showProperty) fHooks.showProperty(tag, {});
        return;
    }
    // These two nodes open their dialogs with an empty path.
    if (tag == QLatin1String("COMPANY") || tag == QLatin1String("DATABASE")) {
        if (fHooks.showProperty) fHooks.showProperty(tag, {});
        return;
    }
    const TItemKind kind = treecmd::KindOfItemTag(tag);
    if (kind == TItemKind::None) return;
    // The names are taken before the dialog opens; it rebuilds the tree when
    // it saves, so the item is found again by them.
    const TItemPath p = pathOfItem(node, kind);
    if (fHooks.showProperty) fHooks.showProperty(tag, p);
    // Channel properties refresh the realtime values. The other kinds refresh the overview
    // captions after reselection.
    if (kind == TItemKind::StatusChannel || kind == TItemKind::SensorChannel) call(fHooks.refreshRealtimeFromPhysical);
    selectItem(kind, p);
    if (kind != TItemKind::StatusChannel && kind != TItemKind::SensorChannel) call(fHooks.refreshOverviewCaptions);
}

void TTreeMenu::menu_ReceiveDatasClick() {
    QTreeWidgetItem *node = selected();
    // Only EML_XXX nodes start a mail run, and their caption is the server name passed to the
    // hook.
    if (!node || tree::Tag(node) != QLatin1String("EML_XXX")) return;
    // The server's own poll time stays: the next automatic poll is not moved.
    if (fHooks.receiveDatas) fHooks.receiveDatas(caption(node));
}

void TTreeMenu::menu_ExportXmlClick() {
    if (!myConfig) return;
    TFileDialogRequest rq;
    rq.title = menu_ExportXml->text();
    rq.folder = desktopFolder();
    // The proposed file name is derived from now(), so a fixed now hook gives a fixed name.
    rq.fileName = treecmd::ExportFileName(now());
    rq.filter = QLatin1String(kXmlFilter);
    rq.defaultSuffix = QStringLiteral("xml");
    const QString file = fHooks.saveFileDialog ? fHooks.saveFileDialog(rq) : runFileDialog(fDialogParent, rq, true);
    if (file.isEmpty()) return;
    QString error;
    // On success, message 171 is shown. On failure, message 178 is shown followed by the error
    // text.
    if (treecmd::ExportConfig(*myConfig, file, &error))
        ShowMessageBox(fDialogParent, GetLanguageMessage(171));
    else
        ShowMessageBox(fDialogParent, GetLanguageMessage(178) + error, TMsgKind::Warning);
}

void TTreeMenu::menu_ImportXmlClick() {
    if (!myConfig) return;
    TFileDialogRequest rq;
    rq.title = menu_ImportXml->text();
    rq.folder = desktopFolder();
    rq.filter = QLatin1String(kXmlFilter);
    rq.defaultSuffix = QStringLiteral("xml");
    const QString file = fHooks.openFileDialog ? fHooks.openFileDialog(rq) : runFileDialog(fDialogParent, rq, false);
    if (file.isEmpty()) return;
    // A file the program cannot use is refused before anything is asked.
    QString error;
    // The file is checked before the confirmation, so a file that fails the check never reaches
    // the question or the import.
    if (!treecmd::CheckConfigFile(file, &error)) {
        ShowMessageBox(fDialogParent, GetLanguageMessage(176) + error, TMsgKind::Warning);
        return;
    }
    if (!myConfirmationBox(GetLanguageMessage(172), GetLanguageMessage(173))) return;
    QString done;
    {
        // No tick between the new configuration and the views that show it.
        TTimerHold hold(fSchedulerTimer);
        // The import returns a backup path, and the final message reports it.
        const treecmd::TImportResult r = treecmd::ImportConfigFile(*myConfig, file, now());
        if (!r.ok) {
            ShowMessageBox(fDialogParent, GetLanguageMessage(177) + r.error, TMsgKind::Warning);
            return;
        }
        call(fHooks.leftTreeInit);
        call(fHooks.refreshConfigViews);
        done = GetLanguageMessage(174) + r.backupPath + QLatin1Char('\n') + GetLanguageMessage(175);
    }
    // The closing message is shown after the hold's scope ends, so the scheduler is already
    // running again while the box waits.
    ShowMessageBox(fDialogParent, done);
}

// This command does not depend on the selected node; it only calls the hook.
void TTreeMenu::N5Click() { call(fHooks.showConsistencyCheck); }
