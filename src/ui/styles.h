// Visual styles offered as skins: 39 names, each drawn by Qt's Fusion style
// with a palette of ours; and the user-interface font.
#pragma once

#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

// The 39 skin names, in the order the settings dialog lists them.
const QStringList &SkinNames();

// The palette of a skin name; false when the name is not a skin.
bool SkinPalette(const QString &name, QPalette *palette);

// Applies a skin to the whole application. An unknown name leaves the style
// as it is and puts "Style '<name>' not found" into *error.
bool ApplySkin(const QString &name, QString *error = nullptr);

// The name of the skin applied last (empty before any).
QString CurrentSkin();

// The CJK user-interface font at a pixel size.
QFont UiFont(int pixelSize);
// The font scaled by factor, in the unit it is set in (points or pixels): a
// font set in pixels has no point size to scale.
QFont ScaledFont(QFont font, double factor);
