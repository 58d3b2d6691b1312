// A scripted SMTP server (plain, no TLS) that records the session and can
// refuse, stall or drop the line at a chosen command. It may announce
// STARTTLS, only to answer it with a refusal.
#pragma once

#include "support/scripted_server.h"

struct ScriptedSmtpOptions {
    QByteArray user = "user";
    QByteArray pass = "pass";
    QByteArray refuseOn;  // command word (e.g. "RCPT") answered with 550
    QByteArray stallOn;   // command word never answered
    // Announced in the EHLO answer when set, and the answer to STARTTLS
    // (e.g. "454 4.7.0 TLS not available"); unset, STARTTLS is unknown.
    QByteArray startTlsReply;
    QByteArray dropOn;  // command word answered by closing the connection
};

class ScriptedSmtpServer : public ScriptedServer {
public:
    explicit ScriptedSmtpServer(ScriptedSmtpOptions options);
    ~ScriptedSmtpServer() override;
    // The DATA of the last accepted mail (dot-unstuffed, CR LF lines).
    QByteArray LastData() const;

protected:
    void Serve() override;

private:
    ScriptedSmtpOptions fOpt;
    mutable std::mutex fDataMutex;
    QByteArray fData;
};
