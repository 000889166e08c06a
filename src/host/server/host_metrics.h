#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/server/request_outcome.h"

namespace vok::host {

// What vok-host counts for its operator, in the text format that Prometheus scrapes: requests
// by listener and status class and by site, the bytes of the answers, a histogram of how long
// answers took, the parts and releases taken in, refusals by reason, storage errors; the open
// connections and what the access log left out are read when asked.
//
// Counting costs the event loops next to nothing: each thread counts into a shard of its own
// (plain stores to its own cache lines, no lock but for the first request to a site), and a
// scrape adds the shards up.
class HostMetrics {
public:
    enum class Listener : std::uint8_t { api, sites };
    static constexpr int kListeners = 2;
    // The histogram's upper bounds, in seconds, below the last one, which takes everything.
    static constexpr std::array<double, 15> kBuckets{
        0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

    // What is read when the metrics are asked for.
    struct Readings {
        std::uint64_t openConnections = 0;
        std::uint64_t accessLogDropped = 0;   // lines left out of the access log
        std::uint64_t compressionBacklog = 0; // parts whose compressed forms are not ready
    };

    HostMetrics();
    ~HostMetrics();
    HostMetrics(const HostMetrics&) = delete;
    HostMetrics& operator=(const HostMetrics&) = delete;

    // One request answered (or ended unanswered) on listener, took after its head was in. The
    // site counts only as the name of a live site, so that made-up names cannot swell the
    // metrics: any other request to the sites counts as "other".
    void answered(Listener listener, const RequestOutcome& outcome,
                  std::chrono::steady_clock::duration took);
    // A refusal that no request carries (a connection closed as it came).
    void refused(RequestOutcome::Refusal reason);

    // The metrics in Prometheus's text exposition format (version 0.0.4).
    std::string exposition(const Readings& readings) const;

private:
    // A count that one thread adds to and any thread reads.
    struct Count {
        std::atomic<std::uint64_t> value{0};
        // A load and a store rather than a locked add: only the shard's own thread writes.
        void add(std::uint64_t amount) {
            value.store(value.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
        }
        std::uint64_t get() const { return value.load(std::memory_order_relaxed); }
    };
    static constexpr int kClasses = 5; // 1xx to 5xx

    struct SiteCounts {
        std::array<Count, kClasses> requests;
        Count bytes;
    };
    struct ListenerCounts {
        std::array<Count, kClasses> requests;
        Count bytes;
        std::array<Count, kBuckets.size() + 1> buckets; // the last: above every bound
        Count nanoseconds;
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };
    struct Shard;

    Shard& shard();
    // Sums of every shard's counts, read one at a time.
    template <class Read> std::uint64_t sum(Read&& read) const;

    const std::uint64_t m_id; // tells this one's shards from another's in each thread
    mutable std::mutex m_shardsMutex;
    std::vector<std::unique_ptr<Shard>> m_shards;
};

} // namespace vok::host
