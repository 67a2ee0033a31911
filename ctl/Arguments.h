#pragma once

#include "Channel.h"
#include "ExitStatus.h"
#include "Limits.h"
#include "ModuleOptions.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

struct Options
{
    enum class Verb { Get, Set, Pulse, Watch, Modules, Schedule, Help, Version };

    Verb verb = Verb::Help;
    // As typed; ResolveChannels reads them, once the channels' names are known.
    QStringList channelWords;
    std::optional<QString> untilText;
    QList<Channel> channels;
    bool state = false;  // set
    qint64 pulseMs = 0;  // pulse
    bool json = false;
    // set: a timed relay is left running rather than waited for.
    bool noWait = false;
    // The module as the options name it: a port here, or a broker's.
    ModuleRequest target;
    std::optional<qint64> forMs; // watch
    std::optional<int> count;    // watch
    // schedule: from when (local time, as typed), and how many firings of each relay.
    QString fromText;
    int next = 5;
    // watch: the channel and state that end it.
    struct Until
    {
        Channel channel;
        bool state = false;
    };
    std::optional<Until> until;
};

struct UsageError
{
    QString message;
};

std::variant<Options, UsageError> ParseArguments(const QStringList &arguments);
// Reads the channels the command names, with the operator's names by
// ChannelIndex (whatever their case) beside the standard ones.
std::optional<UsageError> ResolveChannels(Options &options, const QStringList &names);

QString UsageText();
