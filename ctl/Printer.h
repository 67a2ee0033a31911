#pragma once

#include "Channel.h"
#include "ChannelSetup.h"
#include "SwitchSource.h"

#include <QJsonObject>
#include <QString>

#include <optional>

class ModuleLink;

// kavletctl's lines: a channel's state, a switch and a watch's report, as
// words or as one JSON object a line.
class Printer
{
public:
    Printer(bool json, const ModuleLink &link);

    // A relay that does not do as it is told says so: "relay 2 on (does not go off)".
    bool state(const Channel &channel, std::optional<bool> state, const QJsonObject &extra = {},
               const QString &prefix = {}, const QString &suffix = {}) const;
    // confirmed: the module said so in its answer to the switch; a state read
    // back afterwards is shown, but confirms nothing. A switch the rules made
    // says which rule.
    void switched(const Channel &channel, bool asked, std::optional<bool> state, bool confirmed,
                  SwitchSource source = SwitchSource::Asked) const;
    // A line of watch. source: who or what made the change, where known;
    // what the module reported is said in JSON only, as reports always were
    // printed bare.
    bool report(const Channel &channel, std::optional<bool> state, const QString &source = {},
                const QString &client = {}) const;

private:
    bool m_json;
    ChannelSetup m_setup;
    const ModuleLink &m_link;
};
