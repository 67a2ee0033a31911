/*
 * Gives a front end one ModuleLink to follow: the serial link, which lives as long as this object,
 * or a BrokerLink made anew for each module opened through the broker. open picks the way; when
 * the link changes, replaceLink connects it and announces it with linkReplaced. useBroker must
 * have made the client before openModule can work. Channel rules, clock and automation go to the
 * serial link even while a broker link is followed. Switch events and the recorded losses and
 * returns of a link meet in addEvent, which stores them and passes them on.
 */
#include "ModuleAccess.h"

#include "BrokerLink.h"
#include "Kavlet.h"
#include "LinkTexts.h"
#include "ModuleDirectory.h"
#include "MqttClient.h"
#include "SerialLink.h"
#include "SettingsFile.h"

#include <QScopeGuard>


ModuleAccess::ModuleAccess(QObject *parent)
    : QObject(parent), m_kavlet(new TKavlet(this)), m_serialLink(new SerialLink(m_kavlet, this)), m_link(m_serialLink)
{
    m_kavlet->setObjectName(QStringLiteral("Kavlet1"));
    m_serialLink->setPendingOffs(PendingOffs(StateFolder()));
    connect(m_serialLink, &ModuleLink::event, this, &ModuleAccess::addEvent);
    connect(m_serialLink, &ModuleLink::linkChanged, this, &ModuleAccess::noteLink);
    // A device back is a port opened again: what was owed on it is taken over.
    connect(m_kavlet, &TKavlet::reopened, m_serialLink, &SerialLink::takeOverPendingOffs);
}

ModuleAccess::~ModuleAccess()
{
    // The module's link before the broker client it uses.
    delete m_remote;
    m_remote = nullptr;
}

QString ModuleAccess::module() const
{
    return m_remote ? m_remote->id() : QString();
}

int ModuleAccess::comNumber() const
{
    return m_kavlet->ComNumber();
}

// Ignored while the port is open, so the number kept does not change under an open port.
void ModuleAccess::setComNumber(int number)
{
    // Only the low 16 bits reach the port, as the component takes them.
    if (!m_kavlet->isOpen())
        m_kavlet->SetComNumber(quint16(number));
}

QString ModuleAccess::deviceOf(int comNumber) const
{
    return m_kavlet->devicePath(quint16(comNumber));
}

std::optional<BridgeAddress> ModuleAccess::holdingBridge() const
{
    const SerialDevice::Holder &holder = m_kavlet->portHolder();
    if (m_kavlet->isOpen() || m_kavlet->lastOpenFailure() != OpenFailure::InUse
        || holder.program != QStringLiteral("kavlet-mqtt"))
        return std::nullopt;
    return RunningBridgeAddress(holder.pid, m_kavlet->ComNumber());
}

void ModuleAccess::setFrameTrace(std::function<void(const QString &frame)> trace)
{
    // An empty function has to clear OnFrame; wrapped in the lambda below it would look set, and
    // calling it would throw std::bad_function_call.
    if (!trace) {
        m_kavlet->OnFrame = nullptr;
        return;
    }
    m_kavlet->OnFrame = [trace = std::move(trace)](const std::string &frame) {
        trace(QString::fromStdString(frame));
    };
}

BrokerStatus ModuleAccess::brokerStatus() const
{
    BrokerStatus status;
    if (!m_client)
        return status;
    const BrokerSettings &settings = m_client->settings();
    status.address = QStringLiteral("%1:%2").arg(settings.host).arg(settings.port);
    status.connected = m_client->isConnected();
    status.loginRefused = m_client->failure() == MqttClient::Failure::Refused;
    status.user = settings.user;
    status.problem = m_client->failureText();
    return status;
}

QList<ListedModule> ModuleAccess::modules() const
{
    QList<ListedModule> listed;
    if (!m_directory)
        return listed;
    for (const ModuleDirectory::Entry &entry : m_directory->modules())
        listed.append({entry.info.id, entry.info.name, entry.info.port, entry.info.version, entry.online, entry.module});
    return listed;
}

bool ModuleAccess::modulesReady() const
{
    return m_directory && m_directory->isReady();
}

void ModuleAccess::finishBroker(int timeoutMs)
{
    if (m_client)
        m_client->finish(timeoutMs);
}

void ModuleAccess::setChannels(const ChannelSetup &setup)
{
    m_serialLink->setSetup(setup);
}

bool ModuleAccess::useBroker(const RemoteSettings &settings)
{
    // The client stays even when its start failed, so a later call goes by the problem text which
    // the first one left.
    if (m_client)
        return m_brokerProblem.isEmpty();
    m_prefix = settings.prefix;
    m_client = new MqttClient(settings.broker, this);
    m_directory = new ModuleDirectory(m_client, m_prefix, this);
    connect(m_directory, &ModuleDirectory::ready, this, &ModuleAccess::modulesReadied);
    connect(m_directory, &ModuleDirectory::changed, this, &ModuleAccess::modulesChanged);
    connect(m_client, &MqttClient::connected, this, &ModuleAccess::brokerChanged);
    connect(m_client, &MqttClient::disconnected, this, &ModuleAccess::brokerChanged);
    connect(m_client, &MqttClient::connectFailed, this, &ModuleAccess::brokerChanged);
    // Started only after the signals are connected, so that nothing emitted during the start is
    // missed.
    if (m_client->start())
        return true;
    m_brokerProblem = m_client->failureText();
    return false;
}

void ModuleAccess::setAutoReopen(bool on)
{
    m_autoReopen = on;
    // While a broker link is followed the port must stay free, so only the wish is kept;
    // useSerialLink applies it on the way back.
    m_kavlet->setAutoReopen(on && m_link == m_serialLink);
}

void ModuleAccess::setWatchingPresence(bool on)
{
    m_serialLink->setWatchingPresence(on);
}

void ModuleAccess::setAutomation(bool on)
{
    m_serialLink->setAutomation(on);
}

void ModuleAccess::setClock(const Clock &clock)
{
    m_clock = clock;
    m_serialLink->setClock(clock);
}

void ModuleAccess::setBrokerConnected(bool connected)
{
    m_serialLink->setBrokerConnected(connected);
}

void ModuleAccess::setBrokerLostAfterSeconds(int seconds)
{
    // Widened before multiplying: 3000000 seconds are 3000000000 ms, more than a 32-bit int holds.
    m_serialLink->setBrokerLostAfterMs(qint64(seconds) * 1000);
}

void ModuleAccess::applyBrokerLost()
{
    m_serialLink->applyBrokerLost();
}

ModuleLink *ModuleAccess::open(const ModuleChoice &choice)
{
    // A module id wins over a device path, and a device path over the COM number.
    if (!choice.module.isEmpty())
        return openModule(choice.module);
    // Runs once the open below has returned, on either path. openPort and openDevice clear the
    // title, so one set before them would be lost.
    const auto named = qScopeGuard([&] { m_serialLink->setTitle(choice.title); });
    if (!choice.device.isEmpty()) {
        // The device stands for the COM number chosen, where one was.
        if (choice.comPort > 0 && m_kavlet->ComNumber() != choice.comPort && !m_kavlet->isOpen())
            m_kavlet->SetComNumber(quint16(choice.comPort));
        return openDevice(choice.device);
    }
    return openPort(choice.comPort);
}

void ModuleAccess::useSerialLink()
{
    // With the port already followed there is no linkReplaced, and the account of losses goes on.
    if (m_link == m_serialLink)
        return;
    delete m_remote;
    // Must be null before replaceLink, whose applyRequester would otherwise call the deleted link.
    m_remote = nullptr;
    m_kavlet->setAutoReopen(m_autoReopen);
    replaceLink(m_serialLink);
}

// The serial link is connected in the constructor and comes through here again after each spell on
// the broker; the unique connections keep its events from being recorded twice.
void ModuleAccess::replaceLink(ModuleLink *link)
{
    // The link left is deleted, or is the port's, closed: nothing more comes of it.
    m_link = link;
    // A new link has not been told who the front end is, so this comes before linkReplaced lets
    // others use it.
    applyRequester();
    connect(link, &ModuleLink::event, this, &ModuleAccess::addEvent, Qt::UniqueConnection);
    connect(link, &ModuleLink::linkChanged, this, &ModuleAccess::noteLink, Qt::UniqueConnection);
    // Another port or module starts its own account of losses and returns.
    m_linkWasUp.reset();
    m_lossRecorded = false;
    emit linkReplaced(link);
}

void ModuleAccess::setRequester(const Requester &local, const QString &remoteName)
{
    m_local = local;
    m_remoteName = remoteName;
    applyRequester();
}

void ModuleAccess::applyRequester()
{
    // Told even when it is not the link followed, so that it has the right name when the port is
    // chosen again.
    m_serialLink->setRequester(m_local);
    if (m_remote)
        m_remote->setRequester(Requester{QStringLiteral("broker"), m_remoteName});
}

// Through a broker, source "web" with client "alice" becomes "web alice"; without a client the
// front end's own remote name is used.
void ModuleAccess::useRequester(const Requester &by)
{
    m_serialLink->setRequester(by);
    // Through a broker the bridge names the source; the client says who.
    if (m_remote)
        m_remote->setRequester(Requester{QStringLiteral("broker"),
                                         by.client.isEmpty() ? m_remoteName : by.source + u' ' + by.client});
}

bool ModuleAccess::ask(const SwitchRequest &request)
{
    useRequester(request.by);
    // A guard, since the switch below returns from several places and each must give the front end
    // its own name back.
    const auto restore = qScopeGuard([this] { applyRequester(); });
    switch (request.action) {
    case SwitchRequest::Action::Toggle:
        return m_link->toggleRelay(request.relay);
    case SwitchRequest::Action::Pulse:
        m_link->pulseRelay(request.relay, request.pulseMs);
        return true;
    case SwitchRequest::Action::On:
    case SwitchRequest::Action::Off:
        break;
    }
    m_link->switchRelay(request.relay, request.action == SwitchRequest::Action::On);
    return true;
}

void ModuleAccess::refresh(const Requester &by)
{
    useRequester(by);
    const auto restore = qScopeGuard([this] { applyRequester(); });
    refresh();
}

void ModuleAccess::noteLink()
{
    // The serial link stays connected while a broker link is followed, so signals are told apart
    // by their sender. The method therefore works only as a slot.
    if (sender() != m_link || !m_recordLinks)
        return;
    // A module through a broker that has said nothing yet is neither lost
    // nor back. A loss is a link that was up going down; a return, the
    // link up again after a loss (a port opening at the start is neither).
    LinkReport report = m_link->report();
    if (report.state == LinkState::Connecting)
        return;
    const bool up = report.isUp();
    const std::optional<bool> before = std::exchange(m_linkWasUp, up);
    // The state was stored above even if nothing is recorded here. Reports of down, up, down, up
    // give two events: the first has no state before it, the second no recorded loss, and the last
    // two are a loss and a return.
    if (!before || *before == up || (up && !m_lossRecorded))
        return;
    m_lossRecorded = !up;
    // The link's own words, not what is grey for the moment.
    report.troubles.clear();
    ChannelEvent entry;
    entry.time = m_clock.now().toTimeZone(m_clock.zone);
    entry.linkUp = up;
    entry.linkText = LinkTexts::status(report);
    addEvent(entry);
}

void ModuleAccess::addEvent(const ChannelEvent &event)
{
    m_events.add(event);
    emit eventAdded(event);
}

ModuleLink *ModuleAccess::openPort(int comNumber)
{
    useSerialLink();
    m_serialLink->setTitle(QString());
    m_kavlet->setDevice(QString());
    // Only the low 16 bits reach the port, as the component takes them.
    m_kavlet->OpenPort(quint16(comNumber));
    // Comes after the open, as it does on TKavlet::reopened, because what is owed belongs to the
    // port now in use.
    m_serialLink->takeOverPendingOffs();
    return m_serialLink;
}

ModuleLink *ModuleAccess::openDevice(const QString &path)
{
    useSerialLink();
    m_serialLink->setTitle(QString());
    m_kavlet->OpenDevice(path);
    m_serialLink->takeOverPendingOffs();
    return m_serialLink;
}

ModuleLink *ModuleAccess::openModule(const QString &id)
{
    if (!m_client)
        return nullptr;
    // The port is left to the bridge, which may run on this machine.
    m_kavlet->setAutoReopen(false);
    // Reopening was turned off first, so that the component does not take the port back after this
    // close.
    m_kavlet->close();
    // The old link is deleted last: m_link may point to it until replaceLink has run, and
    // receivers of linkReplaced can still let go of it. Opening the same id again also makes a new
    // link.
    BrokerLink *old = m_remote;
    m_remote = new BrokerLink(m_client, m_prefix, id, this);
    replaceLink(m_remote);
    delete old;
    return m_remote;
}

void ModuleAccess::retry()
{
    if (m_link == m_serialLink && !m_kavlet->isOpen()) {
        // Goes to the component directly, since openPort would clear the title and the device
        // path.
        m_kavlet->OpenPort(m_kavlet->ComNumber());
        m_serialLink->takeOverPendingOffs();
    }
}

void ModuleAccess::refresh()
{
    retry();
    // Asked even when the retry did not open the port; the link deals with that itself.
    m_link->refresh();
}

void ModuleAccess::stop()
{
    m_link->stop();
}
