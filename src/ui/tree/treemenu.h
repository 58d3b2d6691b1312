// The popup menu of the configuration tree: new, rename, delete and
// properties of the selected item, reading a mail server at once, export
// and import of the whole configuration file, and the consistency check.
// Every command works on the selected node and decides by its tag; the
// names of the enclosing project and device come from the captions of the
// node's ancestors.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "config/treecommands.h"
#include "services/datetime.h"

class QAction;
class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// What a file dialog of the menu asks for.
struct TFileDialogRequest {
    QString title;
    QString folder;         // initial folder, with a trailing separator
    QString fileName;       // proposed name (empty for opening)
    QString filter;         // "Parameter profile (*.xml)"
    QString defaultSuffix;  // "xml"
};

// Where the menu reaches the rest of the main window. Empty members are
// skipped, so a window without one of the views works on.
struct TTreeMenuHooks {
    // Rebuilds the tree from the configuration (LeftTreeInit).
    std::function<void()> leftTreeInit;
    // Refreshes of the views that show configuration.
    std::function<void()> refreshStatistics;        // the data counts of the status panel
    std::function<void()> rebuildOverview;          // the overview's controls, made anew
    std::function<void()> refreshOverviewCaptions;  // the overview's captions only
    std::function<void()> resetMap;                 // the map builds its markers again
    std::function<void()> refreshProjectLists;      // the project lists of the search page
    // Every view that shows configuration, after a whole new configuration.
    std::function<void()> refreshConfigViews;
    std::function<void()> refreshRealtimeFromPhysical;
    // Starts a mail run of that server.
    std::function<void(const QString &)> receiveDatas;
    // Opens the property dialog of a node (modal, except the system
    // settings of the root, which stays open without waiting).
    std::function<void(const QString &tag, const treecmd::TItemPath &path)> showProperty;
    // Shows the consistency check (modal).
    std::function<void()> showConsistencyCheck;

    // The boxes and dialogs the commands ask with; tests answer them.
    // inputBox returns OK and leaves the text in inputStr (also after Cancel).
    std::function<bool(const QString &caption, const QString &hint, const QString &defStr, QString &inputStr)> inputBox;
    std::function<bool(const QString &caption, const QString &hint)> confirmationBox;
    // The chosen file; empty for Cancel.
    std::function<QString(const TFileDialogRequest &)> saveFileDialog;
    std::function<QString(const TFileDialogRequest &)> openFileDialog;
    std::function<TDateTime()> now;
    // The wait of Delete before the overview is rebuilt.
    std::function<void(int ms)> delay;
};

class TTreeMenu : public QObject {
    Q_OBJECT
public:
    // Adds the commands to menu (after its expand and collapse items) and
    // enables them by the selected node of tv before the menu opens.
    // schedulerTimer is kept off while New, Delete and Import change the
    // configuration; both timers are held while the system settings open.
    TTreeMenu(QMenu *menu, QTreeWidget *tv, QTimer *schedulerTimer, QTimer *statusTimer, TTreeMenuHooks hooks,
              QWidget *dialogParent);

    TTreeMenuHooks &Hooks() { return fHooks; }

    QMenu *pMenu_Projects;
    QAction *menu_ExpandAll, *menu_CollapseAll, *menu_New, *menu_Rename, *menu_Del, *menu_ReceiveDatas, *menu_ExportXml,
        *menu_ImportXml, *N5, *menu_Property;

private:
    // Handlers of the menu and its items.
    void pMenu_ProjectsPopup();
    void menu_NewClick();
    void menu_RenameClick();
    void menu_DelClick();
    void menu_PropertyClick();
    void menu_ReceiveDatasClick();
    void menu_ExportXmlClick();
    void menu_ImportXmlClick();
    void N5Click();

    bool myInputBox(const QString &caption, const QString &hint, const QString &defStr, QString &inputStr);
    bool myConfirmationBox(const QString &caption, const QString &hint);

    QTreeWidgetItem *selected() const;
    // The item a node stands for: its kind and names (group nodes: the
    // enclosing names only).
    treecmd::TItemPath pathOfGroup(QTreeWidgetItem *node, treecmd::TItemKind kind) const;
    treecmd::TItemPath pathOfItem(QTreeWidgetItem *node, treecmd::TItemKind kind) const;
    void selectItem(treecmd::TItemKind kind, const treecmd::TItemPath &path);
    void selectGroup(treecmd::TItemKind kind, const treecmd::TItemPath &path);
    void call(const std::function<void()> &f) const {
        if (f) f();
    }
    TDateTime now() const;
    QString desktopFolder() const;

    QTreeWidget *fTree;
    QTimer *fSchedulerTimer;
    QTimer *fStatusTimer;
    QWidget *fDialogParent;
    TTreeMenuHooks fHooks;
};
