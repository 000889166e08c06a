#pragma once

#include <QList>
#include <QUrl>

#include "platform/url_opener.h"

namespace vok::test {

// Stands in for the browser: records every address it is handed, and can be told that it
// cannot open anything.
class RecordingUrlOpener final : public UrlOpener {
public:
    bool canOpen(const QUrl& url) const override;
    bool open(const QUrl& url) override;

    // Addresses asked about with canOpen, and those opened, in order.
    const QList<QUrl>& asked() const { return m_asked; }
    const QList<QUrl>& opened() const { return m_opened; }

    bool openable = true;

private:
    mutable QList<QUrl> m_asked;
    QList<QUrl> m_opened;
};

} // namespace vok::test
