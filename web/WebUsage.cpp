/*
 * Holds the whole --help text as one literal, which main hands to ProgramStart along with the
 * parsed command line. The options are registered in main without descriptions of their own, so
 * this text is where they are explained. Nothing is computed from it: defaults, limits and exit
 * statuses are repeated here by hand and have to follow the code that applies them.
 */
#include "WebUsage.h"

QString WebUsage()
{
    // In a raw literal the quotes of the JSON examples need no escapes, and line breaks and
    // indentation are printed as they stand. The text starts right after the opening parenthesis,
    // so no blank line comes before "Usage:". A closing parenthesis directly followed by a double
    // quote would end the literal early. The defaults for Listen and SessionMinutes must match
    // those in LoadWebSettings, and a new [Web] key belongs here as well as in its list of known
    // keys. As the login rule is worded, the waits run 30, 60, 120, 240 and 480 s from the fifth
    // failure to the ninth; the tenth would double to 960 s and is held at 15 minutes, 900 s.
    return QStringLiteral(R"(Usage: kavlet-web [--config FILE] [--port N | --device PATH | --broker HOST[:PORT] [--module ID]]
       kavlet-web [--config FILE] --add-user NAME --role operator|viewer

The Kavlet panel in a browser, a phone's too, behind a login. On a port of
this machine it holds the port and keeps the rules of Kavlet.Ini's
[Channels], as the window does; through a broker it shows every module
there, or the one given. Runs until SIGTERM or Ctrl-C.

Options:
  --config FILE     the settings file, which must exist (default, and then
                    optional: $XDG_CONFIG_HOME/kavlet-web.ini)
  --port N          the module on COM N (1-255), mapped as the window maps it
  --device PATH     the module on this device
  --broker HOST[:PORT]
                    every module on this broker ([Mqtt] of Kavlet.Ini for the
                    rest; the password from $KAVLET_MQTT_PASSWORD)
  --module ID       only this module of the broker (--broker's, else the
                    one of [Mqtt] in Kavlet.Ini)
  --user NAME       the broker's login
  --add-user NAME   add the user (or set the password and role of one there),
                    reading the password from standard input (asked twice on
                    a terminal), and exit
  --role ROLE       with --add-user: operator (switches) or viewer (sees)
  -v, --verbose     log every frame on the serial line
  -h, --help        print this help
  -V, --version     print the version
With none of --port, --device and --broker, the module the window shows
(Kavlet.Ini [Comunications]).

Settings (INI), with defaults:
  [Web]
  Listen=127.0.0.1:8080  the address and port; one beyond this machine needs HTTPS
  CertFile=              HTTPS: the certificate (PEM, with its chain)
  KeyFile=               and its private key (PEM)
  SessionMinutes=60      a session ends after this long without a request
  ServerNames=           host names the panel is reached by besides its address
                         (a request for any other host is refused, 421)
  [Users]
  NAME=ROLE:HASH         written by --add-user; the file must then be readable
                         by its owner alone (chmod 600)

Interface (each needs the session's cookie, or Basic login over HTTPS or
loopback; a change needs the panel's own Origin with a cookie, and an operator):
  GET  /api/module       the whole state as JSON
  POST /api/relay/N      {"state":"ON"}, {"state":"OFF"} or {"pulse_ms":500}
  POST /api/refresh      every channel read again
  GET  /api/modules      through a broker without --module: its modules;
                         each module's own under /modules/ID/ (its page, api/...)

Logins: five failures for a user (from any address) or from an address
(for any user) make that user or address wait 30 s, each further failure
twice as long, up to 15 minutes; other users and addresses are not held.
A success forgets that user's failures from that address. At most two
passwords are checked at once; more are answered 429 with Retry-After.

Limits: a request's head 16 KiB and 100 headers (431, 414), its body
64 KiB (413); a TLS handshake, a request's head and its body 10 s each, an
idle connection 60 s; 16 connections without a login from one address (an
IPv6 one by its /64), 16 live connections a session.

Exit status: 0 stopped by a signal (or user added), 2 usage or settings
error (a settings file others can read or change that holds users, no user,
a user twice, a line without '=', a hash that is no Argon2id, a listener
beyond this machine without HTTPS, a certificate or key that cannot be
read, is encrypted, or that do not belong together), 3 the port or the
address cannot be used.
)");
}
