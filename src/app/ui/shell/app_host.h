#pragma once

#include <QWidget>

namespace vok {

// The content view of the main window: the library's entry point (appMain) puts the root of
// the user interface inside it.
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
