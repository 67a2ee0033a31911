#pragma once

// How long the module's line takes, and how long it is waited for.

// A command and its answer: 7 characters of 10 bits at 9600 baud.
inline constexpr double kExchangeLineTimeMs = 7 * 10 * 1000.0 / 9600;

// Line time of a command and its answer (7.3 ms), a USB adapter's 16 ms
// latency timer, and room for a loaded machine's scheduling: behind such an
// adapter, with a build running beside, answers came within 32 ms, and one
// in several thousand took over 50. A module that does not answer costs
// this much per exchange.
inline constexpr int kAnswerTimeoutMs = 75;
