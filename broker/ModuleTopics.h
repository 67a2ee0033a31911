#pragma once

#include "Channel.h"
#include "ChannelSetup.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

// The topics and payloads of one module on a broker, as the bridge publishes
// them and its clients read them:
//   <prefix>/<id>/input/<n>/state, relay/<n>/state   ON/OFF, retained
//   <prefix>/<id>/relay/<n>/set                      ON, OFF or TOGGLE, or {"state":"ON","client":"..."};
//                                                    never retained
//   <prefix>/<id>/relay/<n>/pulse                    milliseconds, or {"ms":500,"client":"..."}; never retained
//   <prefix>/<id>/relay/<n>/remaining                seconds until a timed off, 0 when none; never retained
//   <prefix>/<id>/relay/<n>/next                     the schedule's next switch: "<ISO 8601> on|off", retained
//   <prefix>/<id>/relay/<n>/fault                    stuck-on (does not go off) or stuck-off (does not
//                                                    go on), retained; empty when it obeys again
//   <prefix>/<id>/refresh                            any payload, never retained
//   <prefix>/<id>/status                             online/offline: the bridge runs
//   <prefix>/<id>/availability                       online/offline: the module answers
//   <prefix>/<id>/link                               answering, silent, away or closed: how the
//                                                    module stands, retained; cleared at a clean stop
//   <prefix>/<id>/info                               JSON, retained (ModuleInfo)
//   <prefix>/<id>/event                              JSON, never retained (ChannelEvent)
class ModuleTopics
{
public:
    ModuleTopics(const QString &prefix, const QString &id);

    const QString &prefix() const { return m_prefix; }
    const QString &id() const { return m_id; }
    const QString &base() const { return m_base; }

    QString state(const Channel &channel) const;
    QString set(const Channel &relay) const;
    QString pulse(const Channel &relay) const;
    QString remaining(const Channel &relay) const;
    QString next(const Channel &relay) const;
    QString fault(const Channel &relay) const;
    QString refresh() const { return m_base + QStringLiteral("/refresh"); }
    QString status() const { return m_base + QStringLiteral("/status"); }
    QString availability() const { return m_base + QStringLiteral("/availability"); }
    QString link() const { return m_base + QStringLiteral("/link"); }
    QString info() const { return m_base + QStringLiteral("/info"); }
    QString event() const { return m_base + QStringLiteral("/event"); }
    // Every topic of the module.
    QString all() const { return m_base + QStringLiteral("/#"); }

    // The relay a topic of this module names, with "set", "pulse" or
    // "remaining" as its verb; empty for any other topic or a relay out of range.
    std::optional<Channel> commandRelay(const QString &topic, const QString &verb) const;
    // The channel a state topic of this module names.
    std::optional<Channel> stateChannel(const QString &topic) const;

    // Every module's info and status: <prefix>/+/info, <prefix>/+/status.
    static QString allInfo(const QString &prefix) { return prefix + QStringLiteral("/+/info"); }
    static QString allStatus(const QString &prefix) { return prefix + QStringLiteral("/+/status"); }
    static QString allLink(const QString &prefix) { return prefix + QStringLiteral("/+/link"); }
    // An id makes one topic level: not empty, no '/', no wildcard.
    static bool isUsableId(const QString &id);
    // The id in <prefix>/<id>/<leaf>, or empty when the topic is not one.
    static std::optional<QString> idOf(const QString &prefix, const QString &topic, const QString &leaf);

private:
    QString m_prefix;
    QString m_id;
    QString m_base;
};

namespace Payload {
inline const QByteArray kOn = "ON";
inline const QByteArray kOff = "OFF";
inline const QByteArray kOnline = "online";
inline const QByteArray kOffline = "offline";

inline QByteArray state(bool on)
{
    return on ? kOn : kOff;
}
// ON or OFF as the bridge publishes them (and as a person types them,
// whatever the case); empty for anything else.
std::optional<bool> parseState(const QByteArray &payload);
// "2027-03-29T06:30:00+02:00 on": when a relay's schedule switches it
// next, with the offset of the bridge's zone then, and to what.
QByteArray nextSwitch(const QDateTime &at, const QTimeZone &zone, bool on);
// The moment and the state; empty for anything else.
std::optional<std::pair<QDateTime, bool>> parseNextSwitch(const QByteArray &payload);

// The longest client name a command carries; a longer one is cut.
constexpr int kMaxClientName = 128;
// A command, plain ("ON", "500") from a client that names nobody, or as JSON
// with the client's name: {"state":"ON","client":"kavlet alice@pc (pid 42)"},
// {"ms":500,"client":"..."}.
QByteArray setCommand(bool on, const QString &client);
QByteArray pulseCommand(qint64 ms, const QString &client);
struct Command
{
    QByteArray value; // "ON", "toggle", "500": as a plain command has it
    QString client;   // empty for a plain command
};
// valueKey: "state" for set, "ms" for pulse. Empty for JSON that is not such a
// command; the value itself is for the caller to judge.
std::optional<Command> parseCommand(const QByteArray &payload, const QString &valueKey);
} // namespace Payload

// How a bridge says its module stands, on <prefix>/<id>/link.
enum class ModuleState {
    Answering, // the module answers
    Silent,    // the port is open, and the module does not answer
    Away,      // the device went away, or is missing: the bridge waits for it
    Closed,    // the port cannot be opened (in use, no permission, ...)
};

namespace Payload {
QByteArray moduleState(ModuleState state);
std::optional<ModuleState> parseModuleState(const QByteArray &payload);
} // namespace Payload

// What a bridge says of itself, retained on <prefix>/<id>/info.
struct ModuleInfo
{
    QString id;
    QString port; // "COM 2" or the device path
    QString version;
    // The names and rules of the bridge's [Channels].
    ChannelSetup channels;
    // The module's name ([Mqtt] Name); may be empty.
    QString name;
    // The machine the bridge runs on, and a token of this run of it, so
    // that a second bridge given the same id by mistake knows it is not
    // this one.
    QString host;
    QString token;

    QByteArray toJson() const;
    // Empty for a payload that is not such an object or lacks the id.
    static std::optional<ModuleInfo> fromJson(const QByteArray &payload);
};
