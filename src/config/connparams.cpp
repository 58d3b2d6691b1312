/*
 * Copies the pool limits, timeouts and refresh interval from the DATABASE settings into pool
 * parameters, adding the database file path.
 */
#include "config/connparams.h"

RConnParameter ConnParameterFromDataBase(const TDataBase &db, const QString &dbPath) {
    RConnParameter p;
    p.ConnMin = db.poor_ConnMin;
    p.ConnMax = db.poor_ConnMax;
    p.TimeOut = db.poor_FreeTimeOut;
    p.TimeOut2 = db.poor_UsedTimeOut;
    p.RefreshTime = db.poor_RefreshInte;
    p.dbSource = dbPath;
    return p;
}
