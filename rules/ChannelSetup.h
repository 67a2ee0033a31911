#pragma once

#include "Channel.h"
#include "Limits.h"
#include "Schedule.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class IniFile;

// What a relay does when the module answers again after being away.
enum class AfterReturn {
    Keep,    // nothing: it stays as the module has it
    Off,     // switched off
    Restore, // back to the state its owner last commanded, if any
};

// What a relay does with an input: follows it, toggles at each of its
// on-edges (a push button), or switches on at each (a motion light).
struct InputRule
{
    enum class Mode { Follow, Toggle, On };

    int input = 0; // 1 to 4
    Mode mode = Mode::Follow;
    // Only while the bridge has no broker; a panel on the port has none.
    bool onlyWithoutBroker = false;

    friend bool operator==(const InputRule &, const InputRule &) = default;
};

// What a relay does once the bridge has been without its broker for a while.
enum class WhenBrokerLost { Keep, Off, On };

// What the operator says of each channel in [Channels]: names, inverted
// inputs, timed relays, the state after a module's return, the groups of
// relays that may never be on together, schedules, input rules and what to
// do when the broker is gone. The same keys in every front end's file; the
// owner of the port enforces the rules.
struct ChannelSetup
{
    static constexpr int kMaxNameLength = 32;

    // By ChannelIndex; empty: the channel has no name of its own.
    std::array<QString, 8> names;
    std::array<bool, 4> inverted{};
    // Home Assistant's device_class of each input ("door", "motion"); empty: none.
    std::array<QString, 4> inputClasses;
    // Per relay; 0: not timed.
    std::array<qint64, 4> pulseMs{};
    std::array<qint64, 4> autoOffSeconds{};
    std::array<AfterReturn, 4> afterReturn{};
    std::array<Schedule, 4> schedules;
    // At the owner's start and the module's return, the relay is set to the
    // state its schedule's last entry asked.
    std::array<bool, 4> scheduleAtStart{};
    // For schedules of sunrise and sunset.
    std::optional<Location> location;
    std::array<std::optional<InputRule>, 4> inputRules;
    std::array<WhenBrokerLost, 4> whenBrokerLost{};
    // Relay numbers, each group of at least two.
    QList<QList<int>> interlocks;

    bool isEmpty() const { return *this == ChannelSetup(); }

    // The channel's own name, or empty.
    QString name(const Channel &channel) const { return names[ChannelIndex(channel)]; }
    // "relay 1 (Čerpadlo)", or "relay 1" without a name: how the command
    // line and the bridge's log name a channel.
    QString label(const Channel &channel) const;
    bool isInverted(const Channel &channel) const;
    QString inputClass(const Channel &channel) const;
    // The device classes Home Assistant knows for a binary sensor.
    static const QStringList &knownInputClasses();
    qint64 pulseMsOf(const Channel &relay) const;
    qint64 autoOffSecondsOf(const Channel &relay) const;
    AfterReturn afterReturnOf(const Channel &relay) const;
    // Switching on goes off by itself: a pulse, or an automatic off.
    bool isTimed(const Channel &relay) const { return pulseMsOf(relay) > 0 || autoOffSecondsOf(relay) > 0; }
    // The relays that may not be on while this one is, in number order.
    QList<Channel> interlockedWith(const Channel &relay) const;
    const Schedule &scheduleOf(const Channel &relay) const { return schedules[relay.number - 1]; }
    bool hasSchedules() const;
    bool hasInputRules() const;

    // As the bridge's info carries it, for remote panels: only what is set.
    QJsonObject toJson() const;
    static ChannelSetup fromJson(const QJsonObject &object);

    friend bool operator==(const ChannelSetup &, const ChannelSetup &) = default;
};

struct ChannelSetupRead
{
    ChannelSetup setup;
    // One message per refused value, naming the file, key and value; that
    // key is then left unset.
    QStringList errors;
};

ChannelSetupRead ReadChannelSetup(const IniFile &ini);

// The words of AfterReturn as written in the file.
QString AfterReturnWord(AfterReturn afterReturn);
// The rule as Relay<n>Input writes it: "1 toggle".
QString InputRuleText(const InputRule &rule);
QString WhenBrokerLostWord(WhenBrokerLost action);
