/*
 * Declares the clipboard implementation that goes through Qt's application-wide one.
 */
#pragma once

#include "platform/clipboard.h"

namespace vok {

class GuiClipboard final : public Clipboard {
public:
    QString text() const override;
    void setText(const QString& text) override;
};

} // namespace vok
