// A scripted POP3 server (plain) for fault tests: refusals, a dropped line,
// a stalled reply. Messages are numbered from 1 (oldest).
#pragma once

#include <QList>
#include <QSet>

#include "support/scripted_server.h"

struct ScriptedPop3Options {
    QList<QByteArray> messages;  // raw messages, CR LF lines
    QByteArray user = "user";
    QByteArray pass = "pass";
    QByteArray greeting = "+OK scripted POP3 ready";
    bool errOnStat = false;
    QSet<int> errOnTop;   // message numbers answered "-ERR"
    QSet<int> errOnRetr;
    // A command line (e.g. "RETR 3" or "TOP 2 0") at which the server closes
    // the connection instead of answering; or at which it never answers.
    QByteArray dropOn;
    QByteArray stallOn;
    // Drop in the middle of a multi-line reply instead of before it.
    bool dropMidReply = false;
};

class ScriptedPop3Server : public ScriptedServer {
public:
    explicit ScriptedPop3Server(ScriptedPop3Options options);
    ~ScriptedPop3Server() override;

protected:
    void Serve() override;

private:
    bool SendMultiLine(const QByteArray &content, bool dropHalfway);
    ScriptedPop3Options fOpt;
};
