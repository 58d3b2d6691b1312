#include "acquisition/mailstart.h"

#include "acquisition/mailrun.h"
#include "services/language.h"
#include "services/runlog.h"

bool StartMailRunOrLog(const QString &emailServerName) {
    if (StartMailRun(emailServerName)) return true;
    // Refused either because the server's run still goes or because the runs
    // are being stopped (closing); only the first is news to the operator.
    if (MailRunActive(emailServerName))
        WriteRunLog(GetLanguageMessage(302) + QLatin1Char('[') + emailServerName + QLatin1Char(']') +
                    GetLanguageMessage(322));
    return false;
}
