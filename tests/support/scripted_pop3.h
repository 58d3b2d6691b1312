// A scripted POP3 server (plain) for fault tests: refusals, a dropped line,
// a stalled reply, a trickle, an endless line, silence. Messages are
// numbered from 1 (oldest); each has a unique id (UIDL) unless told not to.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <atomic>
#include <mutex>

#include "support/scripted_server.h"

struct ScriptedPop3Options {
    QList<QByteArray> messages;  // raw messages, CR LF lines
    QByteArray user = "user";
    QByteArray pass = "pass";
    QByteArray greeting = "+OK scripted POP3 ready";
    bool errOnStat = false;
    QSet<int> errOnTop;  // message numbers answered "-ERR"
    QSet<int> errOnRetr;
    // A command line (e.g. "RETR 3" or "TOP 2 0") at which the server closes
    // the connection instead of answering; or at which it never answers.
    QByteArray dropOn;
    QSet<QByteArray> dropOnLines;  // more lines at which it closes (same rules)
    bool dropOnce = false;         // each of them only the first time it comes
    // RETR of a message holding one of these texts: its answer is cut off
    // in the middle, every time, whatever number the message has then.
    QList<QByteArray> cutMailsHolding;
    // Logins it accepts, over all connections (0: every one); later ones
    // are refused at PASS, as a mailbox another client holds now.
    int loginsAccepted = 0;
    QByteArray stallOn;
    // Drop in the middle of a multi-line reply instead of before it.
    bool dropMidReply = false;
    // Unique ids by message number (default "uid-" + the message's first
    // 40 bytes' hash); noUidl: the server refuses UIDL.
    QList<QByteArray> uids;
    bool noUidl = false;
    // Announces PIPELINING in its CAPA answer; noCapa: refuses CAPA.
    bool pipelining = false;
    bool noCapa = false;
    // RETR n of this message trickles its answer, one byte every trickleMs,
    // without end.
    int trickleOn = 0;
    int trickleMs = 100;
    // RETR n of this message is answered with one line of this many bytes.
    int longLineOn = 0;
    qint64 longLineBytes = 0;
    // Waits this long before answering each command (lets a pipelining
    // client's further commands arrive meanwhile).
    int answerDelayMs = 0;
    // Accepts connections and never says a word (a stalled TLS handshake).
    bool silent = false;
    // Answers RETR n with its neighbour's message (1 with 2, 3 with 4, ...),
    // as a pipelining server or proxy whose answers come out of step.
    bool swapRetrPairs = false;
    // Sizes LIST gives instead of the true ones, by message number.
    QHash<int, qint64> listSizes;
    // Knows no TOP: answers it "-ERR"; with topInCapa it still names TOP in
    // its CAPA answer (as a server that names what it does not do).
    bool noTop = false;
    bool topInCapa = false;
    // Adds its own CR to every line of a mail it sends (TOP and RETR), so
    // that lines ending in CR LF go out ending in CR CR LF.
    bool doubleCr = false;
    // Lines it puts in front of every mail it sends (TOP and RETR), each
    // ending in CR LF even with doubleCr, as a delivery agent that adds its
    // own lines (a Return-Path) with its own line ends.
    QList<QByteArray> frontLines;
};

class ScriptedPop3Server : public ScriptedServer {
public:
    explicit ScriptedPop3Server(ScriptedPop3Options options);
    ~ScriptedPop3Server() override;
    // The mailbox from the next connection on (messages and their ids).
    void SetMessages(const QList<QByteArray> &messages, const QList<QByteArray> &uids = {});
    // All of its script from the next connection on.
    void SetOptions(const ScriptedPop3Options &options);
    // Some command arrived while an earlier one was still unanswered.
    bool SawPipelining() const { return fSawPipelining.load(); }

protected:
    void Serve() override;

private:
    bool SendMultiLine(const QByteArray &content, bool dropHalfway);
    QByteArray Uid(int n) const;
    ScriptedPop3Options fOpt;
    mutable std::mutex fOptMutex;
    std::atomic<bool> fSawPipelining{false};
    QSet<QByteArray> fDropped;  // lines at which it closed already
    int fLogins = 0;
};
