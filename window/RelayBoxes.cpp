#include "RelayBoxes.h"

#include "EventTexts.h"
#include "LinkTexts.h"
#include "ModuleLink.h"

#include <QCheckBox>
#include <QSignalBlocker>

RelayBoxes::RelayBoxes(const std::array<QCheckBox *, 4> &boxes, QObject *parent) : QObject(parent), m_boxes(boxes)
{
    for (int i = 0; i < 4; ++i) {
        QCheckBox *box = m_boxes[i];
        // toggled, not clicked: a state set by the program counts as a click
        // too, so a refresh that changes a box switches its relay to the state read.
        connect(box, &QCheckBox::toggled, this, [this, box, i] {
            m_shown[i] = box->isChecked();
            emit toggled(box);
        });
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

void RelayBoxes::send(const QObject *sender)
{
    const std::optional<Channel> relay = relayOf(sender);
    if (!relay || !m_link)
        return;
    const bool on = box(*relay)->isChecked();
    if (m_refreshing)
        m_link->echo(*relay, on);
    else
        m_link->switchRelay(*relay, on);
}

void RelayBoxes::show(const Channel &relay, std::optional<bool> state, bool asClick)
{
    const int index = relay.number - 1;
    QCheckBox *box = m_boxes[index];
    if (!state) {
        const QSignalBlocker quiet(box);
        box->setEnabled(false);
        box->setCheckState(Qt::PartiallyChecked);
        box->setAccessibleDescription(LinkTexts::stateWord(state));
        return;
    }
    {
        // Back to what the box last showed as known, so that "a state
        // different from the one it shows" compares with that; a box that
        // was unknown is a two-state box again, which a click never leaves
        // in the middle state.
        const QSignalBlocker quiet(box);
        box->setCheckState(m_shown[index] ? Qt::Checked : Qt::Unchecked);
        box->setTristate(false);
        box->setEnabled(true);
        box->setAccessibleDescription(LinkTexts::stateWord(state));
        if (!asClick)
            box->setChecked(*state);
    }
    m_shown[index] = *state;
    if (asClick)
        box->setChecked(*state);
}

void RelayBoxes::showAllUnknown()
{
    for (const Channel &relay : Channel::all().mid(4))
        show(relay, std::nullopt, false);
}

void RelayBoxes::showTimeLeft(const Channel &relay, std::optional<qint64> seconds)
{
    const int index = relay.number - 1;
    QString text;
    if (seconds) {
        text = *seconds < 60 ? tr("Vypne se za %1 s").arg(*seconds)
                             : tr("Vypne se za %1 min %2 s").arg(*seconds / 60).arg(*seconds % 60);
    }
    if (text == m_timeLeft[index])
        return;
    m_timeLeft[index] = text;
    updateToolTip(index);
}

void RelayBoxes::showNextSwitch(const Channel &relay, const std::optional<NextSwitch> &next)
{
    const int index = relay.number - 1;
    QString text;
    if (next) {
        const QDateTime at = next->at.toLocalTime();
        const QString time = at.toString(QStringLiteral("HH:mm"));
        if (at.date() == QDate::currentDate())
            text = next->on ? tr("Zapne se v %1 (plán)").arg(time) : tr("Vypne se v %1 (plán)").arg(time);
        else
            text = next->on ? tr("Zapne se %1 v %2 (plán)").arg(at.date().toString(Qt::ISODate), time)
                            : tr("Vypne se %1 v %2 (plán)").arg(at.date().toString(Qt::ISODate), time);
    }
    if (text == m_next[index])
        return;
    m_next[index] = text;
    updateToolTip(index);
}

void RelayBoxes::showLastSwitch(const Channel &relay, const std::optional<ChannelEvent> &event)
{
    const int index = relay.number - 1;
    m_last[index] = event ? EventTexts::lastSwitch(*event) : QString();
    updateToolTip(index);
}

void RelayBoxes::updateToolTip(int index)
{
    QStringList lines;
    for (const QString &line : {m_timeLeft[index], m_next[index], m_last[index]}) {
        if (!line.isEmpty())
            lines << line;
    }
    m_boxes[index]->setToolTip(lines.join(u'\n'));
}
