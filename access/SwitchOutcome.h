#pragma once

#include "Channel.h"
#include "ModuleLink.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

// What came of one switch a front end asked for.
struct SwitchResult
{
    // As the module reported it in its answer, or as read back; when no
    // answer came in time, as the account knows it then.
    std::optional<bool> state;
    // The module said so in its answer to this switch.
    bool confirmed = false;
    // The interlock partner that kept the relay off.
    std::optional<Channel> blockedBy;
};

// Waits for the outcome of one switch asked of a link: the link's answer,
// or, when none comes, the time running out. Made before the switch is
// asked for; says finished() once.
class SwitchOutcome : public QObject
{
    Q_OBJECT

public:
    // A link answers at once on a port and within kConfirmMs through a
    // broker; the margin is for a loaded machine.
    static constexpr int kWaitMs = ModuleLink::kConfirmMs * 5;

    SwitchOutcome(ModuleLink *link, const Channel &relay, bool asked, QObject *parent = nullptr);

    bool isDone() const { return m_done; }
    const SwitchResult &result() const { return m_result; }
    // Runs an event loop until the outcome is in (for a command line).
    const SwitchResult &wait();

signals:
    void finished(const SwitchResult &result);

private:
    void finish(std::optional<bool> state, bool confirmed);

    QPointer<ModuleLink> m_link;
    Channel m_relay;
    SwitchResult m_result;
    QTimer m_timer;
    bool m_done = false;
};
