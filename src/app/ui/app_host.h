#pragma once

#include <QWidget>

namespace vok {

// The content view of the main window. Creating it starts the library: its entry point runs
// from the event loop once the window has registered the platform facilities, and puts the
// root of the user interface inside this view.
class AppHost : public QWidget {
    Q_OBJECT
public:
    explicit AppHost(QWidget* parent = nullptr);
    void setRoot(QWidget* root);
    QWidget* root() const { return m_root; }

signals:
    void rootShown();

private:
    QWidget* m_root = nullptr;
};

} // namespace vok
