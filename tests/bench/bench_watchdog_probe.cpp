// A run for tst_BenchWatchdog: "hang" names a step and never ends it, "finish" ends every step in
// time and returns.
#include "bench/BenchWatchdog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

int main(int argc, char **argv)
{
    using namespace std::chrono_literals;
    quorin::bench::Watchdog watchdog("bench_watchdog_probe", 60s);
    if (argc > 1 && std::strcmp(argv[1], "hang") == 0) {
        watchdog.step("the hung step", 1s);
        // What a stop caught in a media pipeline's lock looks like: a wait nothing ends.
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock lock(mutex);
        never.wait(lock, [] { return false; });
    }
    watchdog.step("a step that ends", 60s);
    std::printf("finished\n");
    return 0;
}
