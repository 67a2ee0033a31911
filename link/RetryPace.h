#pragma once

#include <QtGlobal>

#include <optional>

// When a switch that did not go as asked is tried again: at once, then
// after 1 s, 2 s, 4 s ... and at most a minute apart, for as long as it is
// owed or wanted; from the start again once the module obeys.
class RetryPace
{
public:
    static constexpr qint64 kFirstPauseMs = 1000;
    static constexpr qint64 kLongestPauseMs = 60 * 1000;

    // The pause after so many failed tries in a row.
    static qint64 pauseAfter(int failures);

    // A try did not go as asked; how many in a row have not.
    int failed(qint64 nowMs);
    void obeyed() { *this = RetryPace(); }

    int failures() const { return m_failures; }
    bool mayTry(qint64 nowMs) const { return nowMs >= m_nextTryMs; }
    // When the next try may be made; empty when one may be made at any time.
    std::optional<qint64> nextTryMs() const;

    friend bool operator==(const RetryPace &, const RetryPace &) = default;

private:
    int m_failures = 0;
    qint64 m_nextTryMs = 0;
};
