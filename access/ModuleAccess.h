#pragma once

#include "ChannelEvent.h"
#include "ChannelSetup.h"
#include "Clock.h"
#include "EventLog.h"
#include "RemoteSettings.h"

#include <QObject>
#include <QString>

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
};

// The one way into a module for every front end: it opens a module on a
// port of this machine or through a broker and hands back the link, which
// the front end uses without asking which it is. It owns the port's
// component, the serial link, the broker client and the broker's link.
class ModuleAccess : public QObject
{
    Q_OBJECT

public:
    explicit ModuleAccess(QObject *parent = nullptr);
    ~ModuleAccess() override;

    // The link the front end follows; replaced by each open.
    ModuleLink *link() const { return m_link; }
    // The serial port's component, also while a module through a broker is
    // shown (the port is then closed, for a bridge on this machine to hold).
    TKavlet *port() const { return m_kavlet; }
    // The broker client and its list of modules; null without a broker.
    MqttClient *broker() const { return m_client; }
    ModuleDirectory *directory() const { return m_directory; }
    // The module shown through the broker; empty while the port is.
    QString module() const;

    // The rules of [Channels] the port's owner keeps.
    void setChannels(const ChannelSetup &setup);
    // The broker modules are reached through, started at once; false, with
    // the client's reason in brokerProblem(), when the client refuses the
    // settings. Only the first call counts.
    bool useBroker(const RemoteSettings &settings);
    QString brokerProblem() const { return m_brokerProblem; }
    // The port opens again by itself when its device comes back.
    void setAutoReopen(bool on);
    // The module on a port is asked now and then whether it is there, so
    // that silence and a return are seen without an exchange of one's own.
    void setWatchingPresence(bool on);
    // The port's owner runs schedules and input rules: a program that holds
    // the port for long (the window, the bridge) does.
    void setAutomation(bool on);
    // The wall clock and time zone of schedules and pending offs.
    void setClock(const Clock &clock);
    const Clock &clock() const { return m_clock; }
    // The bridge says whether it has its broker, and when it has been
    // without it for too long.
    void setBrokerConnected(bool connected);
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
    // The front end is done: what its link waits to switch off goes off now.
    void stop();

    // Who the front end is, for the events of the switches it asks for: the
    // source on a port ("window", "kavletctl"), and its name through a
    // broker (see ClientName).
    void setRequester(const Requester &local, const QString &remoteName);
    // This session's last events, of whichever link was followed.
    const EventLog &events() const { return m_events; }

signals:
    // Another port or module was chosen; the front end follows the new link.
    void linkReplaced(ModuleLink *link);
    // An event was added to events().
    void eventAdded(const ChannelEvent &event);

private:
    void useSerialLink();
    void replaceLink(ModuleLink *link);
    void applyRequester();
    void addEvent(const ChannelEvent &event);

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
};
