// A private X server (Xvfb) on a display number it picks itself, for tests
// and benchmarks that need a real X display of their own; ended with the
// object.
#pragma once

#include <QProcess>
#include <QString>

class TPrivateXServer {
public:
    // screen: Xvfb's screen ("1920x1080x24"); glx: with its GLX (OpenGL)
    // extension.
    explicit TPrivateXServer(const QString &screen = QStringLiteral("1920x1080x24"), bool glx = true);
    ~TPrivateXServer();
    TPrivateXServer(const TPrivateXServer &) = delete;
    TPrivateXServer &operator=(const TPrivateXServer &) = delete;

    // ":N" once it accepts connections; empty when it did not start.
    QString display;

private:
    QProcess fProc;
};
