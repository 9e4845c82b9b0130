#pragma once

#include <functional>

// What of an online secure stream depends on time, so that tests reach its time-outs and retries
// in milliseconds, and see which thread does its work. The defaults are the production values.
struct SecureMediaStreamSettings
{
    // The silence after which a ranged transfer ends as timed out.
    int transferTimeoutMs = 30000;
    // The wait before a transient failure is retried.
    int retryDelayMs = 1000;
    // Told the name of each online read ("read") and endpoint write ("write") on the thread that
    // does it. Empty in production.
    std::function<void(const char *what)> threadProbe;
    // Told on the worker thread each time a transfer is held back because the stream is full,
    // with a call (from another thread; it waits for the worker) that times that transfer out as
    // a silence of transferTimeoutMs would and answers true, or answers false when the stream has
    // taken bytes again since. Empty in production, where only the silence does it; a test
    // decides the moment instead of racing the clock.
    std::function<void(std::function<bool()> timeOut)> holdProbe;
    // Told on the worker thread of each wait before a retry, with a call (from any thread) that
    // ends it; the wait then has no timer of its own. Empty in production, where it lasts
    // retryDelayMs; a test ends it when it chooses instead of racing it.
    std::function<void(std::function<void()> endWait)> retryProbe;
};
