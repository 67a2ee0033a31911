#pragma once

#include "ModuleAccess.h"
#include "ModuleTopics.h"

#include <QObject>
#include <QQueue>

#include <functional>

// The commands clients of the broker send to a module's relays: read from
// their topics (set, pulse), checked, and carried out one per turn of the
// event loop, so that the broker is served meanwhile. What is refused is
// logged, never carried out: a retained command, one too long, one that
// names no relay or says nothing a relay can do.
class BridgeCommands : public QObject
{
    Q_OBJECT

public:
    // Longest command payload looked at: a JSON command with a client's name.
    static constexpr int kMaxCommandBytes = 512;
    // Commands waiting at most; more are refused with a warning.
    static constexpr int kMaxQueuedCommands = 100000;

    using CarryOut = std::function<void(const SwitchRequest &)>;

    BridgeCommands(const ModuleTopics &topics, CarryOut carryOut, QObject *parent = nullptr);

    // False when the topic is no command topic of the module.
    bool take(const QString &topic, const QByteArray &payload, bool retained);

    // What a payload says, fit for one log line: printable, and not too long.
    static QString quoted(const QByteArray &payload);

private:
    using Action = SwitchRequest::Action;

    void takePulse(const Channel &relay, const QByteArray &payload, const QString &topic);
    void takeSet(const Channel &relay, const QByteArray &payload, const QString &topic);
    void enqueue(const SwitchRequest &request, const QString &topic);
    void scheduleNext();
    void runNext();

    const ModuleTopics &m_topics;
    CarryOut m_carryOut;
    QQueue<SwitchRequest> m_commands;
    bool m_scheduled = false;
};
