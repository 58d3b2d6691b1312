#include "ui/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace {
std::function<void(QWidget *, const QString &, TMsgKind)> g_handler;
}

void ShowMessageBox(QWidget *parent, const QString &text, TMsgKind kind) {
    if (g_handler) {
        auto h = g_handler;
        h(parent, text, kind);
        return;
    }
    const QString title = parent && !parent->window()->windowTitle().isEmpty() ? parent->window()->windowTitle()
                                                                              : QApplication::applicationName();
    switch (kind) {
    case TMsgKind::Information: QMessageBox::information(parent, title, text); break;
    case TMsgKind::Warning: QMessageBox::warning(parent, title, text); break;
    case TMsgKind::Error: QMessageBox::critical(parent, title, text); break;
    }
}

void ShowMessageBoxNonModal(QWidget *parent, const QString &text, TMsgKind kind) {
    if (g_handler) {
        auto h = g_handler;
        h(parent, text, kind);
        return;
    }
    const QMessageBox::Icon icon = kind == TMsgKind::Information ? QMessageBox::Information
                                   : kind == TMsgKind::Warning   ? QMessageBox::Warning
                                                                 : QMessageBox::Critical;
    auto *box = new QMessageBox(icon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void SetMessageBoxHandler(std::function<void(QWidget *, const QString &, TMsgKind)> handler) {
    g_handler = std::move(handler);
}
