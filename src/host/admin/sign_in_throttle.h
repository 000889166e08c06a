#pragma once

#include <chrono>

#include <QHash>
#include <QList>
#include <QString>

namespace vok::host {

// Wrong admin tokens, counted per client address: an address that gave too many within the
// window is refused until its oldest failure leaves the window, while every other address still
// signs in. Counting them for everyone together would let anyone lock the operator out.
//
// The table stays bounded whatever the number of addresses: each address keeps at most the
// allowed number of failures, addresses whose failures have all left the window are dropped,
// and a full table makes room by dropping the address that failed longest ago. Not safe for
// use from several threads at once.
class SignInThrottle {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        int failures = 5; // wrong tokens from one address within the window
        std::chrono::seconds window{60};
        qsizetype addresses = 4096; // addresses remembered at most
    };

    SignInThrottle() = default;
    explicit SignInThrottle(Limits limits);

    // Whether a sign-in from address is refused without looking at its token.
    bool refuses(const QString& address, Clock::time_point now);
    void failed(const QString& address, Clock::time_point now);
    // The right token: the address starts afresh.
    void succeeded(const QString& address);

    qsizetype addresses() const { return m_failures.size(); }

private:
    void forgetOld(Clock::time_point now);

    Limits m_limits;
    QHash<QString, QList<Clock::time_point>> m_failures; // each list oldest first
    Clock::time_point m_lastSweep;
};

} // namespace vok::host
