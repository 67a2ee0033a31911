#pragma once

#include "ChannelEvent.h"

#include <QString>

// Who a front end is, as the events of its switches name it: on a port of
// this machine the program is the source and the client its user and
// process ("alice (pid 4242)"); through a broker the bridge records the
// source "broker" and the name the client gives itself
// ("kavletctl alice@cabinet (pid 4242)"). What a client claims, not an
// authentication.
namespace ClientName {

// The user running this program.
QString user();
// program: "window" or "kavletctl", the source of its switches.
Requester local(const QString &source);
// program: "kavlet" or "kavletctl".
QString remote(const QString &program);

} // namespace ClientName
