/*
 * Registers the six Ctrl hotkeys in one of two ways. When the constructor could open an X11
 * connection, they are passive grabs on the root window. Otherwise they are application-wide
 * QShortcuts on the given window. RegisterAll drives registerKey and unregisterKey per key and
 * records success in fRegistered, and UnregisterAll and the destructor release only keys marked
 * there. On X11 a socket notifier calls readX11Events, which turns matching presses into
 * activated(k), and ForegroundWindow and ActivateWindow use the same connection; without it they
 * return 0 or do nothing.
 */
#include "ui/hotkeys.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QSocketNotifier>
#include <QWidget>

#ifdef VARN_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace {
#ifdef VARN_HAVE_X11
// Indexed by key number, in the same order as kQtKeys.
const KeySym kKeySyms[TGlobalHotkeys::kKeyCount] = {XK_grave, XK_1, XK_2, XK_3, XK_4, XK_5};
// Lock states that must not keep the grab from matching: none, Caps Lock,
// Num Lock, both.
const unsigned kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Shared by every instance: registerKey clears it before its grabs and reads it after the XSync
// that delivers their errors, since an Xlib error handler takes no user data.
bool g_grabFailed = false;
// Installed only around the grabs. BadAccess means another client already holds that combination.
// Other error codes are swallowed here rather than reaching the default handler, which would end
// the process.
int onGrabError(Display *, XErrorEvent *e) {
    if (e->error_code == BadAccess) g_grabFailed = true;
    return 0;
}
#endif
const int kQtKeys[TGlobalHotkeys::kKeyCount] = {Qt::Key_QuoteLeft, Qt::Key_1, Qt::Key_2,
                                                Qt::Key_3,         Qt::Key_4, Qt::Key_5};
}  // namespace

struct TGlobalHotkeys::X11 {
#ifdef VARN_HAVE_X11
    Display *dpy = nullptr;
    Window root = 0;
    KeyCode codes[kKeyCount] = {};
#endif
};

// Key 0 gives " Ctrl+`" and key 3 gives " Ctrl+3"; the leading space joins the suffix to the
// message it follows.
QString TGlobalHotkeys::KeySuffix(int k) {
    return k == 0 ? QStringLiteral(" Ctrl+`") : QStringLiteral(" Ctrl+%1").arg(k);
}

TGlobalHotkeys::TGlobalHotkeys(QWidget *window, QObject *parent) : QObject(parent), fWindow(window) {
#ifdef VARN_HAVE_X11
    // Only the xcb platform has an X display to grab on; on any other platform fX11 stays null and
    // registration uses shortcuts.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        Display *dpy = XOpenDisplay(nullptr);
        if (dpy) {
            fX11 = std::make_unique<X11>();
            fX11->dpy = dpy;
            fX11->root = DefaultRootWindow(dpy);
            // A keysym missing from the keyboard map yields keycode 0, which registerKey then
            // refuses.
            for (int k = 0; k < kKeyCount; ++k) fX11->codes[k] = XKeysymToKeycode(dpy, kKeySyms[k]);
            // Qt's event loop does not read this private connection, so the notifier wakes
            // readX11Events whenever its socket has data.
            fNotifier = new QSocketNotifier(ConnectionNumber(dpy), QSocketNotifier::Read, this);
            connect(fNotifier, &QSocketNotifier::activated, this, &TGlobalHotkeys::readX11Events);
        }
    }
#endif
}

TGlobalHotkeys::~TGlobalHotkeys() {
    // Ungrabs while the display is still open, since unregisterKey uses fX11->dpy.
    UnregisterAll();
#ifdef VARN_HAVE_X11
    if (fX11) {
        delete fNotifier;
        fNotifier = nullptr;
        XCloseDisplay(fX11->dpy);
    }
#endif
}

bool TGlobalHotkeys::Global() const { return fX11 != nullptr; }

bool TGlobalHotkeys::Registered(int k) const { return k >= 0 && k < kKeyCount && fRegistered[k]; }

bool TGlobalHotkeys::registerKey(int k) {
#ifdef VARN_HAVE_X11
    if (fX11) {
        Display *dpy = fX11->dpy;
        if (fX11->codes[k] == 0) return false;
        // Flushes earlier requests so that their errors are not taken for grab failures.
        XSync(dpy, False);
        g_grabFailed = false;
        auto old = XSetErrorHandler(onGrabError);
        // One grab per lock combination, because the server compares modifier state exactly;
        // without them Ctrl+1 would not match with Caps Lock or Num Lock on.
        for (unsigned lock : kLockMasks)
            XGrabKey(dpy, fX11->codes[k], ControlMask | lock, fX11->root, False, GrabModeAsync, GrabModeAsync);
        // Waits for the server so that any BadAccess has reached onGrabError before the flag is
        // read.
        XSync(dpy, False);
        XSetErrorHandler(old);
        if (g_grabFailed) {
            // Release the variants that did succeed.
            for (unsigned lock : kLockMasks) XUngrabKey(dpy, fX11->codes[k], ControlMask | lock, fX11->root);
            XSync(dpy, False);
            return false;
        }
        return true;
    }
#endif
    auto *sc = new QShortcut(QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(kQtKeys[k]))), fWindow);
    // With this context the shortcut fires while any window of this application is active, not
    // only fWindow.
    sc->setContext(Qt::ApplicationShortcut);
    connect(sc, &QShortcut::activated, this, [this, k] { emit activated(k); });
    fShortcuts.push_back(sc);
    return true;
}

void TGlobalHotkeys::unregisterKey(int k) {
#ifdef VARN_HAVE_X11
    if (fX11) {
        if (fX11->codes[k] != 0)
            for (unsigned lock : kLockMasks) XUngrabKey(fX11->dpy, fX11->codes[k], ControlMask | lock, fX11->root);
        XSync(fX11->dpy, False);
        return;
    }
#endif
    const QKeySequence seq(QKeyCombination(Qt::ControlModifier, Qt::Key(kQtKeys[k])));
    for (auto it = fShortcuts.begin(); it != fShortcuts.end();) {
        if ((*it)->key() == seq) {
            delete *it;
            it = fShortcuts.erase(it);
        } else {
            ++it;
        }
    }
}

QStringList TGlobalHotkeys::RegisterAll() {
    QStringList refused;
    for (int k = 0; k < kKeyCount; ++k) {
        try {
            // Keys already held are skipped, so a later call only retries keys that were refused.
            if (fRegistered[k]) continue;
            bool ok = registerKey(k);
            if (!ok) {
                // One retry after letting go of whatever this program held.
                unregisterKey(k);
                ok = registerKey(k);
            }
            // A key refused twice stays unregistered and its suffix is reported; an exception for
            // one key leaves its flag unchanged and the loop goes on.
            fRegistered[k] = ok;
            if (!ok) refused << KeySuffix(k);
        } catch (...) {
        }
    }
    return refused;
}

void TGlobalHotkeys::UnregisterAll() {
    for (int k = 0; k < kKeyCount; ++k) {
        if (!fRegistered[k]) continue;
        unregisterKey(k);
        fRegistered[k] = false;
    }
}

void TGlobalHotkeys::readX11Events() {
#ifdef VARN_HAVE_X11
    if (!fX11) return;
    Display *dpy = fX11->dpy;
    // Drains every queued event, because one readable notification may cover several events.
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != KeyPress) continue;
        // Lock bits are masked out, so Caps and Num Lock do not matter, but Shift, Alt or Super
        // held with Ctrl reject the press.
        const unsigned mods = ev.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        if (mods != ControlMask) continue;
        for (int k = 0; k < kKeyCount; ++k) {
            if (fRegistered[k] && ev.xkey.keycode == fX11->codes[k]) {
                emit activated(k);
                break;
            }
        }
    }
#endif
}

quint64 TGlobalHotkeys::ForegroundWindow() const {
#ifdef VARN_HAVE_X11
    if (fX11) {
        Display *dpy = fX11->dpy;
        const Atom prop = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        quint64 id = 0;
        if (XGetWindowProperty(dpy, fX11->root, prop, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
                Success &&
            data) {
            // Xlib returns format-32 data as an array of long, hence the unsigned long read.
            if (n == 1 && format == 32) id = *reinterpret_cast<unsigned long *>(data);
            XFree(data);
        }
        // Without the EWMH property the input-focus window stands in; PointerRoot and None name no
        // single window and leave 0.
        if (id == 0) {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(dpy, &focus, &revert);
            if (focus != PointerRoot && focus != None) id = focus;
        }
        return id;
    }
#endif
    return 0;
}

void TGlobalHotkeys::ActivateWindow(quint64 id) const {
#ifdef VARN_HAVE_X11
    if (fX11 && id != 0) {
        Display *dpy = fX11->dpy;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = static_cast<Window>(id);
        ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // from a pager-like source: honoured at once
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, fX11->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XRaiseWindow(dpy, static_cast<Window>(id));
        // Without a window manager nobody answers the request: the focus
        // goes to the window directly (a viewable one only, else X refuses).
        XWindowAttributes attr{};
        if (XGetWindowAttributes(dpy, static_cast<Window>(id), &attr) && attr.map_state == IsViewable)
            XSetInputFocus(dpy, static_cast<Window>(id), RevertToParent, CurrentTime);
        XFlush(dpy);
    }
#endif
}

quint64 ForegroundWindowNow() {
#ifdef VARN_HAVE_X11
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return 0;
    // A temporary instance opens and closes a display connection of its own just for this query;
    // it registers no keys.
    TGlobalHotkeys probe(nullptr);
    return probe.ForegroundWindow();
#else
    return 0;
#endif
}
