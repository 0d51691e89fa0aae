/*
 * Tests a timed task queue and a client that serialises callbacks on top of it, using real clocks
 * and real threads. Many tests queue tasks that are already due and call RunTasks on the test's
 * own thread, so order and counts need no locking. Tests with several service threads start them
 * through Host, whose destructor joins them. RunTasks keeps waiting for work until it is stopped,
 * drained or left by an exception, so a test has to arrange one of these before it joins or runs
 * the loop itself.
 */
#include <scheduler.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Service threads started and stopped the way a host would.
struct Host {
    // Held by reference and used by the threads until they are joined, so declare the scheduler
    // before the Host.
    CScheduler& scheduler;
    std::vector<std::thread> threads;
    Host(CScheduler& s, int n) : scheduler(s)
    {
        for (int i = 0; i < n; ++i) threads.emplace_back([this] { scheduler.RunTasks(); });
    }
    void Join()
    {
        // Joining asks nobody to stop: without an earlier Stop or StopWhenDrained this blocks for
        // good.
        for (auto& t : threads) t.join();
        // Emptying the vector makes a second Join, such as the destructor's after an explicit
        // call, do nothing; joining a thread twice would throw.
        threads.clear();
    }
    ~Host() { Join(); }
};

TEST(SchedulerTest, OrderOfDueTasks)
{
    CScheduler s;
    std::vector<int> order;
    const auto past = Clock::now() - 1h;
    s.ScheduleAt([&] { order.push_back(2); }, past + 1s);
    s.ScheduleAt([&] { order.push_back(3); }, past + 1s); // same time: after the first
    s.ScheduleAt([&] { order.push_back(1); }, past);      // earlier: first
    // The nested task is due at the current time, about an hour after the others, so it sorts
    // last. It is added after draining was requested and still has to run.
    s.ScheduleAt([&] { order.push_back(4); s.ScheduleAfter([&] { order.push_back(5); }, 0ms); }, past + 2s);
    s.StopWhenDrained();
    s.RunTasks(); // on this thread; runs everything, including the task added by a task
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(s.AreThreadsServicingQueue());
}

TEST(SchedulerTest, QueueStatusAndShift)
{
    CScheduler s;
    Clock::time_point first{}, last{};
    EXPECT_EQ(s.GetQueueStatus(first, last), 0u);
    EXPECT_EQ(first, Clock::time_point{});
    const auto t0 = Clock::now() + 2h;
    // The later task goes in first, so first and last must come from the times and not from the
    // order of insertion.
    s.ScheduleAt([] {}, t0 + 10s);
    s.ScheduleAt([] {}, t0);
    EXPECT_EQ(s.GetQueueStatus(first, last), 2u);
    EXPECT_EQ(first, t0);
    EXPECT_EQ(last, t0 + 10s);
    // 3599 s is accepted while 0 and 3600 abort below. The death checks run in a child process, so
    // they leave this queue as it is.
    s.ShiftSchedule(3599s);
    s.GetQueueStatus(first, last);
    EXPECT_EQ(first, t0 - 3599s);
    EXPECT_EQ(last, t0 + 10s - 3599s);
    EXPECT_DEATH(s.ShiftSchedule(0s), "delta_seconds");
    EXPECT_DEATH(s.ShiftSchedule(3600s), "delta_seconds");
}

TEST(SchedulerTest, StopLeavesRemainingTasks)
{
    CScheduler s;
    int ran = 0;
    // Stop is called from inside the running task: that task finishes, and the second, though
    // already due, stays queued.
    s.ScheduleAt([&] { ++ran; s.Stop(); }, Clock::now() - 1s);
    s.ScheduleAt([&] { ++ran; }, Clock::now() - 1s);
    s.RunTasks();
    EXPECT_EQ(ran, 1);
    Clock::time_point a, b;
    EXPECT_EQ(s.GetQueueStatus(a, b), 1u);
}

TEST(SchedulerTest, TaskExceptionEndsTheServiceLoop)
{
    CScheduler s;
    int ran = 0;
    s.ScheduleAt([] { throw std::runtime_error("boom"); }, Clock::now() - 2s);
    s.ScheduleAt([&] { ++ran; }, Clock::now() - 1s);
    EXPECT_THROW(s.RunTasks(), std::runtime_error);
    EXPECT_FALSE(s.AreThreadsServicingQueue());
    EXPECT_EQ(ran, 0);
    // The same scheduler is used again after the exception: the throwing task is gone and the
    // later one still runs.
    s.StopWhenDrained();
    s.RunTasks();
    EXPECT_EQ(ran, 1);
}

TEST(SchedulerTest, RepeatingTaskIsFixedDelay)
{
    CScheduler s;
    std::mutex m;
    std::vector<Clock::time_point> starts;
    // Taken before the task is scheduled: a pause between the two must not count against it.
    const auto begin = Clock::now();
    s.scheduleEvery(
        [&] {
            std::lock_guard<std::mutex> lock(m);
            starts.push_back(Clock::now());
            std::this_thread::sleep_for(20ms);
            // Stopping in the third run makes RunTasks return instead of waiting for a fourth.
            if (starts.size() == 3) s.Stop();
        },
        30ms);
    s.RunTasks();
    ASSERT_EQ(starts.size(), 3u);
    // The first run also waits a full delay. Only lower bounds are checked, since a busy machine
    // can make a run late but not early.
    EXPECT_GE(starts[0] - begin, 30ms);
    // 20 ms of work plus 30 ms of delay between consecutive starts.
    EXPECT_GE(starts[1] - starts[0], 50ms);
    EXPECT_GE(starts[2] - starts[1], 50ms);
}

TEST(SchedulerTest, RepeatEndsWhenTaskThrows)
{
    CScheduler s;
    int runs = 0;
    s.scheduleEvery([&] { if (++runs == 2) throw std::runtime_error("stop"); }, 1ms);
    EXPECT_THROW(s.RunTasks(), std::runtime_error);
    Clock::time_point a, b;
    EXPECT_EQ(s.GetQueueStatus(a, b), 0u); // not rescheduled
    EXPECT_EQ(runs, 2);
}

TEST(SchedulerTest, ThreadsServiceOneQueue)
{
    CScheduler s;
    std::atomic<int> ran{0};
    {
        Host host(s, 4);
        // Tasks added while the threads wait, some earlier than those already queued.
        for (int i = 0; i < 200; ++i) {
            s.ScheduleAfter([&] { ++ran; }, std::chrono::milliseconds(i % 7));
        }
        s.ScheduleAt([&] { ++ran; }, Clock::now() - 1s);
        while (ran.load() < 201) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(s.AreThreadsServicingQueue());
        // Has to come before the closing brace, where Host joins its threads.
        s.StopWhenDrained();
    }
    EXPECT_EQ(ran.load(), 201);
    EXPECT_FALSE(s.AreThreadsServicingQueue());
}

TEST(SchedulerTest, ThreadsEarlierTaskShortensTheWait)
{
    CScheduler s;
    std::atomic<bool> done{false};
    s.ScheduleAfter([] {}, 1h);
    Host host(s, 1);
    std::this_thread::sleep_for(10ms); // the thread now waits for the hour
    const auto start = Clock::now();
    s.ScheduleAfter([&] { done = true; }, 5ms);
    while (!done.load()) std::this_thread::sleep_for(1ms);
    // Far above the 5 ms delay, so a slow machine passes, and far below the hour a thread would
    // sleep if the new task did not wake it.
    EXPECT_LT(Clock::now() - start, 10min);
    s.Stop();
}

TEST(SchedulerTest, ThreadsClientRunsCallbacksOneAtATimeInOrder)
{
    CScheduler s;
    SingleThreadedSchedulerClient client(&s);
    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};
    std::mutex m;
    std::vector<int> order;
    {
        Host host(s, 4);
        for (int i = 0; i < 1000; ++i) {
            client.EnqueueCallback([&, i] {
                const int now = ++in_flight;
                int seen = max_in_flight.load();
                // Raises the maximum without a lock. A failed exchange reloads seen: with now at
                // 2, finding 3 already stored ends the loop.
                while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
                }
                {
                    std::lock_guard<std::mutex> lock(m);
                    order.push_back(i);
                }
                --in_flight;
            });
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (order.size() == 1000) break;
            }
            std::this_thread::sleep_for(1ms);
        }
        s.StopWhenDrained();
    }
    EXPECT_EQ(max_in_flight.load(), 1);
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(client.PendingCount(), 0u);
}

TEST(SchedulerTest, ClientDrainQueue)
{
    CScheduler s;
    SingleThreadedSchedulerClient client(&s);
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) client.EnqueueCallback([&order, i] { order.push_back(i); });
    EXPECT_EQ(client.PendingCount(), 3u);
    client.DrainQueue();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(client.PendingCount(), 0u);
    // A throwing callback still lets the next one be scheduled.
    client.EnqueueCallback([] { throw std::runtime_error("cb"); });
    client.EnqueueCallback([&order] { order.push_back(3); });
    // The exception reaches the caller and ends this drain, so the second callback waits for the
    // next DrainQueue.
    EXPECT_THROW(client.DrainQueue(), std::runtime_error);
    client.DrainQueue();
    EXPECT_EQ(order.back(), 3);
    // Drop the scheduled drain tasks before the scheduler goes.
    s.StopWhenDrained();
    s.RunTasks();
}

TEST(SchedulerTest, DrainQueueWhileServicedAborts)
{
    EXPECT_DEATH(
        {
            CScheduler s;
            SingleThreadedSchedulerClient client(&s);
            std::thread t([&] { s.RunTasks(); });
            while (!s.AreThreadsServicingQueue()) std::this_thread::yield();
            client.DrainQueue();
        },
        "AreThreadsServicingQueue");
}

} // namespace
