// Test helper: a fresh DATA.mdb made from data/schema.sql.
#pragma once

#include <QString>

// The project's schema file (from VARN_SOURCE_DIR, else beside this source).
QString TestSchemaPath();
// Makes dir/DATA.mdb from the schema, replacing a file of that name, and
// returns its path. Throws std::runtime_error when it cannot.
QString MakeTestDatabase(const QString &dir);
