#pragma once

#include "ModuleAccess.h"

#include <QString>

#include <functional>

struct LinkReport;

// What the port's owner does for a program besides its commands, by how
// long the program holds the port.
struct OwnerDuties
{
    // The device is opened again when it comes back.
    bool reopen = false;
    // The module is asked now and then whether it is there.
    bool watchPresence = false;
    // The schedules and input rules run here.
    bool rules = false;
};

// kavletctl's get, set and pulse: the port for one command.
inline constexpr OwnerDuties kForOneCommand{};
// kavletctl watch: the port for as long as it watches.
inline constexpr OwnerDuties kForWatching{.reopen = true, .watchPresence = true};
// The window and kavlet-web: the port for as long as they run, with the rules.
inline constexpr OwnerDuties kForKeeping{.reopen = true, .watchPresence = true, .rules = true};
// The bridge, which reads every channel at its own pace instead of probing.
inline constexpr OwnerDuties kForBridging{.reopen = true, .rules = true};

// The port's owner set up, the same way for every program: the rules of
// [Channels], its duties, the frames on the line in a verbose log, and what
// it has to say (offs an earlier owner left, a relay that does not obey, a
// state file it cannot use) handed to say, when given.
void SetUpPortOwner(ModuleAccess &access, const ChannelSetup &channels, OwnerDuties duties,
                    const std::function<void(const QString &)> &say = {});

// "cannot open COM 2 (/dev/ttyS1): ...", with the way to share a module
// whose port another Kavlet program holds.
QString OpenFailureText(const ModuleAccess &access, const LinkReport &report, const QString &where);
