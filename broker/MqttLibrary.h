#pragma once

// What the client's files share of Mosquitto's library: the words for a
// call's result. Private to the client.

#include <QString>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace MqttLibrary {

// What a library call's result says, the system's words for an errno.
inline QString errorText(int result)
{
    return QString::fromUtf8(result == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(result));
}

} // namespace MqttLibrary
