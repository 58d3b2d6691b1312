// Where the benchmarks find the source tree: VARN_SOURCE_DIR, else the
// folder the build was configured from. Not the compiler's file names, which
// a compiler cache may have made relative.
#pragma once

#include <QString>

inline QString BenchSourceDir() {
    const QString env = qEnvironmentVariable("VARN_SOURCE_DIR");
    if (!env.isEmpty()) return env;
    return QStringLiteral(VARN_BENCH_SOURCE_DIR);
}

inline QString BenchSchemaPath() { return BenchSourceDir() + QStringLiteral("/data/schema.sql"); }
