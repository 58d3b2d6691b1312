// Starting a mail run on request (scheduler, tree menu, hotkeys, overview),
// with the refusal of a second run for a server whose run is still going
// written to the run log.
#pragma once

#include <QString>

// Starts a run of that mail server on a thread of its own. When a run of
// the server is still going, no second one starts and the run log says so.
// Returns whether a run was started.
bool StartMailRunOrLog(const QString &emailServerName);
