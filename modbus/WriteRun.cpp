/*
 * Works through a list of relay switches one at a time, waiting for each outcome before asking for
 * the next. start() enters next(), which takes the first entry off the list, asks the module for
 * it and leaves the answer to finished(); that one either schedules next() again or ends the run.
 * A failed switch leaves the rest of the list unasked, and nothing here undoes those confirmed
 * before it.
 */
#include "WriteRun.h"

#include "CommandTexts.h"
#include "Log.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "StateWords.h"
#include "SwitchOutcome.h"

#include <QTimer>

WriteRun::WriteRun(ModuleAccess *access, const QList<ModbusWrites::Switch> &switches, const Requester &by,
                   QObject *parent)
    : QObject(parent), m_access(access), m_switches(switches), m_by(by)
{
}

void WriteRun::start()
{
    next();
}

void WriteRun::next()
{
    if (m_switches.isEmpty()) {
        end(true);
        return;
    }
    // The pointer turns null when the access is destroyed between two switches; the run then
    // counts as failed.
    if (!m_access) {
        end(false);
        return;
    }
    const ModbusWrites::Switch wanted = m_switches.takeFirst();
    const QString what = wanted.pulseMs ? QStringLiteral("pulse %1 ms").arg(wanted.pulseMs) : StateName(wanted.on);
    Log(LogLevel::Info, QStringLiteral("%1 %2 by %3 %4").arg(wanted.relay.name(), what, m_by.source, m_by.client));
    // Made before the switch is asked: on a port its answer comes at once.
    auto *outcome = new SwitchOutcome(m_access->link(), wanted.relay, wanted.on, this);
    connect(outcome, &SwitchOutcome::finished, this, [this, outcome, wanted](const SwitchResult &result) {
        outcome->deleteLater();
        finished(wanted, result);
    });
    using Action = SwitchRequest::Action;
    m_access->ask({.relay = wanted.relay,
                   .action = wanted.pulseMs ? Action::Pulse : wanted.on ? Action::On : Action::Off,
                   .pulseMs = wanted.pulseMs,
                   .by = m_by});
}

void WriteRun::finished(const ModbusWrites::Switch &wanted, const SwitchResult &result)
{
    // A confirmed answer has to carry the wanted state as well: off confirmed when on was asked
    // ends the run.
    if (result.confirmed && !result.blockedBy && result.state == wanted.on) {
        // The next switch after this turn of the loop: the link is done
        // with this one's signals.
        QTimer::singleShot(0, this, &WriteRun::next);
        return;
    }
    const ModuleLink *link = m_access ? m_access->link() : nullptr;
    const QString why = result.blockedBy && link
                            ? CommandTexts::blocked(*link, wanted.relay, *result.blockedBy)
                            : QStringLiteral("%1 %2: the module did not confirm it").arg(wanted.relay.name(), StateName(wanted.on));
    Log(LogLevel::Warning, QStringLiteral("%1 %2: %3").arg(m_by.source, m_by.client, why));
    end(false);
}

void WriteRun::end(bool confirmed)
{
    // The object lives until control is back in the event loop, so next() or finished() can still
    // return into it.
    emit done(confirmed);
    deleteLater();
}
