#pragma once

#include <atomic>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "host/storage/part_store.h"

namespace vok::host {

// The compressed forms of a text part, Brotli and gzip, made once and sent many times, so made
// at the best ratio that a part's size allows; and the check that a form kept beside a part
// decodes to it.
class PartCompressor {
public:
    // Smaller parts are sent as they are: what compression would save fits in a packet anyway.
    static constexpr qint64 kSmallest = 1024;
    // Larger parts are sent as they are too, so that making a form takes bounded memory: the
    // part and its form.
    static constexpr qint64 kLargest = 32 << 20;

    // content in that form (brotli or gzip) when that is at least a tenth smaller; none when it
    // is not, or when stop was set meanwhile.
    static std::optional<QByteArray> compress(QByteArrayView content, PartForm form,
                                              const std::atomic_bool& stop);
    // Whether encoded, in that form, decodes to exactly the part named hash, of size bytes.
    // Takes a few pieces of memory whatever the sizes.
    static bool decodesTo(QByteArrayView encoded, PartForm form, const QString& hash, qint64 size);
};

} // namespace vok::host
