#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/server/host_metrics.h"

namespace vok::host {
namespace {

using namespace std::chrono_literals;
using Listener = HostMetrics::Listener;
using Refusal = RequestOutcome::Refusal;

// Each sample of an exposition by its name and labels, as Prometheus reads them.
std::map<std::string, double> samples(const std::string& exposition) {
    std::map<std::string, double> values;
    std::istringstream lines(exposition);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.starts_with('#'))
            continue;
        const std::size_t space = line.rfind(' ');
        values[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return values;
}

RequestOutcome outcome(int status, std::uint64_t bytes, std::string site = {}) {
    RequestOutcome answered;
    answered.status = status;
    answered.bytes = bytes;
    answered.site = std::move(site);
    return answered;
}

// Fault guarded: counts lost or doubled when the event loops of several threads count at once
// (each thread has its own shard, added up when asked).
TEST(HostMetricsTest, WhatManyThreadsCountAddsUp) {
    HostMetrics metrics;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> loops;
    for (int t = 0; t < kThreads; ++t)
        loops.emplace_back([&metrics] {
            for (int i = 0; i < kRounds; ++i) {
                metrics.answered(Listener::sites, outcome(200, 10, "blog.example"), 1ms);
                metrics.answered(Listener::sites, outcome(404, 3), 1ms); // no live site
                RequestOutcome upload = outcome(200, 40);
                upload.partsReceived = 3;
                upload.partBytesReceived = 300;
                metrics.answered(Listener::api, upload, 20ms);
                RequestOutcome refused = outcome(429, 5);
                refused.refusal = Refusal::uploads;
                metrics.answered(Listener::api, refused, 1ms);
                RequestOutcome failed = outcome(507, 5);
                failed.storageFailure = true;
                metrics.answered(Listener::api, failed, 1ms);
                RequestOutcome released = outcome(200, 8);
                released.releaseMade = true;
                metrics.answered(Listener::api, released, 1ms);
                metrics.refused(Refusal::connections);
            }
        });
    for (std::thread& loop : loops)
        loop.join();
    const double n = kThreads * kRounds;
    const std::map<std::string, double> expected{
        {R"(vok_host_requests_total{listener="sites",code="2xx"})", n},
        {R"(vok_host_requests_total{listener="sites",code="4xx"})", n},
        {R"(vok_host_requests_total{listener="api",code="2xx"})", 2 * n},
        {R"(vok_host_requests_total{listener="api",code="4xx"})", n},
        {R"(vok_host_requests_total{listener="api",code="5xx"})", n},
        {R"(vok_host_response_bytes_total{listener="sites"})", 13 * n},
        {R"(vok_host_response_bytes_total{listener="api"})", 58 * n},
        {R"(vok_host_site_requests_total{site="blog.example",code="2xx"})", n},
        {R"(vok_host_site_requests_total{site="blog.example",code="4xx"})", 0},
        {R"(vok_host_site_requests_total{site="other",code="4xx"})", n},
        {R"(vok_host_site_response_bytes_total{site="blog.example"})", 10 * n},
        {R"(vok_host_refusals_total{reason="uploads_per_address"})", n},
        {R"(vok_host_refusals_total{reason="connections_per_address"})", n},
        {R"(vok_host_refusals_total{reason="invalid_key"})", 0},
        {"vok_host_storage_errors_total", n},
        {"vok_host_uploads_total", n},
        {"vok_host_parts_received_total", 3 * n},
        {"vok_host_part_bytes_received_total", 300 * n},
        {"vok_host_releases_total", n},
        {R"(vok_host_request_duration_seconds_count{listener="api"})", 4 * n},
        {"vok_host_open_connections", 7},
        {"vok_host_access_log_dropped_lines_total", 2},
        {"vok_host_compression_backlog_parts", 5},
    };
    const std::map<std::string, double> got = samples(metrics.exposition({7, 2, 5}));
    for (const auto& [name, value] : expected) {
        ASSERT_TRUE(got.contains(name)) << name;
        EXPECT_EQ(got.at(name), value) << name;
    }
}

// Fault guarded: an answer counted in the wrong bucket (a bound is "less than or equal"), or
// buckets that are not cumulative.
TEST(HostMetricsTest, AnswerTimesFallInTheFirstBucketThatHoldsThem) {
    HostMetrics metrics;
    const std::chrono::nanoseconds took[] = {0ns, 1ms, 1ms + 1ns, 7ms, 60s, 61s, 2h};
    for (const auto duration : took)
        metrics.answered(Listener::sites, outcome(200, 0), duration);
    const std::map<std::string, double> got = samples(metrics.exposition({}));
    const auto bucket = [&](const char* bound) {
        return got.at(
            std::string(R"(vok_host_request_duration_seconds_bucket{listener="sites",le=")") +
            bound + "\"}");
    };
    EXPECT_EQ(bucket("0.001"), 2);  // 0 and 1 ms
    EXPECT_EQ(bucket("0.0025"), 3); // and 1 ms and a nanosecond
    EXPECT_EQ(bucket("0.005"), 3);
    EXPECT_EQ(bucket("0.01"), 4); // and 7 ms
    EXPECT_EQ(bucket("30"), 4);
    EXPECT_EQ(bucket("60"), 5);
    EXPECT_EQ(bucket("+Inf"), 7);
    EXPECT_EQ(got.at(R"(vok_host_request_duration_seconds_count{listener="sites"})"), 7);
    EXPECT_NEAR(got.at(R"(vok_host_request_duration_seconds_sum{listener="sites"})"),
                0.009 + 60 + 61 + 7200, 1e-6);
    EXPECT_EQ(got.at(R"(vok_host_request_duration_seconds_count{listener="api"})"), 0);
}

// Fault guarded: a label that a name with a quote or a backslash would end early, so that
// Prometheus refuses the whole scrape; requests to the API counted as a site's.
TEST(HostMetricsTest, SiteLabelsAreQuotedAndOnlyTheSitesAddressCountsBySite) {
    HostMetrics metrics;
    metrics.answered(Listener::sites, outcome(301, 0, "we\"ird\\site"), 1ms);
    metrics.answered(Listener::api, outcome(200, 0, "api.example"), 1ms);
    const std::string text = metrics.exposition({});
    EXPECT_NE(text.find(R"(vok_host_site_requests_total{site="we\"ird\\site",code="3xx"} 1)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("api.example"), std::string::npos) << text;
    EXPECT_EQ(text.find("site=\"other\""), std::string::npos) << text;
}

// Fault guarded: two services in one process (as tests make them) counting into one another's
// figures through the shard a thread keeps.
TEST(HostMetricsTest, EachCountsItsOwnOnTheSameThread) {
    HostMetrics first;
    HostMetrics second;
    first.answered(Listener::api, outcome(200, 1), 1ms);
    second.answered(Listener::api, outcome(500, 1), 1ms);
    second.answered(Listener::api, outcome(500, 1), 1ms);
    const auto firstGot = samples(first.exposition({}));
    const auto secondGot = samples(second.exposition({}));
    EXPECT_EQ(firstGot.at(R"(vok_host_requests_total{listener="api",code="2xx"})"), 1);
    EXPECT_EQ(firstGot.at(R"(vok_host_requests_total{listener="api",code="5xx"})"), 0);
    EXPECT_EQ(secondGot.at(R"(vok_host_requests_total{listener="api",code="5xx"})"), 2);
}

} // namespace
} // namespace vok::host
