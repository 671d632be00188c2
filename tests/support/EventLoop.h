#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace velkast::test {

// Runs the event loop for a while, for checks that nothing happens. The loop blocks while it has
// nothing to do, so the waiting itself costs no processor time.
inline void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(100))
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds or the time is up, looking at it every few
// milliseconds.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(3))
{
    constexpr std::chrono::milliseconds slice(5);
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        const std::chrono::milliseconds left = timeout - std::chrono::milliseconds(clock.elapsed());
        if (left.count() < 0)
            return false;
        settle(std::clamp(left, std::chrono::milliseconds(0), slice));
    }
    return true;
}

} // namespace velkast::test
