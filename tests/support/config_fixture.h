// Writing a configuration file for a test.
#pragma once

#include <QString>

#include "config/records.h"

// The text of the example configuration (data/config.xml of the source tree).
QString ExampleConfigText();

// Captions of the tree, the overview and the columns (TConfig::SetKeyword),
// in English, as the tests expect to see them.
TKeyword TestCaptions();

// Writes config.xml into `dir` (created if needed) and returns its full path.
// An empty `xmlText` writes a copy of the example configuration.
QString WriteTestConfig(const QString &dir, const QString &xmlText = {});
