/*
 * Counts answers, refusals and uploads, and renders the totals as Prometheus text. answered() and
 * refused() get the calling thread's shard from shard(), which makes and registers it on that
 * thread's first count, and add to it with relaxed atomics. exposition() totals the shards through
 * sum(), merges their site maps by name, and appends the figures its caller passes in Readings.
 * m_shardsMutex guards the list of shards, and a shard's sitesMutex guards the structure of its
 * site map; where both are held, m_shardsMutex is taken first.
 */
#include "host/server/host_metrics.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace vok::host {

namespace {

// Ids are handed out once and not reused, so a new HostMetrics that lands at the address of a
// destroyed one is still told apart from it in shard().
std::atomic<std::uint64_t> nextMetricsId{1};

// Indexed by the value of Listener, so the order must follow that enum: api is 0, sites is 1.
const char* const kListenerNames[] = {"api", "sites"};
const char* const kClassNames[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};
// Indexed by the value of RequestOutcome::Refusal. The assertion below catches a missing or
// surplus name, but not two names in the wrong order.
const char* const kRefusalNames[] = {"none",
                                     "connections_per_address",
                                     "malformed_head",
                                     "uploads_per_address",
                                     "unverified_bytes",
                                     "request_memory",
                                     "too_large",
                                     "invalid_key",
                                     "malformed_call",
                                     "refused_call",
                                     "key_requests_per_address",
                                     "admin"};
static_assert(std::size(kRefusalNames) == RequestOutcome::kRefusals);

// The histogram's bounds in nanoseconds, for comparing without floating point.
constexpr auto kBucketNanoseconds = [] {
    // The bounds must stay in ascending order, since answered() searches them by bisection. For
    // example, 0.25 seconds becomes 250,000,000.
    std::array<std::int64_t, HostMetrics::kBuckets.size()> bounds{};
    for (std::size_t i = 0; i < bounds.size(); ++i)
        bounds[i] = std::int64_t(HostMetrics::kBuckets[i] * 1e9);
    return bounds;
}();

// Gives the index into kClassNames and the requests arrays: 404 / 100 is 4, less 1 is 3, "4xx".
// The clamp keeps odd values inside the arrays: 0 counts as "1xx" and 700 as "5xx".
int statusClass(int status) {
    return std::clamp(status / 100, 1, 5) - 1;
}

// A label's value as the format quotes it.
std::string metricLabel(std::string_view text) {
    // A raw quote or line break would end the label or the sample early, so a"b is written as
    // a\"b, and a line break as a backslash and an n.
    std::string quoted;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        if (c == '\n')
            quoted += "\\n";
        else
            quoted += c;
    }
    return quoted;
}

// Goes once before the samples of its metric. The help text is written as it is, so it must hold
// no line break or backslash.
void metricHeader(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// The labels come as finished pairs joined by commas, without the braces; their values must
// already be escaped. With no labels the braces are left out.
void metricSample(std::string& out, const char* name, const std::string& labels,
                  std::uint64_t value) {
    out += name;
    if (!labels.empty())
        out += '{' + labels + '}';
    out += ' ';
    out += std::to_string(value);
    out += '\n';
}

// A bucket's bound as short as it is written; a sum of seconds to the microsecond.
std::string metricSeconds(double value, const char* format = "%.9g") {
    // The default format drops trailing zeros, so 0.0025 gives "0.0025" and 60 gives "60". The
    // largest sum, 2^64 nanoseconds, has 11 digits before the point and fits the buffer easily.
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

// The alignment also rounds the size up to a multiple of 64 bytes, so two shards share no 64-byte
// line and threads that count at once do not slow each other.
struct alignas(64) HostMetrics::Shard {
    std::array<ListenerCounts, kListeners> listeners;
    std::array<Count, RequestOutcome::kRefusals> refusals;
    Count storageErrors;
    Count uploads;
    Count parts;
    Count partBytes;
    Count releases;
    // Written by the shard's thread alone, under the mutex; read by it without, by a scrape
    // under it.
    std::mutex sitesMutex;
    std::unordered_map<std::string, SiteCounts, NameHash, std::equal_to<>> sites;

    // Must be called only by the shard's own thread. The lookup needs no lock because no other
    // thread changes the map; the insertion takes it because a scrape may be walking the map. The
    // reference stays valid when the map grows, as an unordered_map does not move its elements.
    SiteCounts& site(std::string_view name) {
        if (const auto found = sites.find(name); found != sites.end())
            return found->second;
        const std::lock_guard lock(sitesMutex);
        return sites.try_emplace(std::string(name)).first->second;
    }
};

HostMetrics::HostMetrics() : m_id(nextMetricsId++) {}

// Defined here because destroying m_shards needs the complete Shard, which the header only
// declares.
HostMetrics::~HostMetrics() = default;

HostMetrics::Shard& HostMetrics::shard() {
    // The shards this thread counts into, one per HostMetrics it has counted for.
    thread_local std::vector<std::pair<std::uint64_t, Shard*>> mine;
    // An entry may outlive its HostMetrics and then points to a freed shard. Comparing ids first
    // means such a pointer is never followed.
    for (const auto& [id, shard] : mine)
        if (id == m_id)
            return *shard;
    const std::lock_guard lock(m_shardsMutex);
    // The shard lives on the heap, so its address holds when the vector grows. It stays in
    // m_shards after its thread ends, so the totals do not fall.
    Shard& made = *m_shards.emplace_back(std::make_unique<Shard>());
    mine.emplace_back(m_id, &made);
    return made;
}

void HostMetrics::answered(Listener listener, const RequestOutcome& outcome,
                           std::chrono::steady_clock::duration took) {
    Shard& counts = shard();
    ListenerCounts& on = counts.listeners[std::size_t(listener)];
    const int statusIndex = statusClass(outcome.status);
    on.requests[std::size_t(statusIndex)].add(1);
    on.bytes.add(outcome.bytes);
    // A negative duration would turn into a huge number in the unsigned sum, so it counts as 0.
    const std::int64_t nanoseconds =
        std::max<std::int64_t>(0, std::chrono::nanoseconds(took).count());
    // Finds the first bound not below the time, which makes the bounds inclusive: exactly 1 ms
    // falls in bucket 0, 3 ms in bucket 2 (5 ms), and 61 s at index 15, past the last bound. Each
    // answer is stored in one bucket only; exposition() accumulates them.
    const auto bucket =
        std::lower_bound(kBucketNanoseconds.begin(), kBucketNanoseconds.end(), nanoseconds);
    on.buckets[std::size_t(bucket - kBucketNanoseconds.begin())].add(1);
    on.nanoseconds.add(std::uint64_t(nanoseconds));
    if (listener == Listener::sites) {
        SiteCounts& site = counts.site(outcome.site.empty() ? "other" : outcome.site);
        site.requests[std::size_t(statusIndex)].add(1);
        site.bytes.add(outcome.bytes);
    }
    if (outcome.refusal != RequestOutcome::Refusal::none)
        counts.refusals[std::size_t(outcome.refusal)].add(1);
    if (outcome.storageFailure)
        counts.storageErrors.add(1);
    if (outcome.partsReceived > 0) {
        counts.uploads.add(1);
        counts.parts.add(std::uint64_t(outcome.partsReceived));
        counts.partBytes.add(outcome.partBytesReceived);
    }
    if (outcome.releaseMade)
        counts.releases.add(1);
}

// Adds to the refusals alone, so these do not show up in the request totals.
void HostMetrics::refused(RequestOutcome::Refusal reason) {
    shard().refusals[std::size_t(reason)].add(1);
}

// The caller must hold m_shardsMutex. Threads go on counting meanwhile, so two sums of one scrape
// may stem from slightly different moments.
template <class Read> std::uint64_t HostMetrics::sum(Read&& read) const {
    std::uint64_t total = 0;
    for (const auto& shard : m_shards)
        total += read(*shard).get();
    return total;
}

std::string HostMetrics::exposition(const Readings& readings) const {
    // Held for the whole scrape. It delays a thread that needs a new shard, but not one that
    // already has its own.
    const std::lock_guard lock(m_shardsMutex);
    std::string out;
    const auto listenerLabel = [](int listener) {
        return std::string("listener=\"") + kListenerNames[listener] + '"';
    };

    metricHeader(out, "vok_host_requests_total", "counter",
                 "Requests answered, by listener and status class (499: the client went first).");
    for (int l = 0; l < kListeners; ++l)
        for (int c = 0; c < kClasses; ++c)
            metricSample(
                out, "vok_host_requests_total",
                listenerLabel(l) + ",code=\"" + kClassNames[c] + '"',
                sum([&](const Shard& s) -> const Count& { return s.listeners[l].requests[c]; }));

    metricHeader(out, "vok_host_response_bytes_total", "counter",
                 "Bytes of answers' bodies sent, by listener.");
    for (int l = 0; l < kListeners; ++l)
        metricSample(out, "vok_host_response_bytes_total", listenerLabel(l),
                     sum([&](const Shard& s) -> const Count& { return s.listeners[l].bytes; }));

    metricHeader(out, "vok_host_request_duration_seconds", "histogram",
                 "Time from a request's head to the end of its answer, by listener.");
    for (int l = 0; l < kListeners; ++l) {
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b <= kBuckets.size(); ++b) {
            // The format wants each bucket to include those below it: stored counts of 3, 2 and 1
            // are written as 3, 5 and 6.
            cumulative +=
                sum([&](const Shard& s) -> const Count& { return s.listeners[l].buckets[b]; });
            const std::string bound = b < kBuckets.size() ? metricSeconds(kBuckets[b]) : "+Inf";
            metricSample(out, "vok_host_request_duration_seconds_bucket",
                         listenerLabel(l) + ",le=\"" + bound + '"', cumulative);
        }
        const std::uint64_t nanoseconds =
            sum([&](const Shard& s) -> const Count& { return s.listeners[l].nanoseconds; });
        out += "vok_host_request_duration_seconds_sum{" + listenerLabel(l) + "} " +
               metricSeconds(double(nanoseconds) / 1e9, "%.6f") + '\n';
        // Takes the accumulated buckets rather than a fresh sum of the requests, so the count
        // equals the "+Inf" bucket even while answers are being counted.
        metricSample(out, "vok_host_request_duration_seconds_count", listenerLabel(l), cumulative);
    }

    // The sites' counts, added up by name across the shards, in the order of their names.
    std::map<std::string, std::array<std::uint64_t, kClasses + 1>, std::less<>> sites;
    for (const auto& shard : m_shards) {
        // Keeps the owning thread from inserting a site during the walk; its additions to known
        // sites carry on.
        const std::lock_guard sitesLock(shard->sitesMutex);
        for (const auto& [name, counts] : shard->sites) {
            // A name's first use here starts its totals at zero. Slots 0 to 4 hold the status
            // classes and the last one, kClasses, the bytes.
            auto& totals = sites[name];
            for (int c = 0; c < kClasses; ++c)
                totals[std::size_t(c)] += counts.requests[std::size_t(c)].get();
            totals[kClasses] += counts.bytes.get();
        }
    }
    metricHeader(
        out, "vok_host_site_requests_total", "counter",
        "Requests to the sites, by site (a live site's domain, or other) and status class.");
    for (const auto& [name, totals] : sites)
        for (int c = 0; c < kClasses; ++c)
            metricSample(out, "vok_host_site_requests_total",
                         "site=\"" + metricLabel(name) + "\",code=\"" + kClassNames[c] + '"',
                         totals[std::size_t(c)]);
    metricHeader(out, "vok_host_site_response_bytes_total", "counter",
                 "Bytes of answers' bodies sent, by site.");
    for (const auto& [name, totals] : sites)
        metricSample(out, "vok_host_site_response_bytes_total", "site=\"" + metricLabel(name) + '"',
                     totals[kClasses]);

    metricHeader(out, "vok_host_refusals_total", "counter",
                 "Requests and connections refused by the service's bounds and rules, by reason.");
    // Starts at 1 because index 0 is "none", which answered() does not count.
    for (int r = 1; r < RequestOutcome::kRefusals; ++r)
        metricSample(
            out, "vok_host_refusals_total", std::string("reason=\"") + kRefusalNames[r] + '"',
            sum([&](const Shard& s) -> const Count& { return s.refusals[std::size_t(r)]; }));

    const auto single = [&](const char* name, const char* type, const char* help,
                            std::uint64_t value) {
        metricHeader(out, name, type, help);
        metricSample(out, name, {}, value);
    };
    single("vok_host_storage_errors_total", "counter",
           "Requests that the service's storage failed (the log says which and why).",
           sum([](const Shard& s) -> const Count& { return s.storageErrors; }));
    single("vok_host_uploads_total", "counter", "Missing-parts calls whose parts were kept.",
           sum([](const Shard& s) -> const Count& { return s.uploads; }));
    single("vok_host_parts_received_total", "counter", "Parts received and kept.",
           sum([](const Shard& s) -> const Count& { return s.parts; }));
    single("vok_host_part_bytes_received_total", "counter", "Bytes of the parts received and kept.",
           sum([](const Shard& s) -> const Count& { return s.partBytes; }));
    single("vok_host_releases_total", "counter", "Releases made live by finalize calls.",
           sum([](const Shard& s) -> const Count& { return s.releases; }));
    single("vok_host_open_connections", "gauge", "Connections open on the API and the sites.",
           readings.openConnections);
    single("vok_host_access_log_dropped_lines_total", "counter",
           "Access log lines left out while the log's disk could not keep up.",
           readings.accessLogDropped);
    single("vok_host_compression_backlog_parts", "gauge",
           "Text parts waiting to have their compressed forms made or checked.",
           readings.compressionBacklog);
    return out;
}

} // namespace vok::host
