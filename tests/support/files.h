// Test helpers: whole files in and out.
#pragma once

#include <QByteArray>
#include <QString>

// The whole file; empty when it cannot be read.
QByteArray ReadFileBytes(const QString &path);
// Replaces the file with the bytes; false when it cannot be written.
bool WriteFileBytes(const QString &path, const QByteArray &bytes);
