/*
 * The signal handler writes each signal number as one byte into one end of a socket pair; a
 * notifier on the other end wakes the event loop, and readSignal passes each byte to the quit
 * routine.
 */
#include "ui/signals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_fds[2] = {-1, -1};

// Only write is called and errno is put back, so the interrupted code sees its own errno; nothing
// else runs inside the handler.
extern "C" void onTermSignal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    if (g_fds[0] >= 0) {
        ssize_t r = ::write(g_fds[0], &b, 1);
        (void)r;
    }
    errno = saved;
}

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
}  // namespace

TSignalQuit::TSignalQuit(std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent), fOnSignal(std::move(onSignal)) {
    // A second instance installs nothing and reports Installed() false.
    if (g_fds[0] >= 0) return;  // one instance per process
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
        g_fds[0] = g_fds[1] = -1;
        return;
    }
    fNotifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(fNotifier, &QSocketNotifier::activated, this, &TSignalQuit::readSignal);
    struct sigaction sa {};
    sa.sa_handler = onTermSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &sa, nullptr);
}

// Only the instance that installed the handlers restores the defaults and closes the pair; the
// others return at once.
TSignalQuit::~TSignalQuit() {
    if (!fNotifier) return;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) ::sigaction(s, &sa, nullptr);
    delete fNotifier;
    fNotifier = nullptr;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void TSignalQuit::readSignal() {
    unsigned char b = 0;
    // The socket is non-blocking, so the loop drains every pending byte and ends when read fails;
    // an exception from the quit routine goes no further.
    while (::read(g_fds[1], &b, 1) == 1) {
        if (fOnSignal) {
            try {
                fOnSignal(b);
            } catch (...) {
            }
        }
    }
}
