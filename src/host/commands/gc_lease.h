#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QString>

#include "host/storage/metadata_store.h"

namespace vok::host {

// The lease that lets one gc at a time work on the stores, wherever it runs. Taken when made,
// for a few minutes at a time and taken again before it runs out while this process lives, so
// that a gc killed midway holds up the next one for those minutes only; given up when it goes.
class GcLease {
public:
    static constexpr qint64 leaseSeconds = 300;
    static constexpr qint64 renewSeconds = 60;

    explicit GcLease(MetadataStore& metadata);
    ~GcLease();
    GcLease(const GcLease&) = delete;
    GcLease& operator=(const GcLease&) = delete;

    // Whether this process holds the lease; when not, other() is the one that does.
    bool held() const { return m_held; }
    const MetadataStore::Lease& other() const { return m_lease; }

    // "gc.example.net, process 1234"
    static QString holderName();

private:
    void renew();

    MetadataStore& m_metadata;
    const QString m_holder;
    MetadataStore::Lease m_lease;
    bool m_held = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_renewer;
};

} // namespace vok::host
