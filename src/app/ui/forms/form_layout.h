#pragma once

#include <initializer_list>
#include <utility>

#include <QString>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QWidget;

namespace vok {

// The pieces that every form is laid out with, so that the forms look alike.
class FormLayout {
public:
    // A centred progress spinner that stands in for a form while it loads or saves.
    static QWidget* spinnerPage(QWidget* parent);
    // A vertically scrolling body with the forms' margins; the body has a QVBoxLayout.
    static std::pair<QScrollArea*, QWidget*> scrollingBody(QWidget* parent);
    // Text fields, where a press edits instead of starting a drag of the card.
    static bool isTextInput(const QWidget* widget);
    static QLabel* boldLabel(const QString& text, QWidget* parent);
    // Small text at 70%.
    static QLabel* helpText(const QString& text, QWidget* parent);
    // The buttons at the right end of a row.
    static QHBoxLayout* buttonRow(std::initializer_list<QWidget*> buttons);
    // The drag indicator at the start of a card.
    static QLabel* dragHandle(QWidget* parent);
};

} // namespace vok
