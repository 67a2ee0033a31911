#pragma once

#include "Channel.h"
#include "ModuleLink.h"

#include <QObject>

#include <array>
#include <optional>

class ModuleLink;
class QCheckBox;

// The four relay boxes: what each shows, what a click on one sends, and
// what its tooltip says. A box shows the link's state of its relay and
// nothing of its own; a click asks the link to switch the relay, with the
// rules, and the box then shows what the link says of it.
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
    // clear); nothing is sent.
    void show(const Channel &relay, std::optional<bool> state);
    void showAllUnknown();

    // A click on the box: the link is asked for the state the box now shows.
    void send(const QObject *box);

    // The tooltip's line about the relay's timed off; empty seconds: none.
    void showTimeLeft(const Channel &relay, std::optional<qint64> seconds);
    // The tooltip's line about what the relay's schedule does next.
    void showNextSwitch(const Channel &relay, const std::optional<NextSwitch> &next);
    // The tooltip's line about the relay's last switch and who made it;
    // empty: none known (another port or module was chosen).
    void showLastSwitch(const Channel &relay, const std::optional<ChannelEvent> &event);
    // The tooltip's line about a relay that does not do as it is told.
    void showFault(const Channel &relay, RelayFault fault, const QDateTime &since);

signals:
    // A box clicked (or toggled from the keyboard); cbReleClick follows.
    void clicked(QObject *box);

private:
    void updateToolTip(int index);

    std::array<QCheckBox *, 4> m_boxes;
    std::array<QString, 4> m_timeLeft;
    std::array<QString, 4> m_next;
    std::array<QString, 4> m_last;
    std::array<QString, 4> m_fault;
    ModuleLink *m_link = nullptr;
};
