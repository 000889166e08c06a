/*
 * Records every query, but an address passed to open only while openable is true.
 */
#include "support/recording_url_opener.h"

namespace vok::test {

bool RecordingUrlOpener::canOpen(const QUrl& url) const {
    m_asked.append(url);
    return openable;
}

bool RecordingUrlOpener::open(const QUrl& url) {
    if (!openable)
        return false;
    m_opened.append(url);
    return true;
}

} // namespace vok::test
