// Placeholder until the run log lands.
#include "acquisition/runlog.h"

#include <cstdio>

void WriteRunLog(const QString &text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }
