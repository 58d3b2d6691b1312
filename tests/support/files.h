// Test helpers: whole files in and out.
#pragma once

#include <QByteArray>
#include <QString>

// A file of the tests' data (tests/data) by its path below that folder:
// from VARN_TEST_DATA when the test runner passes it, else from the source
// tree (VARN_SOURCE_DIR).
QString TestDataPath(const QString &relative);
// The whole file; empty when it cannot be read.
QByteArray ReadFileBytes(const QString &path);
// Replaces the file with the bytes; false when it cannot be written.
bool WriteFileBytes(const QString &path, const QByteArray &bytes);
// Copies the built program into dir under a name unique to this run
// ("VARN_<role>_<process id>_<random>") and returns the copy's path, empty
// when it cannot. A started VARN ends older instances of itself by name:
// under such a name a copy neither ends nor is ended by any other VARN, not
// even by one of another test suite on the same machine.
QString CopyProgramUniquely(const QString &dir, const QString &role);
