#pragma once

// What the simulator's parts share: its time, its options.

#include <ctime>
#include <string>

namespace sim {

using Nanos = long long;

constexpr Nanos kNanosPerMs = 1000000;
// One character on the line: start bit, 8 data bits, stop bit at 9600 baud.
constexpr Nanos kByteTime = 10LL * 1000000000 / 9600;

inline Nanos monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanos(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Options
{
    std::string link;
    Nanos autoToggle = 0;
    Nanos answerDelay = 0;
    Nanos latency = 0;
    bool paced = false;
    bool trace = false;
    Nanos powerCut = 3000 * kNanosPerMs;
    std::string inputs = "0000";
    std::string relays = "0000";
    // The relay (R-U) whose every off is ignored; 0 for none.
    char stuck = 0;
};

} // namespace sim
