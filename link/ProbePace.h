#pragma once

#include <QtGlobal>

#include <optional>

// When a port's owner next asks its module whether it is there, or reads
// again what went unanswered: each second while something needs to know,
// and what keeps going unanswered less and less often, down to a minute.
class ProbePace
{
public:
    static constexpr int kReturnProbeMs = 1000;
    static constexpr int kLongestRereadMs = 60 * 1000;

    // needed: something needs to know now; answers: the module does.
    void plan(bool needed, bool answers, qint64 nowMs)
    {
        if (!needed)
            m_nextMs.reset();
        else if (!m_nextMs)
            m_nextMs = nowMs + (answers ? m_rereadMs : kReturnProbeMs);
    }
    std::optional<qint64> nextMs() const { return m_nextMs; }
    // True once, when due.
    bool takeIfDue(qint64 nowMs)
    {
        if (!m_nextMs || nowMs < *m_nextMs)
            return false;
        m_nextMs.reset();
        return true;
    }
    // What went unanswered was read again: still so, asked again later,
    // not in a loop.
    void reread(bool stillUnanswered)
    {
        m_rereadMs = stillUnanswered ? qMin(2 * m_rereadMs, kLongestRereadMs) : kReturnProbeMs;
        m_nextMs.reset();
    }
    // A refresh, or the module back: reread at the first pace again.
    void afresh() { m_rereadMs = kReturnProbeMs; }

private:
    std::optional<qint64> m_nextMs;
    int m_rereadMs = kReturnProbeMs;
};
