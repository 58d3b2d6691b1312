/*
 * Starts Xvfb with -displayfd, so the server picks a free display itself and reports its number
 * through a pipe; the constructor blocks until that number arrives, and the destructor terminates
 * the process, killing it after 5 s.
 */
#include "support/private_xserver.h"

#include <unistd.h>

TPrivateXServer::TPrivateXServer(const QString &screen, bool glx) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    QStringList args{
        QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"), QStringLiteral("0"), screen,
        QStringLiteral("-nolisten"),  QStringLiteral("tcp")};
    if (!glx) args << QStringLiteral("-extension") << QStringLiteral("GLX");
    fProc.setStandardOutputFile(QProcess::nullDevice());
    fProc.setStandardErrorFile(QProcess::nullDevice());
    // The write end is inherited by the server only; it writes the display
    // number there once it accepts connections.
    fProc.setChildProcessModifier([fds] { ::close(fds[0]); });
    fProc.start(QStringLiteral("Xvfb"), args);
    ::close(fds[1]);
    if (fProc.waitForStarted(5000)) {
        // The parent's copy of the write end is already closed, so read sees EOF if the server
        // exits without writing a number; display then stays empty.
        QByteArray number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        if (!number.isEmpty()) display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ::close(fds[0]);
}

TPrivateXServer::~TPrivateXServer() {
    fProc.terminate();
    if (!fProc.waitForFinished(5000)) fProc.kill();
}
