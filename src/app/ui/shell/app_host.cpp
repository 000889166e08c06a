/*
 * Holds one root widget edge to edge; setting another deletes the old one first, then emits
 * rootShown.
 */
#include "ui/shell/app_host.h"

#include <QVBoxLayout>

namespace vok {

AppHost::AppHost(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void AppHost::setRoot(QWidget* root) {
    delete m_root;
    m_root = root;
    layout()->addWidget(root);
    emit rootShown();
}

} // namespace vok
