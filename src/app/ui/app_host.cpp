/*
 * Fills itself with one root widget and calls appMain from the event loop, after the constructor
 * has returned.
 */
#include "ui/app_host.h"

#include <QTimer>
#include <QVBoxLayout>

#include "app.h"

namespace vok {

AppHost::AppHost(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QTimer::singleShot(0, this, [this] { appMain(this); });
}

void AppHost::setRoot(QWidget* root) {
    // Null the first time, which delete ignores.
    delete m_root;
    m_root = root;
    layout()->addWidget(root);
    emit rootShown();
}

} // namespace vok
