// The contact mail through the account built into the program.
#include <stdexcept>

#include "buildinfo.h"
#include "services/smtpclient.h"
#include "services/utils.h"

namespace {
// Key of the scrambled account texts (user name, password, address).
const QString kFeedbackKey = QStringLiteral("VarnFbMail");

// Without a built-in host and address the send is refused at once.
constexpr bool kHaveAccount = sizeof(VARN_FEEDBACK_SMTP_HOST) > 1 && sizeof(VARN_FEEDBACK_SMTP_ADDR) > 1;

[[maybe_unused]] QString Unscrambled(const char *s) {
    const QString text = QString::fromLatin1(s);
    if (text.isEmpty()) return QString();
    try {
        return UnscrambleStr(text, kFeedbackKey);
    } catch (const std::exception &) {
        return QString();
    }
}
}  // namespace

bool SendFeedbackMail(const QString &subject, const QString &body) {
    if constexpr (!kHaveAccount) {
        return false;
    } else {
        try {
            mail::SmtpSettings s;
            s.host = QString::fromLatin1(VARN_FEEDBACK_SMTP_HOST);
            s.port = quint16(VARN_FEEDBACK_SMTP_PORT);
            s.implicitTls = (s.port == 465);
            s.requireTls = true;  // the account's password never goes out in clear
            s.user = Unscrambled(VARN_FEEDBACK_SMTP_USER);
            s.pass = Unscrambled(VARN_FEEDBACK_SMTP_PASS);
            s.from = s.to = Unscrambled(VARN_FEEDBACK_SMTP_ADDR);
            if (s.from.isEmpty()) return false;
            return mail::SmtpSendMail(s, subject, body, nullptr);
        } catch (...) {
            return false;
        }
    }
}
