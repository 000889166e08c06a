#pragma once

#include "platform/url_opener.h"

namespace vok {

// QDesktopServices: xdg-open on Linux, Launch Services on macOS.
class DesktopUrlOpener final : public UrlOpener {
public:
    bool canOpen(const QUrl& url) const override;
    bool open(const QUrl& url) override;
};

} // namespace vok
