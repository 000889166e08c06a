#pragma once

#include "platform/clipboard.h"

namespace vok::test {

// A clipboard of its own, so that tests see what the app copies and leave the desktop's alone.
class MemoryClipboard final : public Clipboard {
public:
    QString text() const override { return m_text; }
    void setText(const QString& text) override {
        m_text = text;
        ++writes;
    }

    int writes = 0;

private:
    QString m_text;
};

} // namespace vok::test
