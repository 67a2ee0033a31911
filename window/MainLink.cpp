// The window following its module's link: lamps, boxes, names, the status
// line and the history, as the link says.
#include "Main.h"

#include "Design.h"
#include "ErrorDisplay.h"
#include "Exception.h"
#include "ClientName.h"
#include "HistoryWindow.h"
#include "LampAccessible.h"
#include "LinkTexts.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "PortMenu.h"
#include "RelayBoxes.h"
#include "WindowSlot.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

void TfMain::follow(ModuleLink *link)
{
    if (m_followed && m_followed != link)
        forgetLastSwitches();
    // Only the link shown is followed.
    if (m_followed && m_followed != link) {
        disconnect(m_followed, nullptr, this, nullptr);
        disconnect(m_followed, nullptr, m_relays, nullptr);
    }
    m_followed = link;
    m_relays->setLink(link);
    connect(link, &ModuleLink::stateRead, this, &TfMain::onStateRead, Qt::UniqueConnection);
    connect(link, &ModuleLink::stateReported, this, &TfMain::onStateReported, Qt::UniqueConnection);
    connect(link, &ModuleLink::switched, this, &TfMain::onSwitched, Qt::UniqueConnection);
    connect(link, &ModuleLink::linkChanged, this, &TfMain::onLinkChanged, Qt::UniqueConnection);
    connect(link, &ModuleLink::setupChanged, this, &TfMain::showNames, Qt::UniqueConnection);
    connect(link, &ModuleLink::timeLeft, m_relays, &RelayBoxes::showTimeLeft, Qt::UniqueConnection);
    connect(link, &ModuleLink::nextSwitchChanged, m_relays,
            [this, link](const Channel &relay) { m_relays->showNextSwitch(relay, link->nextSwitch(relay)); });
    connect(link, &ModuleLink::faultChanged, m_relays, [this, link](const Channel &relay) {
        m_relays->showFault(relay, link->fault(relay), link->faultSince(relay));
    });
    // What the rules could not do goes to the window's log.
    connect(link, &ModuleLink::notice, this, &TfMain::onNotice, Qt::UniqueConnection);
    // Offs that may not outlive the window: the operator is told.
    connect(link, &ModuleLink::stateFileProblem, this, &TfMain::onStateFileProblem, Qt::UniqueConnection);
    for (const Channel &relay : Channel::relays()) {
        m_relays->showTimeLeft(relay, link->secondsUntilOff(relay));
        m_relays->showNextSwitch(relay, link->nextSwitch(relay));
        m_relays->showFault(relay, link->fault(relay), link->faultSince(relay));
    }
    showNames();
    showKnownStates();
    showLinkStatus();
}

void TfMain::onStateRead(const Channel &channel, std::optional<bool> state)
{
    if (sender() != link())
        return;
    if (channel.kind == Channel::Kind::Relay)
        m_relays->show(channel, state);
    else
        showInput(channel.number - 1, state);
}

void TfMain::onStateReported(const Channel &channel, bool state)
{
    if (sender() != link())
        return;
    if (channel.kind == Channel::Kind::Input)
        Kavlet1Change(sender(), channel.letter(), state, Now());
    else
        // The box shows the relay as the account has it, reported or not.
        m_relays->show(channel, link()->knownState(channel));
}

void TfMain::onSwitched(const Channel &relay, bool, std::optional<bool> state, bool)
{
    if (sender() != link())
        return;
    // The box shows what the relay is, as the module reported it or as one
    // read finds it: a click already shows it, and a relay that the rules
    // switched (an interlock, a timed off, a return) is shown so too.
    m_relays->show(relay, state);
}

void TfMain::onLinkChanged()
{
    if (sender() != link())
        return;
    m_portMenu->noteOpenResult(link()->report());
    // Silent, lost or closed: nothing is known any more, and it shows at once.
    showKnownStates();
    showLinkStatus();
}

void TfMain::showKnownStates()
{
    for (const Channel &channel : Channel::all()) {
        const std::optional<bool> state = link()->knownState(channel);
        if (channel.kind == Channel::Kind::Relay)
            m_relays->show(channel, state);
        else
            showInput(channel.number - 1, state);
    }
}

void TfMain::showInput(int index, std::optional<bool> state)
{
    Shape *lamp = m_lamps[index];
    lamp->setBrushColor(state ? ColBool(*state) : kColorGrey);
    // Its description follows the colour; only a listening screen reader is told.
    QAccessibleEvent changed(lamp, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

QString TfMain::caption(const Channel &channel) const
{
    return LinkTexts::caption(channel, m_access ? link()->setup().name(channel) : QString());
}

void TfMain::showNames()
{
    const ChannelSetup setup = link()->setup();
    int namedLabel = 0;
    int namedBox = 0;
    for (int i = 0; i < 4; ++i) {
        const Channel input{Channel::Kind::Input, i + 1};
        const Channel relay{Channel::Kind::Relay, i + 1};
        QCheckBox *box = m_relays->box(relay);
        m_labels[i]->setText(caption(input));
        // Screen readers name the lamp after its label.
        m_lamps[i]->setAccessibleName(caption(input));
        box->setText(caption(relay));
        if (!setup.name(input).isEmpty())
            namedLabel = qMax(namedLabel, m_labels[i]->sizeHint().width());
        if (!setup.name(relay).isEmpty())
            namedBox = qMax(namedBox, box->sizeHint().width());
    }
    // The designed places; only the operator's own names move them, as far
    // as they need.
    const Design::NamedLayout layout = Design::layoutForNames(namedLabel, namedBox);
    for (int i = 0; i < 4; ++i) {
        QCheckBox *box = m_relays->box(Channel{Channel::Kind::Relay, i + 1});
        m_labels[i]->resize(qMax(Design::labelRect(i).width(), m_labels[i]->sizeHint().width()), m_labels[i]->height());
        box->setGeometry(layout.boxLeft, box->y(), qMax(Design::boxRect(i).width(), box->sizeHint().width()), box->height());
    }
    m_clientWidth = layout.clientWidth;
    fitClientArea();
}

void TfMain::showLinkStatus()
{
    // The link's own words: what is wrong with it, what is grey and why,
    // what did not go as asked.
    const LinkReport report = link()->report();
    stLink->setStatus(report.title, LinkTexts::problem(report));
    // In the caption too, where the window list and the keyboard reach it.
    setWindowTitle(QStringLiteral("Kavlet – ") + stLink->status());
}

void TfMain::onNotice(const QString &text)
{
    qWarning("kavlet: %s", qPrintable(text));
}

void TfMain::onStateFileProblem(const QString &problem, bool reading)
{
    // Not inside the report or read that led to it: the box's own loop
    // would hold up what the module says meanwhile.
    const std::string text = LinkTexts::stateFileProblem(problem, reading).toStdString();
    QTimer::singleShot(0, this, [text] { ShowException(Exception(text)); });
}

void TfMain::onEvent(const ChannelEvent &event)
{
    // A relay's obedience is said by its own line of the tooltip.
    if (!event.linkUp && event.channel.kind == Channel::Kind::Relay && event.fault == RelayFault::None)
        m_relays->showLastSwitch(event.channel, event);
    if (m_history)
        m_history->add(event);
}

void TfMain::forgetLastSwitches()
{
    for (const Channel &relay : Channel::relays())
        m_relays->showLastSwitch(relay, std::nullopt);
}

void TfMain::showHistory()
{
    if (!m_history) {
        m_history = new HistoryWindow(m_access->events(), [this](const Channel &channel) { return caption(channel); },
                                      this);
        m_history->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}
