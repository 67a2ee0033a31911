/*
 * Ties four check boxes to the relays numbered 1 to 4, with box and text arrays indexed by number
 * minus one. A user's click leaves as clicked(), and send() passes the box's new state to the
 * link; show() works the other way and puts a reported state on the box. The tooltip is put
 * together from four separately kept lines, so an update of one leaves the others in place.
 */
#include "RelayBoxes.h"

#include "EventTexts.h"
#include "RelayTexts.h"
#include "LinkTexts.h"
#include "ModuleLink.h"

#include <QCheckBox>
#include <QSignalBlocker>

RelayBoxes::RelayBoxes(const std::array<QCheckBox *, 4> &boxes, QObject *parent) : QObject(parent), m_boxes(boxes)
{
    for (QCheckBox *box : m_boxes) {
        // Only the operator's click: what the program shows is never a switch.
        connect(box, &QCheckBox::clicked, this, [this, box] { emit clicked(box); });
    }
}

std::optional<Channel> RelayBoxes::relayOf(const QObject *box) const
{
    for (int i = 0; i < 4; ++i) {
        if (m_boxes[i] == box)
            return Channel{Channel::Kind::Relay, i + 1};
    }
    return std::nullopt;
}

// Qt has already toggled the box when clicked arrives, so isChecked() is the state asked for, not
// the former one. An unknown sender or a missing link sends nothing.
void RelayBoxes::send(const QObject *sender)
{
    const std::optional<Channel> relay = relayOf(sender);
    if (!relay || !m_link)
        return;
    m_link->switchRelay(*relay, box(*relay)->isChecked());
}

// The relay number must be 1 to 4, as it indexes the array unchecked. Signals are blocked until
// the method returns, so listeners to toggled do not take a shown state for a user's change.
void RelayBoxes::show(const Channel &relay, std::optional<bool> state)
{
    QCheckBox *box = m_boxes[relay.number - 1];
    const QSignalBlocker quiet(box);
    box->setAccessibleDescription(LinkTexts::stateWord(state));
    if (!state) {
        box->setEnabled(false);
        // Setting the partial state also turns the box into a tristate one, which is why the known
        // state below has to undo that.
        box->setCheckState(Qt::PartiallyChecked);
        return;
    }
    // A box that was unknown is a two-state box again, which a click never
    // leaves in the middle state.
    box->setTristate(false);
    box->setChecked(*state);
    box->setEnabled(true);
}

void RelayBoxes::showAllUnknown()
{
    for (const Channel &relay : Channel::relays())
        show(relay, std::nullopt);
}

// Compares the finished text, not the seconds, so values that read the same leave the tooltip
// untouched.
void RelayBoxes::showTimeLeft(const Channel &relay, std::optional<qint64> seconds)
{
    const int index = relay.number - 1;
    const QString text = RelayTexts::timeLeft(seconds);
    if (text == m_timeLeft[index])
        return;
    m_timeLeft[index] = text;
    updateToolTip(index);
}

void RelayBoxes::showNextSwitch(const Channel &relay, const std::optional<NextSwitch> &next)
{
    const int index = relay.number - 1;
    const QString text = RelayTexts::nextSwitch(next);
    if (text == m_next[index])
        return;
    m_next[index] = text;
    updateToolTip(index);
}

void RelayBoxes::showLastSwitch(const Channel &relay, const std::optional<ChannelEvent> &event)
{
    const int index = relay.number - 1;
    // No event clears the line, so the last switch of a former port or module does not linger.
    m_last[index] = event ? EventTexts::lastSwitch(*event) : QString();
    updateToolTip(index);
}

void RelayBoxes::showFault(const Channel &relay, RelayFault fault, const QDateTime &since)
{
    const int index = relay.number - 1;
    const QString text = LinkTexts::faultSince(fault, since);
    if (text == m_fault[index])
        return;
    m_fault[index] = text;
    updateToolTip(index);
}

// The order is fixed, with the fault on top. Empty lines are left out: with only a fault and a
// last switch known, the tooltip has two lines, and with nothing known it is empty.
void RelayBoxes::updateToolTip(int index)
{
    QStringList lines;
    for (const QString &line : {m_fault[index], m_timeLeft[index], m_next[index], m_last[index]}) {
        if (!line.isEmpty())
            lines << line;
    }
    m_boxes[index]->setToolTip(lines.join(u'\n'));
}
