/*
 * Turns kavletctl's command line into an Options value or into a single UsageError. ParseArguments
 * reads the option values first, then refuses options given to the wrong command, then reads the
 * command and its words. Channels are kept as the words typed, because an operator's own names may
 * not be known yet. ResolveChannels turns those words into channels: ParseArguments runs it on a
 * copy without names as an early check, and the caller can run it with the names in hand. Each
 * step stops at its first error.
 */
#include "Arguments.h"

#include "ProgramStart.h"
#include "StateWords.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace {

// Digits only, so a sign, a decimal point or an empty text gives nothing. Eighteen digits at most
// keep the value below 10^18, which a qint64 holds, so the conversion cannot overflow.
std::optional<qint64> wholeNumber(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

// "on" or "off", or 1 or 0 as scripts write them.
std::optional<bool> stateWord(const QString &word)
{
    if (word == u'1' || word == u'0')
        return word == u'1';
    return ParseOnOff(word);
}

// The one relay a set or pulse names.
std::variant<Channel, UsageError> oneRelay(const QStringList &words, const QString &verb, const QStringList &names)
{
    if (words.isEmpty())
        return UsageError{QStringLiteral("%1 needs a relay, e.g. %1 relay 2 ...").arg(verb)};
    QString error;
    const auto channels = ParseChannels(words, &error, names);
    if (!channels)
        return UsageError{error};
    // Two words can make one channel, so the count is taken of what was parsed, not of the words:
    // "relay 2" passes as one, "r1 r2" is refused as two.
    if (channels->size() != 1)
        return UsageError{QStringLiteral("%1 takes one relay, not %2").arg(verb, words.join(' '))};
    if (channels->first().kind != Channel::Kind::Relay)
        return UsageError{QStringLiteral("%1 is an input; only relays can be switched").arg(channels->first().name())};
    return channels->first();
}

// "input 2 on": one channel, then the state a watch waits for.
std::variant<Options::Until, UsageError> untilValue(const QString &value, const QStringList &names)
{
    const UsageError usage{QStringLiteral("--until takes a channel and on or off, e.g. --until 'input 2 on', not '%1'")
                               .arg(value)};
    // 'input 2 on' splits into three words; the last is the state, and the rest goes to
    // ParseChannels joined again as "input 2". The state has to come off first, as it is no part
    // of the channel.
    QStringList words = value.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return usage;
    const auto state = stateWord(words.takeLast());
    if (!state)
        return usage;
    QString error;
    const auto channels = ParseChannels({words.join(u' ')}, &error, names);
    // What ParseChannels says is passed on unchanged, not replaced by the usage: ParseArguments
    // knows a name it cannot judge yet by how this message begins.
    if (!channels)
        return UsageError{error};
    if (channels->size() != 1)
        return usage;
    return Options::Until{channels->first(), *state};
}

} // namespace

namespace {

// The options of kavletctl's own, beside those that name the module.
struct OwnOptions
{
    QCommandLineOption json{QStringLiteral("json")};
    QCommandLineOption noWait{QStringLiteral("no-wait")};
    // The third argument makes the option take a value; without it, as for json, the option is a
    // mere switch. The description in the middle stays empty, as the help text is UsageText's and
    // not put together by the parser.
    QCommandLineOption forSeconds{QStringLiteral("for"), {}, QStringLiteral("SECONDS")};
    QCommandLineOption count{QStringLiteral("count"), {}, QStringLiteral("N")};
    QCommandLineOption until{QStringLiteral("until"), {}, QStringLiteral("CHANNEL_STATE")};
    QCommandLineOption from{QStringLiteral("from"), {}, QStringLiteral("TIME")};
    QCommandLineOption next{QStringLiteral("next"), {}, QStringLiteral("N")};

    // An option missing from this list is unknown to the parser, which then refuses the command
    // line that uses it.
    void addTo(QCommandLineParser &parser) const { parser.addOptions({json, noWait, forSeconds, count, until, from, next}); }
};

// A whole number from lowest to highest, as an option's value.
std::optional<int> boundedNumber(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 lowest,
                                 qint64 highest)
{
    // The range is checked in 64 bits before the value is narrowed: "3000000000" is a whole number
    // here and fails at the upper bound instead of wrapping in an int.
    const auto number = wholeNumber(ModuleOptions::asTyped(parser.value(option)));
    if (!number || *number < lowest || *number > highest)
        return std::nullopt;
    return int(*number);
}

// Fills forMs, untilText and count. Whether the command is a watch is not asked here; misplaced
// looks at what was filled in, so it has to run after this.
std::optional<UsageError> readWatchOptions(const QCommandLineParser &parser, const OwnOptions &own, Options &options)
{
    if (parser.isSet(own.forSeconds)) {
        const QString value = ModuleOptions::asTyped(parser.value(own.forSeconds));
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > kMaxPulseMs / 1000.0)
            return UsageError{
                QStringLiteral("--for takes seconds from 0 to %1, not '%2'").arg(kMaxPulseMs / 1000).arg(value)};
        // Fractions count down to the millisecond: 2.5 becomes 2500, and 0.0015 becomes 1.
        options.forMs = qint64(seconds * 1000);
    }
    // Kept as text: the channel in it may be an operator's name, which untilValue can only look up
    // once ResolveChannels has the names.
    if (parser.isSet(own.until))
        options.untilText = ModuleOptions::asTyped(parser.value(own.until));
    if (parser.isSet(own.count)) {
        options.count = boundedNumber(parser, own.count, 1, 1000000000);
        if (!options.count)
            return UsageError{QStringLiteral("--count takes a number of reports from 1, not '%1'")
                                  .arg(ModuleOptions::asTyped(parser.value(own.count)))};
    }
    return std::nullopt;
}

std::optional<UsageError> readScheduleOptions(const QCommandLineParser &parser, const OwnOptions &own, Options &options)
{
    if (parser.isSet(own.from)) {
        options.fromText = parser.value(own.from);
        // Checks the form and the calendar: "2027-02-30 06:30" fits the pattern but is no day. The
        // text itself is what is kept, so it has to be read again where the time is used.
        if (!QDateTime::fromString(options.fromText, QStringLiteral("yyyy-MM-dd HH:mm")).isValid())
            return UsageError{QStringLiteral("--from takes a local time as 'YYYY-MM-DD HH:MM', not '%1'").arg(options.fromText)};
    }
    if (parser.isSet(own.next)) {
        const std::optional<int> next = boundedNumber(parser, own.next, 1, 1000);
        if (!next)
            return UsageError{QStringLiteral("--next takes a number of firings from 1 to 1000, not '%1'")
                                  .arg(ModuleOptions::asTyped(parser.value(own.next)))};
        options.next = *next;
    }
    return std::nullopt;
}

// An option given to a command it does not belong to.
std::optional<UsageError> misplaced(const QCommandLineParser &parser, const OwnOptions &own, const Options &options,
                                    const QString &verb)
{
    // Goes by the word typed, before readCommand has judged it, so an unknown command with --count
    // 3 gets this answer and not the one about the command.
    if ((options.forMs || options.count || options.untilText) && verb != "watch")
        return UsageError{QStringLiteral("--for, --count and --until belong to watch")};
    if (options.noWait && verb != "set")
        return UsageError{QStringLiteral("--no-wait belongs to set")};
    if ((parser.isSet(own.from) || parser.isSet(own.next)) && verb != "schedule")
        return UsageError{QStringLiteral("--from and --next belong to schedule")};
    return std::nullopt;
}

// set CHANNEL on|off, pulse CHANNEL MS: the relay's words, and the state or time.
std::optional<UsageError> readSwitch(const QString &verb, QStringList positional, Options &options)
{
    options.verb = verb == "set" ? Options::Verb::Set : Options::Verb::Pulse;
    // The verb is already off the list: "set relay 2 off" leaves three words. The last is the
    // state or the time, and at least one has to remain for the channel.
    if (positional.size() < 2)
        return UsageError{verb == "set" ? QStringLiteral("usage: set CHANNEL on|off")
                                        : QStringLiteral("usage: pulse CHANNEL MS")};
    const QString last = positional.takeLast();
    // Whether these words name one relay is left to ResolveChannels; here "relay" and "2" are only
    // stored.
    options.channelWords = positional;
    if (verb == "set") {
        const auto state = stateWord(last);
        if (!state)
            return UsageError{QStringLiteral("a relay is set on or off, not '%1'").arg(last)};
        options.state = *state;
        return std::nullopt;
    }
    const auto ms = wholeNumber(last);
    // Zero is refused as well as anything above the limit; the digits-only reading has already
    // turned away "-5" and "1.5".
    if (!ms || *ms < 1 || *ms > kMaxPulseMs)
        return UsageError{QStringLiteral("a pulse lasts 1 to %1 ms, not '%2'").arg(kMaxPulseMs).arg(last)};
    options.pulseMs = *ms;
    return std::nullopt;
}

// The command and what follows it.
std::optional<UsageError> readCommand(QStringList positional, Options &options)
{
    const QString verb = positional.takeFirst();
    if (verb == "get") {
        options.verb = Options::Verb::Get;
        // May be empty, which ResolveChannels then takes as all channels.
        options.channelWords = positional;
    } else if (verb == "set" || verb == "pulse") {
        return readSwitch(verb, positional, options);
    } else if (verb == "watch") {
        options.verb = Options::Verb::Watch;
        if (!positional.isEmpty())
            return UsageError{QStringLiteral("watch takes no channel; it prints every report")};
    } else if (verb == "schedule") {
        options.verb = Options::Verb::Schedule;
        if (!positional.isEmpty())
            return UsageError{QStringLiteral("schedule takes no channel; it lists every scheduled relay")};
    } else if (verb == "modules") {
        options.verb = Options::Verb::Modules;
        if (!positional.isEmpty())
            return UsageError{QStringLiteral("modules takes nothing more")};
        // Relies on ParseArguments filling options.target before it reads the command.
        if (options.target.onThisMachine() || !options.target.module.isEmpty())
            return UsageError{QStringLiteral("modules lists a broker's modules; --port, --device and --module do not apply")};
    } else {
        return UsageError{QStringLiteral("unknown command '%1' (get, set, pulse, watch, schedule or modules)").arg(verb)};
    }
    return std::nullopt;
}

} // namespace

std::variant<Options, UsageError> ParseArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    ProgramStart::addHelpAndVersion(parser);
    ModuleOptions::addTo(parser, ModuleOptions::Taken::All);
    const OwnOptions own;
    own.addTo(parser);
    // parse() only reports an error, where process() would print it and end the program, so this
    // refusal comes back to the caller like the others.
    if (!parser.parse(ModuleOptions::withNegativeNumbers(QStringLiteral("kavletctl"), arguments)))
        return UsageError{parser.errorText()};

    Options options;
    options.json = parser.isSet(own.json);
    options.noWait = parser.isSet(own.noWait);
    // Every value is checked, also beside --help.
    const auto target = ModuleOptions::read(parser, ModuleOptions::Taken::All);
    if (const auto *refusal = std::get_if<QString>(&target))
        return UsageError{*refusal};
    options.target = std::get<ModuleRequest>(target);
    if (auto error = readWatchOptions(parser, own, options))
        return *error;
    if (auto error = readScheduleOptions(parser, own, options))
        return *error;
    // Comes before the command is looked for, so --help alone is no error. With both given, help
    // wins.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        options.verb = parser.isSet(QStringLiteral("help")) ? Options::Verb::Help : Options::Verb::Version;
        return options;
    }
    QStringList positional;
    for (const QString &word : parser.positionalArguments())
        positional << ModuleOptions::asTyped(word);
    if (positional.isEmpty())
        return UsageError{QStringLiteral("no command given (get, set, pulse, watch, schedule or modules)")};
    if (auto error = misplaced(parser, own, options, positional.first()))
        return *error;
    if (auto error = readCommand(positional, options))
        return *error;
    // Standard names are checked now, so that a mistake is said before
    // anything is opened; an operator's name waits for the names.
    Options checked = options;
    // The trial works on a copy, so options keeps its words and gets no channels from a round
    // without names. "set input 2 on" is refused here, while a name such as Čerpadlo passes for
    // now. The test is on the message's opening words, so rewording that message would turn such
    // names away.
    if (const auto error = ResolveChannels(checked, {}); error && !error->message.startsWith("unknown channel"))
        return *error;
    return options;
}

// Reads the words without using them up, so it can run once without names and again with them. Get
// takes any number of channels, set and pulse exactly one relay; other verbs leave channels as
// they are. When --until is refused, channels may already have been filled.
std::optional<UsageError> ResolveChannels(Options &options, const QStringList &names)
{
    if (options.verb == Options::Verb::Get) {
        if (options.channelWords.isEmpty()) {
            options.channels = Channel::all();
        } else {
            QString error;
            const auto channels = ParseChannels(options.channelWords, &error, names);
            if (!channels)
                return UsageError{error};
            options.channels = *channels;
        }
    } else if (options.verb == Options::Verb::Set || options.verb == Options::Verb::Pulse) {
        const auto relay = oneRelay(options.channelWords, options.verb == Options::Verb::Set ? "set" : "pulse", names);
        if (const auto *error = std::get_if<UsageError>(&relay))
            return *error;
        options.channels = {std::get<Channel>(relay)};
    }
    // Asked whatever the verb, since misplaced has already refused this option for commands other
    // than watch.
    if (options.untilText) {
        const auto until = untilValue(*options.untilText, names);
        if (const auto *error = std::get_if<UsageError>(&until))
            return *error;
        options.until = std::get<Options::Until>(until);
    }
    return std::nullopt;
}

QString UsageText()
{
    // The named delimiter is needed: the text itself holds a parenthesis followed by a quote,
    // after "auto-off", which would end a plain raw string early. The one %1, in the lines on
    // pulse, becomes kMaxPulseMs; the other limits and defaults are written out by hand and have
    // to be kept in step with the code.
    return QStringLiteral(R"help(Usage: kavletctl [OPTIONS] COMMAND

Reads and switches a Kavlet module (inputs 1-4, relays 1-4) from scripts and terminals.

Commands:
  get [CHANNEL...]     read the channels, all eight when none is named;
                       one line each: "input 1 on", "relay 3 off", "input 2 unknown"
  set CHANNEL on|off   switch a relay; prints the state the module reports.
                       A relay that goes off by itself ([Channels] PulseMs,
                       AutoOffSeconds) is waited for until it is off again;
                       Ctrl-C switches it off at once
  pulse CHANNEL MS     switch a relay on, and off again after MS milliseconds
                       (1 to %1); Ctrl-C in between switches it off at once
  watch                print each change the module reports, with the time
                       and, for a switch, what made it ("relay 2 off
                       (auto-off)"), until interrupted or until whoever reads
                       the output goes away
  schedule             list the next firings of each scheduled relay
                       ([Channels] Relay<n>Schedule), without opening the
                       port: "relay 2 (Čerpadlo) on 2027-03-29 06:30 +02:00
                       Mon-Fri 06:30 on"; through a broker, the bridge's
  modules              list the modules on the broker: id, online or
                       offline (whether its bridge runs), the module's
                       state (answering, silent, away, closed; unknown
                       while its bridge does not run), port, (name)

Channels: input 2, relay 4, in2, r4, i2, the module's letters A-D (inputs)
and R-U (relays); "input 2" may be one argument or two. Names given in
[Channels] (Relay1Name=Čerpadlo) are taken too, whatever their case, and
printed beside the standard name: "relay 1 (Čerpadlo) on".

Options:
  --port N        use COM N, with the device the settings file maps it to
  --device PATH   use this device (e.g. /dev/serial/by-id/..., /dev/ttyUSB0)
  --json          print one JSON object a line, with the keys channel, kind,
                  number, letter, state ("on", "off" or "unknown"), and for
                  set/pulse asked and confirmed (true only when the module
                  confirmed that switch), for watch time, and name for a
                  channel named in [Channels]
  --broker HOST[:PORT]
                  reach the module through this MQTT broker (port 1883 when
                  not given), where kavlet-mqtt bridges it
  --module ID     the module's id on the broker (kavlet-mqtt's DeviceId)
  --user NAME     log in to the broker as NAME; the password comes from
                  KAVLET_MQTT_PASSWORD, else from [Mqtt] Password of the
                  settings file, never from the command line
  --no-wait       set: leave a timed relay on and end; nothing then
                  switches it off (through a broker its bridge does)
  --for SECONDS   watch: stop after this long
  --count N       watch: stop after N reports
  --until 'CHANNEL on|off'
                  watch: stop at the first report, or read at the start or
                  after the device came back, that finds the channel so
                  (e.g. --until 'input 2 on'); its line is printed last
  --from 'YYYY-MM-DD HH:MM'
                  schedule: from this local time (default: now)
  --next N        schedule: this many firings of each relay (default 5)
  -h, --help      print this help
  -V, --version   print the version

Without --port or --device the port is the one the Kavlet window uses:
[Comunications] Port in $XDG_CONFIG_HOME/Kavlet.Ini (COM 2 when unset), and
its device from [Ports] COMn there (/dev/ttyS<n-1> when unset). When the
window shows a module through a broker ([Comunications] Module), so does
kavletctl, with the broker of [Mqtt] there (Host, Port, User, Password,
CaFile, CertFile, KeyFile, Prefix). The file is only read, never written.

Exit status:
  0    done, and the module confirmed every state
  1    the module did not answer, or did not confirm (the state is unknown or other than asked),
       or an interlock kept the relay off (another of its group stayed on);
       through a broker also: its bridge does not run, or no state confirmed a switch within 2 s;
       watch --until: the time given by --for ran out first
  2    usage error, or a value in [Channels] refused
  3    the port could not be opened (no such device, permission denied, in use),
       or the broker could not be reached or refused the login
  130  a pulse, or a set waiting for its relay's off, interrupted by Ctrl-C;
       the relay was switched off

Data goes to standard output, errors to standard error.
)help")
        .arg(kMaxPulseMs);
}
