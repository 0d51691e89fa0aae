// Tasks run at points in time on service threads that a host supplies (each calls
// RunTasks), and a client that runs queued callbacks strictly one at a time.
#ifndef TVR_SCHEDULER_H
#define TVR_SCHEDULER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>

class CScheduler
{
public:
    using Function = std::function<void()>;
    using TimePoint = std::chrono::system_clock::time_point;

    CScheduler();
    ~CScheduler();
    CScheduler(const CScheduler&) = delete;
    CScheduler& operator=(const CScheduler&) = delete;

    void ScheduleAt(Function f, TimePoint t);
    void ScheduleAfter(Function f, std::chrono::milliseconds delta);
    // Runs f one interval from now and then one interval after each run has ended;
    // a run that throws ends the repetition.
    void scheduleEvery(Function f, std::chrono::milliseconds interval);
    // Moves every queued task delta earlier, as if that time had passed (0 < delta < 1 h).
    void ShiftSchedule(std::chrono::seconds delta_seconds);

    // The body of a service thread: runs due tasks until told to stop. An exception
    // from a task leaves it (the host decides what the thread does then).
    void RunTasks();

    // Host controls: stop after the task in progress, or once the queue is empty.
    // Both wake every service thread; the host joins its threads before destroying the
    // scheduler.
    void Stop();
    void StopWhenDrained();

    std::size_t GetQueueStatus(TimePoint& first, TimePoint& last) const;
    bool AreThreadsServicingQueue() const;

private:
    bool ShouldStop() const { return stopAsked || (stopWhenIdle && taskQueue.empty()); }

    mutable std::mutex queueMutex;
    std::condition_variable taskAdded;
    std::multimap<TimePoint, Function> taskQueue;
    int nThreadsServicingQueue = 0;
    bool stopAsked = false;
    bool stopWhenIdle = false;
};

// Runs its callbacks on a scheduler in the order they were enqueued, never two at once,
// even when the scheduler has several service threads.
class SingleThreadedSchedulerClient
{
public:
    explicit SingleThreadedSchedulerClient(CScheduler* scheduler) : m_pscheduler(scheduler) {}

    void EnqueueCallback(std::function<void()> callback);
    // Runs the pending callbacks on the calling thread; no service thread may be
    // running the scheduler.
    void DrainQueue();
    std::size_t PendingCount() const;

private:
    void ScheduleDrainIfIdle();
    void RunNextCallback();

    CScheduler* m_pscheduler;
    mutable std::mutex m_pending_mutex;
    std::list<std::function<void()>> m_pending_callbacks;
    bool m_callback_running = false;
};

#endif // TVR_SCHEDULER_H
