#pragma once

#include <QObject>

namespace vok {

// A deleter for std::unique_ptr of a QObject that may still be delivering a signal when its
// owner lets it go: it is deleted once control returns to the event loop.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace vok
