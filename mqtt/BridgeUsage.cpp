/*
 * Holds the bridge's whole help text as one fixed string, which main() passes to
 * ProgramStart::answer() together with the parser. The options main() gives that parser carry
 * empty descriptions, so the wording here is what explains them. Nothing is computed or
 * substituted: option names, defaults, topics and exit statuses are typed by hand, and stay true
 * only while they are changed together with the code that holds them. Payload words and JSON keys
 * named here also appear in the entities and templates that Discovery builds.
 */
#include "BridgeUsage.h"

// Needs no state and gives the same text at each call, so main() can call it before any
// configuration is read. The values shown are therefore fixed text, never those of the user's own
// file. As an example of the topic scheme, Prefix=kavlet and DeviceId=cabinet_com2 make
// kavlet/cabinet_com2/relay/2/set the command topic of relay 2.
QString BridgeUsage()
{
    // The raw literal keeps line breaks, indentation and quotes as typed, so the JSON samples need
    // no escapes, and a comment put inside would be printed. A closing parenthesis directly
    // followed by a double quote would end it early. Some formats are relied on elsewhere:
    // Discovery's next-switch template splits the value at the space, so
    // "2027-03-29T06:30:00+02:00 on" gives the time and the action "on". The longest pulse,
    // 86400000 ms, is 24 hours.
    return QStringLiteral(R"(Usage: kavlet-mqtt [--config PATH] [--verbose] [--remove [--force]]

Bridges one Kavlet module to an MQTT broker: its inputs and relays as
retained state topics, its relays switched by command topics, Home Assistant
discovery. Runs until SIGTERM or Ctrl-C, then says offline.

Options:
  --config PATH  the configuration file, which must exist; a relative path is
                 taken from the current folder (default, and then optional:
                 $XDG_CONFIG_HOME/kavlet-mqtt.ini)
  -v, --verbose  log every message to and from the broker and every frame
                 on the serial line
  --remove       clear from the broker what this configuration's bridge keeps
                 there (Home Assistant's entities, states, status,
                 availability, info), then exit; the port is not opened.
                 Refused while that bridge runs (its status is online)
  --force        with --remove: clear it also while the bridge runs
  -h, --help     print this help
  -V, --version  print the version

Configuration (INI), with defaults:
  [Mqtt]
  Host=localhost        the broker
  Port=1883
  ClientId=             empty: the library makes one
  User=                 and Password=, when the broker asks for them; a file
  Password=             holding a password must be readable by its owner
                        alone (chmod 600), or the bridge refuses it
  CaFile=               TLS when set (a CA certificate file)
  CertFile=             and KeyFile=, for a client certificate
  KeyFile=
  Prefix=kavlet         topics are <Prefix>/<DeviceId>/...
  DeviceId=             default: the host name and the port, e.g. cabinet_com2
  Name=                 the device's name in Home Assistant (default Kavlet <DeviceId>)
  Discovery=1           Home Assistant discovery (0 off, and what was announced
                        is cleared)
  DiscoveryPrefix=homeassistant
  RefreshSeconds=60     read every channel again this often (0 off)
  LostAfterSeconds=60   without the broker this long, relays with
                        Relay<n>WhenBrokerLost= are switched, once
  [Module]
  Port=2                a COM number, mapped by [Ports] COMn of this file or of
                        Kavlet.Ini as the window does; default the window's port
  Device=               a device path, e.g. /dev/serial/by-id/...; wins over Port
  [Ports]
  COM2=/dev/ttyUSB0
  [Channels]            names and rules, the keys of Kavlet.Ini; the bridge
                        runs schedules, input rules and pending offs

Topics:
  <Prefix>/<DeviceId>/input/<1-4>/state    ON or OFF, retained
  <Prefix>/<DeviceId>/relay/<1-4>/state    ON or OFF, retained
  <Prefix>/<DeviceId>/relay/<1-4>/set      ON, OFF or TOGGLE; retained commands are ignored;
                                           or {"state":"ON","client":"<who>"}
  <Prefix>/<DeviceId>/relay/<1-4>/pulse    milliseconds (1 to 86400000): on, and off again
                                           after that time, which the bridge keeps;
                                           or {"ms":500,"client":"<who>"}
  <Prefix>/<DeviceId>/relay/<1-4>/remaining  seconds until a timed relay's off, 0 when done
  <Prefix>/<DeviceId>/relay/<1-4>/next     the schedule's next switch, retained:
                                           "2027-03-29T06:30:00+02:00 on"
  <Prefix>/<DeviceId>/refresh              any payload: every channel read and published again
  <Prefix>/<DeviceId>/event                each change with its source and client, JSON,
                                           not retained: {"time", "kind", "channel", "name",
                                           "state", "previous", "source", "client"}
  <Prefix>/<DeviceId>/info                 {"id", "port", "version", "channels", "name",
                                           "host", "token"}, retained, kept after a stop
  <Prefix>/<DeviceId>/status               online/offline (the last will): the bridge
  <Prefix>/<DeviceId>/availability         online/offline: the module answers or not
  <Prefix>/<DeviceId>/link                 answering, silent, away or closed: how the module
                                           stands, retained; cleared at a clean stop

Exit status: 0 stopped by a signal (or --remove done), 1 --remove refused
while the bridge runs, 2 usage or configuration error (a misspelt key or
section too), or another running bridge holds the DeviceId, 3 the module's port cannot be opened (permission, in use, not a
serial device), 4 the MQTT client could not be set up (with --remove: the
broker did not take the connection, or refused the login).
A device that is missing is waited for; one that goes away is reopened when back.
)");
}
