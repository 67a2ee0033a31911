/*
 * Turns messages on a module's command topics into switch requests and hands them to a callback,
 * one per turn of the event loop. take() sorts out by topic, retained flag and size what may go
 * further, takePulse() and takeSet() read the payload, and enqueue() puts the request on a queue.
 * From there a chain of zero timers drives runNext() until the queue is empty. What is refused on
 * the way is logged and leaves the queue as it was.
 */
#include "BridgeCommands.h"

#include "Limits.h"
#include "Log.h"
#include "StateWords.h"

#include <QTimer>

namespace {

// A command of a client of the broker, named as it names itself.
Requester fromBroker(const QString &client)
{
    return Requester{QStringLiteral("broker"), client};
}

} // namespace

// The topics are held by reference, not copied, so the ModuleTopics passed in must outlive this
// object.
BridgeCommands::BridgeCommands(const ModuleTopics &topics, CarryOut carryOut, QObject *parent)
    : QObject(parent), m_topics(topics), m_carryOut(std::move(carryOut))
{
}

QString BridgeCommands::quoted(const QByteArray &payload)
{
    QString text;
    for (const char c : payload.left(32))
        text += (c >= 0x20 && c < 0x7f) ? QChar::fromLatin1(c) : QChar(u'?');
    return u'\'' + text + (payload.size() > 32 ? QStringLiteral("...'") : QStringLiteral("'"));
}

bool BridgeCommands::take(const QString &topic, const QByteArray &payload, bool retained)
{
    // The result says whose topic it is, not whether the command was accepted: a refused command
    // still returns true, so that the caller does not look for another meaning in it.
    const bool isPulse = topic.endsWith(QStringLiteral("/pulse"));
    if (!topic.startsWith(m_topics.base() + QStringLiteral("/relay/")) || !(isPulse || topic.endsWith(QStringLiteral("/set"))))
        return false;
    const std::optional<Channel> relay = m_topics.commandRelay(topic, isPulse ? QStringLiteral("pulse") : QStringLiteral("set"));
    if (!relay) {
        Log(LogLevel::Warning, QStringLiteral("ignored a command for no relay: %1").arg(topic));
        return true;
    }
    if (retained) {
        // A stale retained command must never switch a relay at a restart.
        Log(LogLevel::Warning, QStringLiteral("ignored a retained command on %1").arg(topic));
        return true;
    }
    // Checked before parsing, so that an oversized payload costs no more than a log line; exactly
    // 512 bytes still pass.
    if (payload.size() > kMaxCommandBytes) {
        Log(LogLevel::Warning, QStringLiteral("ignored a command of %1 bytes on %2").arg(payload.size()).arg(topic));
        return true;
    }
    if (isPulse)
        takePulse(*relay, payload, topic);
    else
        takeSet(*relay, payload, topic);
    return true;
}

void BridgeCommands::takePulse(const Channel &relay, const QByteArray &payload, const QString &topic)
{
    const std::optional<Payload::Command> command = Payload::parseCommand(payload, QStringLiteral("ms"));
    if (!command) {
        Log(LogLevel::Warning, QStringLiteral("ignored command %1 on %2 (milliseconds, or {\"ms\":..., \"client\":...})")
                                   .arg(quoted(payload), topic));
        return;
    }
    const std::optional<qint64> ms = ParsePulseMs(command->value);
    if (!ms) {
        Log(LogLevel::Warning,
            QStringLiteral("ignored pulse %1 on %2 (milliseconds, 1 to %3)").arg(quoted(payload), topic).arg(kMaxPulseMs));
        return;
    }
    enqueue({.relay = relay, .action = Action::Pulse, .pulseMs = *ms, .by = fromBroker(command->client)}, topic);
}

void BridgeCommands::takeSet(const Channel &relay, const QByteArray &payload, const QString &topic)
{
    const std::optional<Payload::Command> command = Payload::parseCommand(payload, QStringLiteral("state"));
    if (!command) {
        Log(LogLevel::Warning,
            QStringLiteral("ignored command %1 on %2 (ON, OFF or TOGGLE, or {\"state\":..., \"client\":...})")
                .arg(quoted(payload), topic));
        return;
    }
    const QString word = QString::fromUtf8(command->value);
    Action action;
    // ON and OFF are tried first, and TOGGLE only when that gives no state; spaces around it and
    // its case do not matter, so " toggle " is taken.
    if (const std::optional<bool> state = ParseOnOff(word))
        action = *state ? Action::On : Action::Off;
    else if (word.trimmed().compare(QStringLiteral("TOGGLE"), Qt::CaseInsensitive) == 0)
        action = Action::Toggle;
    else {
        Log(LogLevel::Warning, QStringLiteral("ignored command %1 on %2 (ON, OFF or TOGGLE)").arg(quoted(payload), topic));
        return;
    }
    enqueue({.relay = relay, .action = action, .by = fromBroker(command->client)}, topic);
}

void BridgeCommands::enqueue(const SwitchRequest &request, const QString &topic)
{
    if (m_commands.size() >= kMaxQueuedCommands) {
        Log(LogLevel::Error, QStringLiteral("%1 commands wait already; refused one on %2").arg(m_commands.size()).arg(topic));
        return;
    }
    m_commands.enqueue(request);
    scheduleNext();
}

void BridgeCommands::scheduleNext()
{
    // At most one timer is pending. Of three commands arriving in one turn, the first sets the
    // timer and the others only queue, then runNext() sets it again for each of them.
    if (m_scheduled || m_commands.isEmpty())
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, &BridgeCommands::runNext);
}

void BridgeCommands::runNext()
{
    // Cleared before the callback runs, so that a command queued from inside it can set the timer;
    // the call at the end then finds it set and does nothing.
    m_scheduled = false;
    if (m_commands.isEmpty())
        return;
    m_carryOut(m_commands.dequeue());
    scheduleNext();
}
