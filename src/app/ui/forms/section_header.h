#pragma once

#include <functional>

#include <QWidget>

#include "ui/theme/icons.h"

namespace vok {

class IconButton;

// A form section's title line: an icon, the title in bold, and at the right a "+" button that
// adds an entry.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    SectionHeader(Icon icon, const QString& title, std::function<void()> onAdd,
                  QWidget* parent = nullptr);

    IconButton* addButton() const { return m_add; }

private:
    IconButton* m_add;
};

} // namespace vok
