#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

// The outer limit of a benchmark's run. A bench's own waits are bounded, but only while its thread
// turns them: a call that never returns (a media pipeline's stop caught in its own lock) leaves
// every such bound unfired and the run at 0 % processor for ever. The watchdog is a thread of its
// own: when the step the bench last named has not ended within the limit, it prints what hung,
// the stacks of every thread when gdb is at hand, and ends the process with a failure.
namespace quorin::bench {

class Watchdog
{
public:
    // The limit counts from here and again from each step().
    Watchdog(const char *bench, std::chrono::seconds limit)
        : m_bench(bench)
        , m_limit(limit)
        , m_stepStartedAt(std::chrono::steady_clock::now())
        , m_step("the run")
    {
        // A child gdb may read this process's stacks where the kernel lets only ancestors trace.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        m_thread = std::thread([this] { watch(); });
    }

    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // Names what the bench waits for now; the run's limit starts again.
    void step(std::string what) { step(std::move(what), std::chrono::seconds(0)); }

    // The same with a limit of the step's own (0: the run's).
    void step(std::string what, std::chrono::seconds limit)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_step = std::move(what);
            m_stepLimit = limit;
            m_stepStartedAt = std::chrono::steady_clock::now();
        }
        m_wake.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_finished) {
            const std::chrono::seconds limit = m_stepLimit.count() > 0 ? m_stepLimit : m_limit;
            const auto deadline = m_stepStartedAt + limit;
            if (std::chrono::steady_clock::now() >= deadline) {
                fail(m_step, limit);
                return;
            }
            m_wake.wait_until(lock, deadline);
        }
    }

    // Runs on the watchdog's thread while the bench's thread may hold any lock: only plain writes.
    [[noreturn]] void fail(const std::string &step, std::chrono::seconds limit) const
    {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: FAILED: %s did not end within %lld s; the run hung\n", m_bench,
                     step.c_str(), static_cast<long long>(limit.count()));
        printStacks();
        std::fflush(stderr);
        std::_Exit(3);
    }

    static void printStacks()
    {
        if (std::system("command -v gdb >/dev/null 2>&1") != 0)
            return;
        const std::string command =
            "gdb -p " + std::to_string(getpid()) + " -batch -nx -ex 'thread apply all bt' 1>&2 2>/dev/null";
        (void)std::system(command.c_str());
    }

    const char *m_bench;
    const std::chrono::seconds m_limit;
    std::chrono::seconds m_stepLimit{0};
    std::chrono::steady_clock::time_point m_stepStartedAt;
    std::string m_step;
    bool m_finished = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

} // namespace quorin::bench
