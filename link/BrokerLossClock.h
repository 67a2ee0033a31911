#pragma once

#include <QtGlobal>

#include <optional>

// When a bridge without its broker has been so for long enough, on its
// owner's steady clock: due once for each time the broker goes.
class BrokerLossClock
{
public:
    void setAfterMs(qint64 ms) { m_afterMs = ms; }
    qint64 afterMs() const { return m_afterMs; }

    // Back: nothing is due. Gone: the loss counts from now, once.
    void connected(bool connected, qint64 nowMs)
    {
        if (connected) {
            m_dueMs.reset();
            m_done = false;
        } else if (!m_dueMs && !m_done && m_afterMs > 0) {
            m_dueMs = nowMs + m_afterMs;
        }
    }
    std::optional<qint64> dueMs() const { return m_dueMs; }
    // True once, when due; only the broker's return counts again.
    bool takeIfDue(qint64 nowMs)
    {
        if (!m_dueMs || nowMs < *m_dueMs)
            return false;
        m_dueMs.reset();
        m_done = true;
        return true;
    }

private:
    qint64 m_afterMs = 0;
    std::optional<qint64> m_dueMs;
    bool m_done = false;
};
