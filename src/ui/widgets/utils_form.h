// Common routines that need widgets: window focus, contrast colours,
// combo-box drop-down widths and the memory of a window found by caption.
#pragma once

#include <QColor>
#include <QString>
#include <QtGlobal>

class QComboBox;
class QWidget;

// Brings the widget's window to the front and gives it the keyboard focus.
// False when there is no widget.
bool ForceFocusWindow(QWidget *window);

// Both outputs get the colour's complement (255 minus each of red, green
// and blue; fully opaque).
void GetContrastColors(const QColor &color, QColor &first, QColor &second);

// Widens the combo box's drop-down list so its longest item fits (about
// half the font height per character plus room), capped at 600 pixels and
// at the screen's right edge; never narrower than the combo box.
void FitComboDropDownWidth(QComboBox *combo);

// Finds a top-level window of the program by its caption; false when there
// is none, otherwise true with the program's resident memory in bytes.
bool GetProcessMemoryByCaption(const QString &caption, qint64 &bytes);
