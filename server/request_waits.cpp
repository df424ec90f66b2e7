/*
 * Keeps the wait bookkeeping for the whole process in one State that is built on first use. Scope
 * counts the waiting requests and runs the end handler when the count falls back to zero. Burst
 * holds back ServiceQueue calls made inside it and runs one pass when the outermost burst ends.
 */
#include "request_waits.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <exception>
#include <utility>

namespace RequestWaits {

namespace {

struct State
{
    std::function<void()> service;
    std::function<void()> allEnded;
    int waiting = 0;
    int bursts = 0;
    bool serviceAsked = false;
};

State& Shared()
{
    static State state;
    return state;
}

} // namespace

void ServiceQueue()
{
    if (Shared().bursts > 0) {
        Shared().serviceAsked = true;
        return;
    }
    if (Shared().service)
        Shared().service();
    else
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SetQueueService(std::function<void()> service)
{
    Shared().service = std::move(service);
}

void SetAllEndedHandler(std::function<void()> handler)
{
    Shared().allEnded = std::move(handler);
}

bool AnyWaiting()
{
    return Shared().waiting > 0;
}

// Saving and clearing the outer burst's state lets ServiceQueue run at once during this wait. The
// destructor restores that state, so the outer burst still takes its held-back pass.
Scope::Scope()
    : m_outerBursts(std::exchange(Shared().bursts, 0)),
      m_outerServiceAsked(std::exchange(Shared().serviceAsked, false))
{
    ++Shared().waiting;
}

Scope::~Scope()
{
    Shared().bursts = m_outerBursts;
    Shared().serviceAsked = m_outerServiceAsked;
    if (--Shared().waiting == 0 && Shared().allEnded)
        Shared().allEnded();
}

Burst::Burst() : m_exceptions(std::uncaught_exceptions())
{
    ++Shared().bursts;
}

Burst::~Burst()
{
    // Only the outermost burst runs the pass, and only if some call asked for one inside it. The
    // flag is cleared when the count reaches zero.
    if (--Shared().bursts > 0 || !std::exchange(Shared().serviceAsked, false))
        return;
    // A handler that failed leaves the queue to whoever handles its error.
    if (std::uncaught_exceptions() == m_exceptions)
        ServiceQueue();
}

} // namespace RequestWaits
