// A two-state switch with a caption per state (the search page's order
// switch). The captions are state captions, not the control's own caption, so
// the text store's walk leaves them to the keyword loader.
#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;

class TOrderSwitch : public QWidget {
    Q_OBJECT
public:
    explicit TOrderSwitch(QWidget *parent = nullptr);
    bool isChecked() const;
    void setChecked(bool on);
    // Captions shown when on and when off.
    void setStateCaptions(const QString &on, const QString &off);
    // The caption shown now.
    QString text() const;

signals:
    void toggled(bool on);

private:
    QCheckBox *fBox;
    QString fOn, fOff;
};
