#include "Commands.h"

#include "ErrorDisplay.h"
#include "Interrupt.h"
#include "Kavlet.h"
#include "OpenFailureText.h"
#include "ReaderWatch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

// Tries at switching a pulsed relay off before giving up on it.
constexpr int kSwitchOffAttempts = 3;

// False when the line could not be written: whoever read it went away.
bool printData(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // A script reading a pipe sees each line as it happens.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

void printError(const QString &text)
{
    std::fprintf(stderr, "kavletctl: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString stateName(std::optional<bool> state)
{
    if (!state)
        return QStringLiteral("unknown");
    return *state ? QStringLiteral("on") : QStringLiteral("off");
}

// Local time with milliseconds and its offset, "+00:00" rather than "Z" so
// that every line has the same shape.
QString isoTime(const QDateTime &when)
{
    const int offset = when.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
           + QStringLiteral("%1%2:%3")
                 .arg(QLatin1Char(offset < 0 ? '-' : '+'))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

class Printer
{
public:
    explicit Printer(bool json) : m_json(json) {}

    bool state(const Channel &channel, std::optional<bool> state, const QJsonObject &extra = {},
               const QString &prefix = {}) const
    {
        if (!m_json)
            return printData(prefix + channel.name() + u' ' + stateName(state));
        QJsonObject object = extra;
        object.insert("channel", channel.name());
        object.insert("kind", channel.kindName());
        object.insert("number", channel.number);
        object.insert("letter", QString(QChar::fromLatin1(channel.letter())));
        object.insert("state", stateName(state));
        return printData(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    // confirmed: the module said so in its answer to the switch; a state read
    // back afterwards is shown, but confirms nothing.
    void switched(const Channel &channel, bool asked, std::optional<bool> state, bool confirmed) const
    {
        this->state(channel, state, {{"asked", stateName(asked)}, {"confirmed", confirmed}});
    }

    bool report(const Channel &channel, bool state) const
    {
        const QString time = isoTime(QDateTime::currentDateTime());
        return this->state(channel, state, {{"time", time}}, time + u' ');
    }

private:
    bool m_json;
};

// Opens the port the options name, or the window's; says why not.
bool openPort(TKavlet &kavlet, const Options &options)
{
    bool opened = false;
    QString name;
    if (!options.device.isEmpty()) {
        opened = kavlet.OpenDevice(options.device);
        name = options.device;
    } else {
        const int port = options.port.value_or(SavedComNumber());
        opened = kavlet.OpenPort(quint16(qBound(0, port, 0xFFFF)));
        name = QStringLiteral("COM%1 (%2)").arg(port).arg(kavlet.devicePath(kavlet.ComNumber()));
    }
    if (!opened) {
        printError(QStringLiteral("cannot open %1: %2")
                       .arg(name, OpenFailureText(kavlet)));
    }
    return opened;
}

// Switches and tells whether the module confirmed; an unconfirmed switch
// shows the state reported, or one read back, or unknown.
bool switchRelay(TKavlet &kavlet, const Printer &printer, const Channel &relay, bool state)
{
    std::optional<bool> reported = kavlet.ChangeState(relay.letter(), state);
    const bool confirmed = reported == state;
    if (!reported)
        reported = kavlet.OutputState(relay.letter());
    printer.switched(relay, state, reported, confirmed);
    if (!confirmed)
        printError(QStringLiteral("%1: the module did not confirm %2").arg(relay.name(), stateName(state)));
    return confirmed;
}

int get(TKavlet &kavlet, const Options &options)
{
    const Printer printer(options.json);
    bool allKnown = true;
    for (const Channel &channel : options.channels) {
        const std::optional<bool> state = kavlet.ChannelState(channel);
        allKnown = allKnown && state.has_value();
        printer.state(channel, state);
    }
    return allKnown ? kExitDone : kExitNoAnswer;
}

int set(TKavlet &kavlet, const Options &options)
{
    return switchRelay(kavlet, Printer(options.json), options.channels.first(), options.state) ? kExitDone
                                                                                                : kExitNoAnswer;
}

int pulse(TKavlet &kavlet, const Options &options)
{
    const Printer printer(options.json);
    const Channel relay = options.channels.first();
    const Interrupt interrupt;
    bool done = switchRelay(kavlet, printer, relay, true);
    // Not confirmed on may still be on: it is switched off all the same.
    if (done && !Interrupt::happened()) {
        QEventLoop wait;
        QTimer::singleShot(std::chrono::milliseconds(options.pulseMs), &wait, &QEventLoop::quit);
        QObject::connect(&interrupt, &Interrupt::requested, &wait, &QEventLoop::quit);
        if (!Interrupt::happened())
            wait.exec();
    }
    bool off = false;
    for (int attempt = 0; attempt < kSwitchOffAttempts && !off; ++attempt)
        off = switchRelay(kavlet, printer, relay, false);
    if (!off) {
        printError(QStringLiteral("%1 may still be on").arg(relay.name()));
        return kExitNoAnswer;
    }
    if (Interrupt::happened())
        return kExitInterrupted;
    return done ? kExitDone : kExitNoAnswer;
}

int watch(TKavlet &kavlet, const Options &options)
{
    const Printer printer(options.json);
    QEventLoop loop;
    bool done = false;
    bool matched = false;
    const auto finish = [&] {
        done = true;
        loop.quit();
    };
    int reports = 0;
    const auto show = [&](const Channel &channel, bool state) {
        if (done)
            return;
        // Nobody reads any more: nothing left to do.
        if (!printer.report(channel, state))
            return finish();
        if (options.until && options.until->channel == channel && options.until->state == state) {
            matched = true;
            return finish();
        }
        if (options.count && ++reports >= *options.count)
            finish();
    };
    kavlet.OnChange = [&](QObject *, char letter, bool state, TDateTime) {
        if (const auto channel = Channel::fromLetter(letter))
            show(*channel, state);
    };
    // What is awaited may be so already, or have become so while the device was away.
    const auto readAwaited = [&] {
        if (!options.until || done)
            return;
        if (kavlet.ChannelState(options.until->channel) == options.until->state)
            show(options.until->channel, options.until->state);
    };

    // An adapter pulled and plugged back in is taken up again.
    kavlet.setAutoReopen(true);
    QObject::connect(&kavlet, &SerialPortBase::linkChanged, &loop, [&kavlet] {
        if (kavlet.linkState() == LinkState::Lost)
            printError(QStringLiteral("the device went away; waiting for it to come back"));
    });
    QObject::connect(&kavlet, &TKavlet::reopened, &loop, [&] {
        printError(QStringLiteral("the device is back"));
        readAwaited();
    });
    const Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::requested, &loop, finish);
    const ReaderWatch reader(fileno(stdout));
    QObject::connect(&reader, &ReaderWatch::gone, &loop, finish);
    bool timeRanOut = false;
    if (options.forMs) {
        QTimer::singleShot(std::chrono::milliseconds(*options.forMs), &loop, [&] {
            timeRanOut = true;
            finish();
        });
    }
    readAwaited();
    if (!done && !Interrupt::happened())
        loop.exec();
    // Only the state awaited, seen, says yes to a script; also not when the
    // time ran out or the watch was interrupted.
    if (options.until && !matched && (timeRanOut || Interrupt::happened()))
        return kExitNoAnswer;
    return kExitDone;
}

} // namespace

int RunCommand(const Options &options)
{
    // Line errors (a malformed message) are said on standard error.
    SetExceptionDisplay([](const QString &text) { printError(text); });
    TKavlet kavlet;
    if (!openPort(kavlet, options))
        return kExitCannotOpen;
    switch (options.verb) {
    case Options::Verb::Get:
        return get(kavlet, options);
    case Options::Verb::Set:
        return set(kavlet, options);
    case Options::Verb::Pulse:
        return pulse(kavlet, options);
    case Options::Verb::Watch:
        return watch(kavlet, options);
    case Options::Verb::Help:
    case Options::Verb::Version:
        break;
    }
    return kExitUsage;
}
