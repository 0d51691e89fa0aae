/*
 * Service threads sleep on one condition variable until the time of the earliest entry in an
 * ordered queue, then take an entry out and run it with the mutex released. Scheduling calls add
 * entries and wake a thread; repetition is a task that schedules its own successor. The client
 * keeps its callbacks in a separate list under a second mutex, borrows scheduler threads to run
 * them, and uses a running flag to keep them apart. Threads must have left the service loop before
 * the scheduler is destroyed.
 */
#include <scheduler.h>

#include <cassert>
#include <utility>

CScheduler::CScheduler() = default;

CScheduler::~CScheduler()
{
    assert(nThreadsServicingQueue == 0);
    if (stopWhenIdle) assert(taskQueue.empty());
}

void CScheduler::ScheduleAt(Function f, TimePoint t)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        taskQueue.emplace(t, std::move(f));
    }
    taskAdded.notify_one();
}

void CScheduler::ScheduleAfter(Function f, std::chrono::milliseconds delta)
{
    ScheduleAt(std::move(f), std::chrono::system_clock::now() + delta);
}

namespace {
void Repeat(CScheduler& s, CScheduler::Function f, std::chrono::milliseconds interval)
{
    f();
    // The next run is queued after f returns, so its duration adds to the spacing: with a 10 s
    // interval and 3 s runs, starts fall at 10, 23 and 36 s.
    s.ScheduleAfter([&s, f, interval] { Repeat(s, f, interval); }, interval);
}
} // namespace

void CScheduler::scheduleEvery(Function f, std::chrono::milliseconds interval)
{
    ScheduleAfter([this, f, interval] { Repeat(*this, f, interval); }, interval);
}

void CScheduler::ShiftSchedule(std::chrono::seconds delta_seconds)
{
    assert(delta_seconds.count() > 0 && delta_seconds < std::chrono::hours{1});
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        std::multimap<TimePoint, Function> shifted;
        // Subtracting one constant keeps the order, so each entry belongs at the end and tasks
        // with equal times keep their sequence.
        for (auto& entry : taskQueue) shifted.emplace_hint(shifted.end(), entry.first - delta_seconds, std::move(entry.second));
        std::swap(taskQueue, shifted);
    }
    taskAdded.notify_one();
}

void CScheduler::RunTasks()
{
    std::unique_lock<std::mutex> lock(queueMutex);
    ++nThreadsServicingQueue;
    try {
        while (!ShouldStop()) {
            while (!ShouldStop() && taskQueue.empty()) taskAdded.wait(lock);
            while (!ShouldStop() && !taskQueue.empty()) {
                // A copy is needed because the wait releases the mutex, and another thread may
                // erase this entry meanwhile.
                const TimePoint first = taskQueue.begin()->first;
                taskAdded.wait_until(lock, first);
                if (std::chrono::system_clock::now() >= first) break;
                // Woken early (a new, earlier task or a spurious wake-up): look again.
            }
            // Another thread may have emptied the queue during the wait, so begin() cannot be used
            // before this check.
            if (ShouldStop() || taskQueue.empty()) continue;

            Function task = taskQueue.begin()->second;
            taskQueue.erase(taskQueue.begin());
            // Run without the lock; it is taken again also when the task throws.
            lock.unlock();
            struct Relock {
                std::unique_lock<std::mutex>& l;
                ~Relock() { l.lock(); }
            } relock{lock};
            task();
        }
    } catch (...) {
        --nThreadsServicingQueue;
        throw;
    }
    --nThreadsServicingQueue;
    // After StopWhenDrained the queue can become empty without a further notification, so a
    // leaving thread wakes another to notice it.
    taskAdded.notify_one();
}

void CScheduler::Stop()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stopAsked = true;
    }
    taskAdded.notify_all();
}

void CScheduler::StopWhenDrained()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stopWhenIdle = true;
    }
    taskAdded.notify_all();
}

std::size_t CScheduler::GetQueueStatus(TimePoint& first, TimePoint& last) const
{
    std::lock_guard<std::mutex> lock(queueMutex);
    const std::size_t n = taskQueue.size();
    if (n > 0) {
        first = taskQueue.begin()->first;
        last = taskQueue.rbegin()->first;
    }
    return n;
}

bool CScheduler::AreThreadsServicingQueue() const
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return nThreadsServicingQueue != 0;
}

void SingleThreadedSchedulerClient::EnqueueCallback(std::function<void()> callback)
{
    assert(m_pscheduler);
    {
        std::lock_guard<std::mutex> lock(m_pending_mutex);
        m_pending_callbacks.push_back(std::move(callback));
    }
    ScheduleDrainIfIdle();
}

void SingleThreadedSchedulerClient::ScheduleDrainIfIdle()
{
    {
        std::lock_guard<std::mutex> lock(m_pending_mutex);
        if (m_callback_running || m_pending_callbacks.empty()) return;
    }
    // Several such tasks may be queued for one callback; a surplus one returns early in
    // RunNextCallback. The pending mutex is released before the scheduler takes its own.
    m_pscheduler->ScheduleAt([this] { RunNextCallback(); }, std::chrono::system_clock::now());
}

void SingleThreadedSchedulerClient::RunNextCallback()
{
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(m_pending_mutex);
        if (m_callback_running || m_pending_callbacks.empty()) return;
        m_callback_running = true;
        callback = std::move(m_pending_callbacks.front());
        m_pending_callbacks.pop_front();
    }
    // Whether the callback returns or throws, let the next one be scheduled.
    struct Finish {
        SingleThreadedSchedulerClient* client;
        ~Finish()
        {
            {
                std::lock_guard<std::mutex> lock(client->m_pending_mutex);
                client->m_callback_running = false;
            }
            // The flag must be cleared first, or ScheduleDrainIfIdle would return without
            // scheduling the remaining callbacks.
            client->ScheduleDrainIfIdle();
        }
    } finish{this};
    callback();
}

void SingleThreadedSchedulerClient::DrainQueue()
{
    assert(!m_pscheduler->AreThreadsServicingQueue());
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_pending_mutex);
            if (m_pending_callbacks.empty()) return;
        }
        // A pass may also queue a scheduler task; if nothing is pending when that task runs, it
        // returns at once.
        RunNextCallback();
    }
}

std::size_t SingleThreadedSchedulerClient::PendingCount() const
{
    std::lock_guard<std::mutex> lock(m_pending_mutex);
    return m_pending_callbacks.size();
}
