/*
 * Follows one switch through the link's signals to a single result, with a timer as the fallback.
 */
#include "SwitchOutcome.h"

#include <QEventLoop>

SwitchOutcome::SwitchOutcome(ModuleLink *link, const Channel &relay, bool asked, QObject *parent)
    : QObject(parent), m_link(link), m_relay(relay)
{
    connect(link, &ModuleLink::switched, this,
            [this, asked](const Channel &switched, bool was, std::optional<bool> state, bool confirmed,
                          SwitchSource source) {
                // Other relays, the opposite direction and switches from another source, such as a
                // schedule, must not end the wait.
                if (switched == m_relay && was == asked && source == SwitchSource::Asked)
                    finish(state, confirmed);
            });
    connect(link, &ModuleLink::blocked, this, [this](const Channel &switched, const Channel &by) {
        if (switched == m_relay && !m_done)
            m_result.blockedBy = by;
    });
    m_timer.setSingleShot(true);
    // The link may be gone by now, and the state is then unknown.
    connect(&m_timer, &QTimer::timeout, this,
            [this] { finish(m_link ? m_link->knownState(m_relay) : std::nullopt, false); });
    m_timer.start(kWaitMs);
}

void SwitchOutcome::finish(std::optional<bool> state, bool confirmed)
{
    if (m_done)
        return;
    // Set before the signal, so a late answer cannot finish twice.
    m_done = true;
    m_timer.stop();
    m_result.state = state;
    m_result.confirmed = confirmed;
    emit finished(m_result);
}

const SwitchResult &SwitchOutcome::wait()
{
    // finished() does not come again, so a loop started after it would never quit.
    if (!m_done) {
        QEventLoop loop;
        connect(this, &SwitchOutcome::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return m_result;
}
