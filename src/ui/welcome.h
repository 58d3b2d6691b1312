// TForm_Welcome: the splash window shown while the program starts. Creating
// it reads the configuration, applies the skin and sets the first poll
// times of the servers.
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;
class TActivityIndicator;

class TForm_Welcome : public QWidget {
    Q_OBJECT
public:
    explicit TForm_Welcome(QWidget *parent = nullptr);

    void Timer1Timer();
    // The program's folder when not the program file's (tests).
    static inline QString appDirOverride;

    QLabel *Image1, *Image2, *Label1;
    TActivityIndicator *ActivityIndicator1;
    QTimer *Timer1;

private:
    void FormCreate();
    bool guarded(const std::function<void()> &fn);
};

extern QPointer<TForm_Welcome> Form_Welcome;
