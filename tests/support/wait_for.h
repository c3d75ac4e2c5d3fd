#pragma once

// The one way tests wait: poll a condition until it holds or a deadline passes, never a fixed
// sleep that only passes on a quiet machine.

#include <chrono>
#include <thread>

// Polls `condition` until it holds or `limit` has passed, running `between` between polls (a
// test that must keep an event loop or a graph turning passes that step here). Answers whether
// the condition held.
template <class Condition, class Between>
bool WaitFor(Condition&& condition, std::chrono::milliseconds limit, Between&& between) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        between();
    }
    return true;
}

// The same, sleeping a millisecond between polls.
template <class Condition>
bool WaitFor(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return WaitFor(condition, limit,
                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}
