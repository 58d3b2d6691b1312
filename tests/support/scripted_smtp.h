// A scripted SMTP server (plain, no STARTTLS) that records the session and
// can refuse or stall at a chosen command.
#pragma once

#include "support/scripted_server.h"

struct ScriptedSmtpOptions {
    QByteArray user = "user";
    QByteArray pass = "pass";
    QByteArray refuseOn;  // command word (e.g. "RCPT") answered with 550
    QByteArray stallOn;   // command word never answered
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
