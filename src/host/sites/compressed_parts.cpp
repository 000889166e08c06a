#include "host/sites/compressed_parts.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDebug>

#include "host/sites/part_compressor.h"
#include "host/sites/site_index.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// What is known of parts is forgotten all at once beyond this many (about 50 bytes each, the
// names being shared with the sites' indexes): parts asked for again are checked again.
constexpr qsizetype kMostKnown = 1 << 20;

constexpr PartForm kCompressedForms[] = {PartForm::brotli, PartForm::gzip};

qint64& sizeIn(CompressedParts::Sizes& sizes, PartForm form) {
    return form == PartForm::brotli ? sizes.brotli : sizes.gzip;
}

} // namespace

qint64 CompressedParts::Sizes::of(PartForm form) const {
    switch (form) {
    case PartForm::brotli:
        return brotli;
    case PartForm::gzip:
        return gzip;
    case PartForm::identity:
        break;
    }
    return -1;
}

CompressedParts::CompressedParts(PartStore& parts) : m_parts(parts) {
    m_thread = std::thread([this] {
#ifdef __linux__
        // Below the event loops and the workers (on Linux a thread has a nice value of its own):
        // what a compression saves is worth less than any request's time.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
#endif
        run();
    });
}

CompressedParts::~CompressedParts() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

CompressedParts::Sizes CompressedParts::sizes(const QString& part) {
    {
        const std::shared_lock lock(m_knownMutex);
        if (const auto it = m_known.constFind(part); it != m_known.cend())
            return *it;
    }
    const std::lock_guard lock(m_mutex);
    queue(part, true);
    return {};
}

void CompressedParts::prepare(const SiteIndex& site) {
    QList<QString> text;
    site.forEachFile([&](const SiteIndex::File& file) {
        if (file.compressible && !known(file.part))
            text.append(file.part);
    });
    const std::lock_guard lock(m_mutex);
    for (const QString& part : text)
        queue(part, false);
}

void CompressedParts::forget(const QString& part) {
    const std::unique_lock lock(m_knownMutex);
    m_known.remove(part);
}

qsizetype CompressedParts::backlog() const {
    const std::lock_guard lock(m_mutex);
    return m_waiting.size() + (m_current.isEmpty() ? 0 : 1);
}

bool CompressedParts::known(const QString& part) const {
    const std::shared_lock lock(m_knownMutex);
    return m_known.contains(part);
}

void CompressedParts::queue(const QString& part, bool asked) {
    if (part == m_current)
        return;
    const auto waiting = m_waiting.find(part);
    if (waiting != m_waiting.end()) {
        if (!asked || *waiting)
            return;
        // In line behind the releases' parts: a request puts it ahead (it is taken from the
        // releases' line later, and passed over then).
        *waiting = true;
    } else {
        m_waiting.insert(part, asked);
    }
    (asked ? m_asked : m_released).push_back(part);
    m_wake.notify_one();
}

void CompressedParts::run() {
    for (;;) {
        QString part;
        {
            std::unique_lock lock(m_mutex);
            m_current.clear();
            m_wake.wait(lock, [this] { return m_stop || !m_asked.empty() || !m_released.empty(); });
            if (m_stop)
                return;
            std::deque<QString>& line = m_asked.empty() ? m_released : m_asked;
            part = std::move(line.front());
            line.pop_front();
            if (!m_waiting.remove(part)) // made already, from the other line
                continue;
            m_current = part;
        }
        if (known(part))
            continue;
        Sizes sizes;
        try {
            sizes = make(part);
        } catch (const Error& error) {
            // A store that cannot be read now (an object store out of reach): the part goes as
            // it is, and is tried again when next asked for. Told once, however many fail.
            if (!m_toldFailure)
                qWarning().noquote() << "Cannot read parts to compress them, which are sent as "
                                        "they are:"
                                     << error.displayText();
            m_toldFailure = true;
            continue;
        }
        if (m_stop)
            return;
        const std::unique_lock lock(m_knownMutex);
        if (m_known.size() >= kMostKnown)
            m_known.clear();
        m_known.insert(part, sizes);
    }
}

CompressedParts::Sizes CompressedParts::make(const QString& part) {
    Sizes sizes;
    const qint64 size = m_parts.size(part);
    if (size < PartCompressor::kSmallest || size > PartCompressor::kLargest)
        return sizes;
    std::optional<QByteArray> content; // read once a form is to be made
    for (const PartForm form : kCompressedForms) {
        if (const std::optional<qint64> kept = this->kept(part, form, size)) {
            sizeIn(sizes, form) = *kept;
            continue;
        }
        if (!content) {
            // A part that does not hold what its name says is sent as it is (vok-host check
            // tells of it), never compressed.
            content =
                m_parts.verify(part) ? m_parts.read(part, PartCompressor::kLargest) : std::nullopt;
            if (!content)
                return {};
        }
        const std::optional<QByteArray> encoded = PartCompressor::compress(*content, form, m_stop);
        if (m_stop)
            return {};
        try {
            // An empty form says that the form is not worth it, so that it is not tried again.
            m_parts.keepForm(part, form, encoded ? QByteArrayView(*encoded) : QByteArrayView());
            sizeIn(sizes, form) = encoded ? encoded->size() : -1;
            m_toldFailure = false;
        } catch (const Error& error) {
            // Sent as it is meanwhile; told once, however many parts fail the same way.
            if (!m_toldFailure)
                qWarning().noquote() << "Cannot keep the compressed forms of parts, which are "
                                        "sent as they are:"
                                     << error.displayText();
            m_toldFailure = true;
        }
    }
    return sizes;
}

std::optional<qint64> CompressedParts::kept(const QString& part, PartForm form, qint64 size) const {
    const std::unique_ptr<PartReader> reader = m_parts.openForm(part, form);
    if (!reader)
        return std::nullopt;
    const qint64 kept = reader->size();
    if (kept == 0)
        return -1;
    if (kept < 0 || kept >= size)
        return std::nullopt;
    QByteArray encoded(kept, Qt::Uninitialized);
    for (qint64 done = 0; done < kept;) {
        const qint64 read = reader->readAt(done, encoded.data() + done, kept - done);
        if (read <= 0)
            return std::nullopt;
        done += read;
    }
    if (!PartCompressor::decodesTo(encoded, form, part, size))
        return std::nullopt;
    return kept;
}

} // namespace vok::host
