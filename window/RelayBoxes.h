#pragma once

#include "Channel.h"
#include "ModuleLink.h"

#include <QObject>

#include <array>
#include <optional>

class ModuleLink;
class QCheckBox;

// The four relay boxes: what each shows, what a toggle of one sends, and
// what its tooltip says.
//
// A box toggled by a click asks the link to switch its relay, with the
// rules. A box the window's refresh toggles sends the module the state just
// read, past the rules, since nobody asked for a change (the echo); any
// other state the link learns is only shown.
class RelayBoxes : public QObject
{
    Q_OBJECT

public:
    RelayBoxes(const std::array<QCheckBox *, 4> &boxes, QObject *parent = nullptr);

    void setLink(ModuleLink *link) { m_link = link; }
    // The relay a box switches, by its place in the window.
    std::optional<Channel> relayOf(const QObject *box) const;
    QCheckBox *box(const Channel &relay) const { return m_boxes[relay.number - 1]; }

    // Shows the relay's state, or unknown (disabled, neither ticked nor
    // clear). asClick: a known state that differs from the one the box last
    // showed counts as a click on it.
    void show(const Channel &relay, std::optional<bool> state, bool asClick);
    void showAllUnknown();

    // While the window's own refresh reads the module.
    void setRefreshing(bool refreshing) { m_refreshing = refreshing; }
    bool isRefreshing() const { return m_refreshing; }
    // What the box's toggle sends: the refresh's echo, or the operator's ask.
    void send(const QObject *box);

    // The tooltip's line about the relay's timed off; empty seconds: none.
    void showTimeLeft(const Channel &relay, std::optional<qint64> seconds);
    // The tooltip's line about what the relay's schedule does next.
    void showNextSwitch(const Channel &relay, const std::optional<NextSwitch> &next);
    // The tooltip's line about the relay's last switch and who made it;
    // empty: none known (another port or module was chosen).
    void showLastSwitch(const Channel &relay, const std::optional<ChannelEvent> &event);

signals:
    // A box changed by a click or by the refresh; cbReleClick follows.
    void toggled(QObject *box);

private:
    void updateToolTip(int index);

    std::array<QCheckBox *, 4> m_boxes;
    // What each box last showed as known; a box starts clear.
    std::array<bool, 4> m_shown{};
    std::array<QString, 4> m_timeLeft;
    std::array<QString, 4> m_next;
    std::array<QString, 4> m_last;
    ModuleLink *m_link = nullptr;
    bool m_refreshing = false;
};
