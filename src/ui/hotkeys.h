// Global hotkeys Ctrl+` and Ctrl+1 .. Ctrl+5. On an X11 display they are
// passive key grabs on the root window through a connection of our own, so
// they work whichever window has the focus; on other platforms (offscreen,
// Wayland) they are application shortcuts of the main window.
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>
#include <vector>

class QWidget;
class QShortcut;
class QSocketNotifier;

// The window in the foreground of the X11 display now (0 when unknown or
// not on X11).
quint64 ForegroundWindowNow();

class TGlobalHotkeys : public QObject {
    Q_OBJECT
public:
    // Key numbers passed to activated(): 0 for Ctrl+`, 1..5 for Ctrl+1..5.
    static constexpr int kKeyCount = 6;
    // The suffix that follows message 2 when key k cannot be registered.
    static QString KeySuffix(int k);

    explicit TGlobalHotkeys(QWidget *window, QObject *parent = nullptr);
    ~TGlobalHotkeys() override;

    // Registers the six keys, each on its own and with one retry; returns the
    // suffixes of the keys that stayed refused, in key order.
    QStringList RegisterAll();
    void UnregisterAll();
    bool Registered(int k) const;
    // True when the keys are grabs on an X11 display.
    bool Global() const;

    // The window in the foreground on the X11 display (0 when unknown), and
    // bringing such a window to the front again.
    quint64 ForegroundWindow() const;
    void ActivateWindow(quint64 id) const;

signals:
    void activated(int key);

private:
    bool registerKey(int k);
    void unregisterKey(int k);
    void readX11Events();

    QWidget *fWindow;
    struct X11;
    std::unique_ptr<X11> fX11;
    QSocketNotifier *fNotifier = nullptr;
    std::vector<QShortcut *> fShortcuts;
    bool fRegistered[kKeyCount] = {};
};
