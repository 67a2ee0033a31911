#pragma once

#include "BridgeIdentity.h"
#include "ChannelEvent.h"
#include "ChannelSetup.h"
#include "Clock.h"
#include "EventLog.h"
#include "ModuleTopics.h"
#include "RemoteSettings.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class BrokerLink;
class ModuleDirectory;
class ModuleLink;
class MqttClient;
class SerialLink;
class TKavlet;

// Which module a front end is to reach: what the settings say, as the
// command line amends it.
struct ModuleChoice
{
    // A COM number, its device mapped by [Ports].
    int comPort = 0;
    // A device path, whatever the COM number.
    QString device;
    // A module's id on the broker: the module is reached through it.
    QString module;
    // How the front end names the port, where it mapped the COM number to
    // the device itself (the bridge, by its own file); empty: "COM n", or
    // the device's path when one is given.
    QString title;
};

// A module whose bridge left its info on the broker, as a front end lists it.
struct ListedModule
{
    QString id;
    // [Mqtt] Name of its bridge; may be empty.
    QString name;
    QString port; // "COM 2" or the device path
    QString version;
    // The bridge that holds its port runs.
    bool bridgeRunning = false;
    // How the module stands, as its running bridge says; empty when the
    // bridge does not run (or says nothing).
    std::optional<ModuleState> module;
};

// How the broker stands, for a front end that lists its modules.
struct BrokerStatus
{
    // "host:port"
    QString address;
    bool connected = false;
    // The broker refused the login of this user.
    bool loginRefused = false;
    QString user;
    // Why the last try failed, in the broker's or the library's words.
    QString problem;
};

// A switch a front end asks for on someone's behalf: a user of the panel,
// a client of the broker.
struct SwitchRequest
{
    enum class Action { On, Off, Toggle, Pulse };

    Channel relay;
    Action action = Action::Off;
    qint64 pulseMs = 0; // a pulse's length
    // Who asks: the events of what it switches name them, and only this
    // request's events.
    Requester by;
};

// The one way into a module for every front end: it opens a module on a
// port of this machine or through a broker and hands back the link, which
// the front end uses without asking which it is. It owns the port's
// component, the serial link, the broker client and the broker's link, and
// hands out none of them: only the link, the module list and names.
class ModuleAccess : public QObject
{
    Q_OBJECT

public:
    explicit ModuleAccess(QObject *parent = nullptr);
    ~ModuleAccess() override;

    // The link the front end follows; replaced by each open.
    ModuleLink *link() const { return m_link; }
    // The COM number of the serial port, also while a module through a
    // broker is shown (the port is then closed, for a bridge on this machine
    // to hold); set without opening it.
    int comNumber() const;
    void setComNumber(int number);
    // The device COMn stands for, as [Ports] maps it.
    QString deviceOf(int comNumber) const;
    // The module shown through the broker; empty while the port is.
    QString module() const;
    // The bridge process holding the port when its open failed as in use,
    // and where it publishes the module; empty otherwise.
    std::optional<BridgeAddress> holdingBridge() const;
    // Each frame on the serial line, for a trace: "tx *R1", "rx +R1".
    void setFrameTrace(std::function<void(const QString &frame)> trace);

    // The rules of [Channels] the port's owner keeps.
    void setChannels(const ChannelSetup &setup);
    // The broker modules are reached through, started at once; false, with
    // the client's reason in brokerProblem(), when the client refuses the
    // settings. Only the first call counts.
    bool useBroker(const RemoteSettings &settings);
    QString brokerProblem() const { return m_brokerProblem; }
    bool hasBroker() const { return m_client != nullptr; }
    BrokerStatus brokerStatus() const;
    // Every module on the broker, by id; complete once modulesReady().
    QList<ListedModule> modules() const;
    bool modulesReady() const;
    // Sends what is queued for the broker and says goodbye; at most timeoutMs.
    void finishBroker(int timeoutMs);

    // The port opens again by itself when its device comes back.
    void setAutoReopen(bool on);
    // The module on a port is asked now and then whether it is there, so
    // that silence and a return are seen without an exchange of one's own.
    void setWatchingPresence(bool on);
    // The port's owner runs schedules and input rules: a program that holds
    // the port for long (the window, the bridge) does.
    void setAutomation(bool on);
    // The clocks of schedules and timed and pending offs.
    void setClock(const Clock &clock);
    const Clock &clock() const { return m_clock; }
    // The bridge says whether it has its broker, and when it has been
    // without it for too long.
    void setBrokerConnected(bool connected);
    void setBrokerLostAfterSeconds(int seconds);
    void applyBrokerLost();

    // The module the choice names: through the broker when it names a
    // module, else on its port. Null only for a module without a broker.
    ModuleLink *open(const ModuleChoice &choice);
    ModuleLink *openPort(int comNumber);
    ModuleLink *openDevice(const QString &path);
    // Null without a broker.
    ModuleLink *openModule(const QString &id);
    // A port that is not open is tried again, as choosing it again would;
    // through a broker the client tries by itself.
    void retry();
    // What an operator's refresh does: a port that is not open is tried
    // again, then every channel is read; by someone, as ask() says.
    void refresh();
    void refresh(const Requester &by);
    // Carries out a request on the link followed; false for a toggle of a
    // relay whose state is unknown.
    bool ask(const SwitchRequest &request);
    // The front end is done: what its link waits to switch off goes off now.
    void stop();

    // Who the front end is, for the events of the switches it asks for: the
    // source on a port ("window", "kavletctl"), and its name through a
    // broker (see ClientName).
    void setRequester(const Requester &local, const QString &remoteName);
    // This session's last events, of whichever link was followed.
    const EventLog &events() const { return m_events; }
    // The link's losses and returns go into events() too (for a history).
    void setRecordingLinkChanges(bool on) { m_recordLinks = on; }

signals:
    // Another port or module was chosen; the front end follows the new link.
    void linkReplaced(ModuleLink *link);
    // An event was added to events().
    void eventAdded(const ChannelEvent &event);
    // The broker has given what it keeps of its modules (once), and the list changed since.
    void modulesReadied();
    void modulesChanged();
    // The broker took the connection, or a try at it failed (see brokerStatus()).
    void brokerChanged();

private:
    void useSerialLink();
    void replaceLink(ModuleLink *link);
    void applyRequester();
    // The links name this requester until applyRequester().
    void useRequester(const Requester &by);
    void addEvent(const ChannelEvent &event);
    void noteLink();

    TKavlet *m_kavlet;
    SerialLink *m_serialLink;
    MqttClient *m_client = nullptr;
    ModuleDirectory *m_directory = nullptr;
    BrokerLink *m_remote = nullptr;
    QString m_prefix;
    QString m_brokerProblem;
    ModuleLink *m_link;
    bool m_autoReopen = false;
    Clock m_clock;
    Requester m_local;
    QString m_remoteName;
    EventLog m_events;
    bool m_recordLinks = false;
    // Whether the link followed was up when last looked at.
    std::optional<bool> m_linkWasUp;
    bool m_lossRecorded = false;
};
