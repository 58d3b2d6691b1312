#include "ui/pages/map/glshare.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Qt's global share context, set as the browser engine sets it.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
QT_END_NAMESPACE

void DeferBrowserGlContext() {
    if (QCoreApplication::instance() || qt_gl_global_share_context()) return;
    // Kept until the process ends, as the engine keeps its own.
    qt_gl_set_global_share_context(new QOpenGLContext);
    // Contexts share with it, as the engine wants; the attribute must be set
    // before the application object exists. With a share context in place,
    // the application object makes none of its own.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void EnsureBrowserGlContext() {
    QOpenGLContext *share = qt_gl_global_share_context();
    if (!share || share->isValid()) return;
    share->setFormat(QSurfaceFormat::defaultFormat());
    share->setScreen(QGuiApplication::primaryScreen());
    // As the engine does: a context that cannot be created (no OpenGL on
    // the display) stays the share context, and the engine draws without.
    share->create();
}
