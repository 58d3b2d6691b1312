// What the configuration tree's commands decide without any widget: which
// menu items a node offers, the kind of item a node stands for and its
// message numbers, name checks, the item operations by kind, and the export
// and import of the whole configuration file.
#pragma once

#include <QString>

#include "services/datetime.h"

class TConfig;

namespace treecmd {

// The six kinds of configuration item that the tree adds, renames and
// deletes.
enum class TItemKind { None, EMailServer, FtpServer, Project, Device, StatusChannel, SensorChannel };

// The kind whose items a group node holds (EMAIL_SERVERS, ...), or None.
TItemKind KindOfGroupTag(const QString &tag);
// The kind of an item node (EML_XXX, ...), or None.
TItemKind KindOfItemTag(const QString &tag);

// The base number b of a kind's messages; its eight messages are b+1 to
// b+8 (0 for None).
int MessageBase(TItemKind kind);
enum TItemMessage {
    kNewCaption = 1,
    kNewPrompt = 2,
    kNewDefault = 3,
    kNameTaken = 4,
    kRenameCaption = 5,
    kRenamePrompt = 6,
    kDeleteCaption = 7,
    kDeleteQuestion = 8,
};
// The text of message b + which of a kind.
QString ItemMessage(TItemKind kind, TItemMessage which);

// Which items of the tree's menu a node offers.
struct TMenuEnabling {
    bool expandAll = false;
    bool collapseAll = false;
    bool newItem = false;
    bool rename = false;
    bool del = false;
    bool receiveDatas = false;
    bool exportXml = false;
    bool importXml = false;
    bool check = true;  // the consistency check is always offered
    bool property = false;
    bool operator==(const TMenuEnabling &) const = default;
};
// By the selected node's tag (empty: no node selected) and whether it has
// children.
TMenuEnabling MenuEnabling(const QString &tag, bool hasChildren);

// An item addressed by names: the enclosing project and device (as far as
// the kind has them) and the item's own name.
struct TItemPath {
    QString prjName;
    QString devName;
    QString name;
};

// Whether an item of that kind and name exists (in the enclosing project or
// device for devices and channels). Names compare exactly.
bool NameTaken(TConfig &cfg, TItemKind kind, const TItemPath &path);
// The refusal of a taken name: message b+4, " [", the name, "]".
QString NameTakenText(TItemKind kind, const QString &name);

// The item operations of the configuration by kind; false when the kind is
// None or the operation failed.
bool AddItem(TConfig &cfg, TItemKind kind, const TItemPath &path);
bool RenameItem(TConfig &cfg, TItemKind kind, const TItemPath &path, const QString &newName);
bool DeleteItem(TConfig &cfg, TItemKind kind, const TItemPath &path);

// ---- Export and import of config.xml ----

// The proposed export name: "config_" + the time as YYYYMMDDHHMMSS (no
// extension; the save dialog adds ".xml").
QString ExportFileName(TDateTime now);
// Saves the configuration document as it was last read or saved to path
// (written beside it, then renamed; owner-only, as config.xml). False with
// the reason in *error.
bool ExportConfig(TConfig &cfg, const QString &path, QString *error = nullptr);

// Whether a file holds a configuration the program can use: the reader
// accepts it whole and every element has an attribute to show in the tree.
// False with the reason in *error.
bool CheckConfigFile(const QString &path, QString *error = nullptr);

struct TImportResult {
    bool ok = false;
    QString backupPath;  // the copy of the previous config.xml (also when a later step failed)
    QString error;       // why the import did not happen
};
// Replaces the configuration file of cfg (its FileName()) with the chosen
// file: the chosen file is read once and checked as CheckConfigFile does;
// the current file is copied to "config_" + stamp + ".xml" in the same
// folder (replacing a file of that name); the checked content then replaces
// the configuration file atomically and the configuration is read again.
// The backup and the new file are owner-only, as config.xml is.
// Every mail and FTP server's last poll becomes `now`, so the next automatic
// poll comes a full interval later. On any failure the configuration file
// and the records stay as they were and the reason is in error.
TImportResult ImportConfigFile(TConfig &cfg, const QString &chosenFile, TDateTime now);

}  // namespace treecmd
