// The connection pool's parameters from the DATABASE settings.
#pragma once

#include <QString>

#include "config/records.h"
#include "services/connpool.h"

// The pool parameters from the DATABASE settings for the database file dbPath.
RConnParameter ConnParameterFromDataBase(const TDataBase &db, const QString &dbPath);
