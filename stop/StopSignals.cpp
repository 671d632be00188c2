/*
 * Keeps a pointer to the living StopSignals' handler and runs it on a stop request, whether the
 * platform's watcher calls stopRequested() or request() queues that call to the application's
 * thread.
 */
#include "StopSignals.h"

#include "StopRequests_p.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace velkast::stop {

namespace {
const std::function<void()>* currentHandler = nullptr;
} // namespace

void stopRequested()
{
    if (currentHandler)
        (*currentHandler)();
}

} // namespace velkast::stop

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop))
{
    velkast::stop::currentHandler = &onStop_;
    watching_ = velkast::stop::watchStopRequests();
}

StopSignals::~StopSignals()
{
    // Cleared first: a call that request() queued earlier then finds no handler and does nothing.
    velkast::stop::currentHandler = nullptr;
    if (watching_)
        velkast::stop::unwatchStopRequests();
}

void StopSignals::request()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { velkast::stop::stopRequested(); }, Qt::QueuedConnection);
}
