/*
 * Lays out an icon, a bold title and an add button in one row, and passes each click on the button
 * to the callback given to the constructor.
 */
#include "ui/forms/section_header.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/controls/icon_button.h"
#include "ui/controls/themed_icon_label.h"
#include "ui/theme/theme.h"

namespace vok {

SectionHeader::SectionHeader(Icon icon, const QString& title, std::function<void()> onAdd,
                             QWidget* parent)
    : QWidget(parent), m_add(new IconButton(Icon::add, QStringLiteral("Add"), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new ThemedIconLabel(icon, {ColorRole::primary}, 20, this));
    auto* titleLabel = new QLabel(title, this);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    layout->addWidget(titleLabel, 1);
    m_add->setObjectName(QStringLiteral("addButton"));
    m_add->setIconRole(ColorRole::primary);
    // The connection keeps its own copy of onAdd and ends with this header. onAdd must hold a
    // function, as calling an empty std::function throws.
    connect(m_add, &QAbstractButton::clicked, this, [onAdd] { onAdd(); });
    layout->addWidget(m_add);
}

} // namespace vok
