/*
 * Keeps the skins as a table of name, dark flag, window and accent colours, and derives a full Qt
 * palette from an entry when asked. ApplySkin puts the Fusion style and that palette on the
 * application and records the name for CurrentSkin; SkinNames and SkinPalette only read the table.
 * The font helpers stand apart from the skins.
 */
#include "ui/styles.h"

#include <QApplication>
#include <QColor>
#include <QStyleFactory>
#include <algorithm>

namespace {

struct SkinDef {
    const char *name;
    bool dark;
    QRgb window;  // window / button background
    QRgb accent;  // highlight
};

// Colours chosen to echo each name: light skins on pale backgrounds, dark
// ones on deep backgrounds, each with its own accent.
const SkinDef kSkins[] = {
    {"Amakrits", true, 0x2f3a46, 0xe0a030},
    {"Amethyst Kamri", false, 0xe9e3f0, 0x8a5cc2},
    {"Aqua Graphite", true, 0x33383d, 0x3fb8c8},
    {"Aqua Light Slate", false, 0xe3ecef, 0x2a9fb5},
    {"Auric", true, 0x2b2b2b, 0xd4a017},
    {"Carbon", true, 0x202020, 0x4a90d9},
    {"Charcoal Dark Slate", true, 0x2a2f33, 0x6c8ebf},
    {"Cobalt XEMedia", true, 0x1e2a3a, 0x2f7bd8},
    {"Cyan Dusk", true, 0x24323a, 0x33c1d6},
    {"Cyan Night", true, 0x1b252b, 0x27b3c9},
    {"Emerald Light Slate", false, 0xe4ede8, 0x2e9d63},
    {"Glossy", true, 0x303030, 0x5aa0e6},
    {"Glow", true, 0x262a30, 0x4fc3f7},
    {"Golden Graphite", true, 0x35332f, 0xd9a441},
    {"Iceberg Classico", false, 0xeef3f7, 0x5b8fc7},
    {"Lavender Classico", false, 0xeeeaf5, 0x8c79c4},
    {"Light", false, 0xf3f3f3, 0x3d7edb},
    {"Luna", false, 0xece9d8, 0x316ac5},
    {"Metropolis UI Black", true, 0x111111, 0x1ba1e2},
    {"Metropolis UI Blue", false, 0xe8eef6, 0x1e64c8},
    {"Metropolis UI Dark", true, 0x1f1f1f, 0x4c9be8},
    {"Metropolis UI Green", false, 0xe9f2ea, 0x339933},
    {"Obsidian", true, 0x1c1f22, 0x7c8c9c},
    {"Onyx Blue", true, 0x22262c, 0x3c7dd9},
    {"Ruby Graphite", true, 0x343032, 0xc8364a},
    {"Sapphire Kamri", false, 0xe2e8f2, 0x2852a8},
    {"Silver", false, 0xe6e6e6, 0x6f8fb0},
    {"Sky", false, 0xe6f0fa, 0x3399e6},
    {"Slate Classico", false, 0xe2e5e8, 0x5a7085},
    {"Smokey Quartz Kamri", false, 0xe8e4df, 0x8a7663},
    {"Tablet Light", false, 0xf7f7f7, 0x2b88d8},
    {"TabletDark", true, 0x262626, 0x2b88d8},
    {"Turquoise Gray", false, 0xe5eaea, 0x1aa39a},
    {"Windows10", false, 0xf0f0f0, 0x0078d7},
    {"Windows10 Blue", false, 0xe8f0fa, 0x0063b1},
    {"Windows10 Dark", true, 0x202020, 0x0078d7},
    {"Windows10 Green", false, 0xeaf4ea, 0x107c10},
    {"Windows10 Purple", false, 0xf1ecf6, 0x744da9},
    {"Windows10 SlateGray", false, 0xe6e9ec, 0x4c5b6b},
};

// Exact, case-sensitive comparison with the table's names; the first match wins.
const SkinDef *findSkin(const QString &name) {
    for (const auto &s : kSkins)
        if (name == QLatin1String(s.name)) return &s;
    return nullptr;
}

// Every role comes from the two stored colours. Dark skins get light text, a base darker than the
// window and buttons lighter than it; light skins get dark text on a white base with buttons in
// the window colour. darker(125) divides the colour's value by 1.25, so a window of value 200
// gives a base of value 160.
QPalette makePalette(const SkinDef &s) {
    const QColor window(s.window), accent(s.accent);
    const QColor text = s.dark ? QColor(0xe8, 0xe8, 0xe8) : QColor(0x1a, 0x1a, 0x1a);
    const QColor base = s.dark ? window.darker(125) : QColor(Qt::white);
    const QColor alt = s.dark ? window.lighter(115) : window.darker(104);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, alt);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, s.dark ? QColor(0x90, 0x90, 0x90) : QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, s.dark ? window.lighter(120) : window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return p;
}

// Set only by a successful ApplySkin.
QString g_current;

}  // namespace

const QStringList &SkinNames() {
    // Built once, on the first call, in table order.
    static const QStringList names = [] {
        QStringList l;
        for (const auto &s : kSkins) l << QString::fromLatin1(s.name);
        return l;
    }();
    return names;
}

// A null palette only tests whether the name is a skin.
bool SkinPalette(const QString &name, QPalette *palette) {
    const SkinDef *s = findSkin(name);
    if (!s) return false;
    if (palette) *palette = makePalette(*s);
    return true;
}

bool ApplySkin(const QString &name, QString *error) {
    // No name is the default style, silently.
    const SkinDef *s = findSkin(name.isEmpty() ? QStringLiteral("Windows10") : name);
    if (!s) {
        if (error) *error = QStringLiteral("Style '%1' not found").arg(name);
        return false;
    }
    // If Fusion cannot be created the current style stays, but the palette is still applied.
    if (auto *style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    QApplication::setPalette(makePalette(*s));
    // The name is stored as given, so after an empty name CurrentSkin returns empty although the
    // Windows10 palette is applied.
    g_current = name;
    return true;
}

QString CurrentSkin() { return g_current; }

QFont UiFont(int pixelSize) {
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(pixelSize);
    return f;
}

// A pixel size is rounded and kept at least 1: 16 px by 0.5 gives 8, and 1 px by 0.3 gives 1
// instead of 0. A font with neither size set comes back unchanged.
QFont ScaledFont(QFont font, double factor) {
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}
