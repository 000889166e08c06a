#pragma once

#include <QWidget>

namespace vok {

// A rounded surface that groups one entry of a form: a faint outline on a low surface, or,
// highlighted, tinted with the primary container colour inside a 2-pixel primary border.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    // A selected card (a chosen radio card) has a primary outline.
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_highlighted = false;
    bool m_selected = false;
};

} // namespace vok
