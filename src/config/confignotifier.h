// Says what an edit of the configuration changed, so that the code that edits
// it (a property dialog) need not know who shows it: the main window listens
// and redraws the tree, selects the saved item, re-captions its pages.
#pragma once

#include <QObject>
#include <QString>

class TConfigNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // One item's settings were saved to config.xml. tag is the item's kind as
    // the file names it (EML_XXX, FTP_XXX, PRJ_XXX, DEV_XXX, STA_XXX, SEN_XXX;
    // VARN, COMPANY and DATABASE for the single ones), name its name (empty
    // for the single ones).
    void itemSaved(const QString &tag, const QString &name);
    // The operator switched the program's language (already saved).
    void languageChanged();
    // The operator switched the skin (already saved and applied).
    void skinChanged();
};

// The one notifier of the process (main thread).
TConfigNotifier &ConfigNotifier();
