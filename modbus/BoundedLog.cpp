/*
 * Says a warning at once unless one was said within the last second; otherwise drops and counts
 * it.
 */
#include "BoundedLog.h"

#include "Log.h"

void BoundedLog::warn(const QString &text)
{
    const qint64 now = m_steadyMs();
    if (m_said && now - m_lastMs < 1000) {
        ++m_left;
        return;
    }
    m_said = true;
    m_lastMs = now;
    Log(LogLevel::Warning, m_left ? QStringLiteral("%1 (and %2 more left out)").arg(text).arg(m_left) : text);
    m_left = 0;
}
