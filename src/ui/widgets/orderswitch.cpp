/*
 * Wraps one check box whose caption follows its state: a toggle swaps in the on or off caption and
 * then re-emits toggled. setStateCaptions shows the matching caption at once.
 */
#include "ui/widgets/orderswitch.h"

#include <QCheckBox>
#include <QHBoxLayout>

TOrderSwitch::TOrderSwitch(QWidget *parent) : QWidget(parent) {
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    fBox = new QCheckBox(this);  // unnamed: a part of the switch, not a control of its own
    lay->addWidget(fBox);
    connect(fBox, &QCheckBox::toggled, this, [this](bool on) {
        fBox->setText(on ? fOn : fOff);
        emit toggled(on);
    });
}

bool TOrderSwitch::isChecked() const { return fBox->isChecked(); }

void TOrderSwitch::setChecked(bool on) { fBox->setChecked(on); }

void TOrderSwitch::setStateCaptions(const QString &on, const QString &off) {
    fOn = on;
    fOff = off;
    // Until this is called both captions are empty, so the box shows no text.
    fBox->setText(isChecked() ? fOn : fOff);
}

QString TOrderSwitch::text() const { return fBox->text(); }
