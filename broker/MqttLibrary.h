#pragma once

// What the client's files share of Mosquitto's library: its texts and the
// QoS every message goes with. Private to the client.

#include <QByteArray>
#include <QString>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace MqttLibrary {

constexpr int kQos = 1;

// What a library call's result says, the system's words for an errno.
inline QString errorText(int result)
{
    return QString::fromUtf8(result == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(result));
}

inline const char *orNull(const QByteArray &text)
{
    return text.isEmpty() ? nullptr : text.constData();
}

} // namespace MqttLibrary
