// Placeholder until the text store lands.
#include "services/language.h"

QString GetLanguageMessage(int n) { return QStringLiteral("MSG%1").arg(n, 3, 10, QLatin1Char('0')); }
QString GetLanguageKeyword(const QString &) { return {}; }
