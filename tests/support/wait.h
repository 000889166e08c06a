#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace vok::test {

// Runs the event loop until predicate holds or timeoutMs passed; true when it holds. Unlike
// QTest::qWaitFor it never sleeps between rounds of events, so work that hops between threads
// (an HTTP upload feeds its transfer thread from this one, piece by piece) runs at full speed.
template <typename Predicate> bool waitUntil(Predicate predicate, int timeoutMs = 5000) {
    if (predicate())
        return true;
    QEventLoop loop;
    QTimer look;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (predicate() || clock.elapsed() >= timeoutMs)
            loop.quit();
    });
    look.start(2);
    loop.exec();
    return predicate();
}

// Runs the event loop for ms milliseconds.
inline void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace vok::test
