// TForm_Welcome: the splash window shown while the program starts. Creating
// it reads the configuration, applies the skin and sets the first poll
// times of the servers.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "ui/msgbox.h"

class QLabel;
class QTimer;
class TActivityIndicator;

class TForm_Welcome : public QWidget {
    Q_OBJECT
public:
    explicit TForm_Welcome(QWidget *parent = nullptr);

    void Timer1Timer();
    // What the start has to tell (a configuration that could not be read,
    // an unknown skin, what the lower layers report meanwhile) waits with
    // the splash, which would take a box of its own down with it: the main
    // window takes the notes once it is up and shows them over itself. The
    // run log has each line at once.
    void HoldNote(const QString &text, TMsgKind kind = TMsgKind::Warning);
    QList<TStartupNote> TakeNotes();
    // The program's folder when not the program file's (tests).
    static inline QString appDirOverride;

    QLabel *Image1, *Image2, *Label1;
    TActivityIndicator *ActivityIndicator1;
    QTimer *Timer1;

private:
    void FormCreate();
    bool guarded(const std::function<void()> &fn);

    QList<TStartupNote> fNotes;
};

extern QPointer<TForm_Welcome> Form_Welcome;
