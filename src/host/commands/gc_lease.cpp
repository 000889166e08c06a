/*
 * Holds the gc lease in the metadata store for as long as the object lives. The constructor tries
 * once to take it and, if that works, starts a thread that takes it again every 60 seconds, well
 * within its 300. The destructor stops the thread, then drops the lease. m_stopping is the state
 * the two threads share, guarded by m_mutex.
 */
#include "host/commands/gc_lease.h"

#include <unistd.h>

#include <chrono>

#include <QSysInfo>

#include "util/errors.h"

namespace vok::host {

namespace {

const QString kGcLeaseName = QStringLiteral("gc");

} // namespace

GcLease::GcLease(MetadataStore& metadata) : m_metadata(metadata), m_holder(holderName()) {
    m_lease = m_metadata.takeLease(kGcLeaseName, m_holder, leaseSeconds);
    // takeLease gives back the lease as it stands, which may be another holder's; comparing the
    // names tells whose it is.
    m_held = m_lease.holder == m_holder;
    if (m_held)
        m_renewer = std::thread([this] { renew(); });
}

GcLease::~GcLease() {
    if (!m_held)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The thread has to end before the lease is dropped, or a late renewal could take it again.
    m_renewer.join();
    try {
        m_metadata.dropLease(kGcLeaseName, m_holder);
    } catch (const Error&) {
        // It runs out by itself within minutes.
    }
}

QString GcLease::holderName() {
    return QStringLiteral("%1, process %2").arg(QSysInfo::machineHostName()).arg(::getpid());
}

void GcLease::renew() {
    std::unique_lock lock(m_mutex);
    // wait_for gives false when the time is up, which means renew, and true once m_stopping is
    // set, which ends the loop without waiting out the minute.
    while (
        !m_wake.wait_for(lock, std::chrono::seconds(renewSeconds), [this] { return m_stopping; })) {
        try {
            m_metadata.takeLease(kGcLeaseName, m_holder, leaseSeconds);
        } catch (const Error&) {
            // Tried again in a minute; the lease lasts several.
        }
    }
}

} // namespace vok::host
