#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <QHash>
#include <QString>

#include "host/storage/part_store.h"

namespace vok::host {

class SiteIndex;

// Which compressed forms of the live sites' text parts are ready to send. They are made, or
// checked, on a thread of their own, so that no request waits for a compression: until a part's
// forms are ready, it is sent as it is.
//
// A part's forms are made once (see PartCompressor) and kept beside it in the part store. The
// store does not sync them, so a form kept from before is sent only once this process has
// checked that it decodes to its part; one that does not is made again. The thread runs below
// the event loops and the workers and takes one part at a time (its memory is that of a part
// and its forms): first the parts that requests asked for, then those of new releases.
class CompressedParts {
public:
    // The bytes of each form ready to send; -1: none (not worth it, or not ready yet).
    struct Sizes {
        qint64 brotli = -1;
        qint64 gzip = -1;

        qint64 of(PartForm form) const;
    };

    explicit CompressedParts(PartStore& parts);
    ~CompressedParts();
    CompressedParts(const CompressedParts&) = delete;
    CompressedParts& operator=(const CompressedParts&) = delete;

    // The forms of a text part that are ready. The first time a part is asked for it has none:
    // its forms are made or checked next.
    Sizes sizes(const QString& part);
    // Has the forms of the site's text parts made or checked, after those that requests ask for.
    void prepare(const SiteIndex& site);
    // Forgets the forms of part, one of which could not be read: checked again when next asked
    // for.
    void forget(const QString& part);
    // How many parts wait to have their forms made or checked, the one at work included.
    qsizetype backlog() const;

private:
    void run();
    // Part's kept forms, checked, with those that are missing or wrong made and kept.
    Sizes make(const QString& part);
    // The size of part's form as kept, when it decodes to the part (-1: kept as not worth it);
    // none when it is not kept or does not decode to the part.
    std::optional<qint64> kept(const QString& part, PartForm form, qint64 size) const;
    bool known(const QString& part) const;
    // Puts part in line, unless it is there or being made; m_mutex held.
    void queue(const QString& part, bool asked);

    PartStore& m_parts;

    mutable std::shared_mutex m_knownMutex;
    QHash<QString, Sizes> m_known;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QString> m_asked;    // by requests
    std::deque<QString> m_released; // of new releases
    QHash<QString, bool> m_waiting; // the parts in either line: whether a request asked for it
    QString m_current;              // the part being made
    // A failure to read a part or keep a form was logged (and no form was kept since).
    bool m_toldFailure = false;
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

} // namespace vok::host
