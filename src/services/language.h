// The bilingual text store (Chinese "CN" and English) over language.xml.
#pragma once

#include <QString>

// Text of message number n in the current language ("MSG" + three digits
// when the store has no such message).
QString GetLanguageMessage(int n);
// Text of a keyword in the current language (empty when missing).
QString GetLanguageKeyword(const QString &key);
