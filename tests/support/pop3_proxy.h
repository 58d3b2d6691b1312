// A POP3 proxy on 127.0.0.1 in front of a real server (the private
// Dovecot): it passes the conversation through, one command at a time, and
// can make the server look like one that knows no TOP or no UIDL (refused,
// and left out of its CAPA answer), or cut the transfer of chosen messages
// in the middle, every time they are asked.
#pragma once

#include <QSet>
#include <QString>

#include "support/scripted_server.h"

struct Pop3ProxyOptions {
    QString upstreamHost = "127.0.0.1";
    quint16 upstreamPort = 0;  // plain POP3
    bool noTop = false;
    bool noUidl = false;
    // RETR (and, without TOP, the whole mails asked in its place) of these
    // message numbers: half the answer is passed on, then the line is cut.
    QSet<int> cutRetr;
};

class Pop3Proxy : public ScriptedServer {
public:
    explicit Pop3Proxy(Pop3ProxyOptions options);
    ~Pop3Proxy() override;

protected:
    void Serve() override;

private:
    Pop3ProxyOptions fOpt;
};
