// Where the benchmarks find the source tree: VARN_SOURCE_DIR, else two
// levels above the program (build/bench/). Not the compiler's file names,
// which a compiler cache may have made relative.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

inline QString BenchSourceDir() {
    const QString env = qEnvironmentVariable("VARN_SOURCE_DIR");
    if (!env.isEmpty()) return env;
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../..")).absolutePath();
}

inline QString BenchSchemaPath() { return BenchSourceDir() + QStringLiteral("/data/schema.sql"); }
