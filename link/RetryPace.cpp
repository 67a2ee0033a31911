/*
 * Counts failed tries in a row and works out from them when the next may be made.
 */
#include "RetryPace.h"

qint64 RetryPace::pauseAfter(int failures)
{
    if (failures <= 1)
        return 0;
    // Five failures give 3 doublings, 8000 ms; eight give 64000, cut to 60000. The cap of 16 keeps
    // the shift from overflowing.
    const int doublings = qMin(failures - 2, 16);
    return qMin(kFirstPauseMs << doublings, kLongestPauseMs);
}

int RetryPace::failed(qint64 nowMs)
{
    ++m_failures;
    m_nextTryMs = nowMs + pauseAfter(m_failures);
    return m_failures;
}

std::optional<qint64> RetryPace::nextTryMs() const
{
    if (m_failures == 0)
        return std::nullopt;
    return m_nextTryMs;
}
