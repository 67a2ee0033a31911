#include "Kavlet.h"

#include "IniFile.h"
#include "SerialDevice.h"
#include "SettingsFile.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

bool isOneOf(char letter, const char *letters)
{
    return letter != '\0' && std::strchr(letters, letter) != nullptr;
}

// A message as it came ("rx +R1", "rx #A0"); reports and answers pass here
// already decoded, and a malformed one is shown as an error instead.
std::string frameText(char head, const TIOAnswerRec &message)
{
    return std::string("rx ") + head + message.Input + (message.Status ? '1' : '0');
}

bool hasAnswerFor(const TIOAnswer &answers, char channel)
{
    return std::any_of(answers.begin(), answers.end(),
                       [channel](const TIOAnswerRec &answer) { return answer.Input == channel; });
}

} // namespace

TKavlet::TKavlet(QObject *parent) : SerialPortBase(parent), m_deviceWatcher(new DeviceWatcher(this))
{
    // ReadAnswers takes nothing shorter than a message.
    setSmallestMessage(kMessageBytes);
    setDeviceMap([](quint16 number) { return MappedDevice(IniFile(QString::fromLatin1(kSettingsFileName)), number); });
    connect(m_deviceWatcher, &DeviceWatcher::appeared, this, &TKavlet::onDeviceAppeared);
    // A device the system has just made may reach its group a moment later.
    connect(m_deviceWatcher, &DeviceWatcher::accessChanged, this, [this] {
        if (reopen())
            m_deviceWatcher->stop();
        else if (lastOpenFailure() == OpenFailure::NoDevice)
            waitForDevice(); // gone again before it was ever allowed
    });
    // No longer waiting: whoever shows the link says so.
    connect(m_deviceWatcher, &DeviceWatcher::accessWaitEnded, this, &SerialPortBase::linkChanged);
    connect(this, &SerialPortBase::linkChanged, this, [this] {
        if (isOpen())
            m_openedAt.start();
        else if (m_autoReopen && lastOpenFailure() == OpenFailure::DeviceLost && !waitingForDevice())
            waitForDevice();
    });
}

bool TKavlet::OpenPort(quint16 Port)
{
    m_deviceWatcher->stop();
    m_silent = false;
    m_misses = 0;
    bool opened = false;
    try {
        close();
        setBaudRate(BaudRate::Baud9600);
        SetComNumber(Port);
        open();
        opened = isOpen();
        listenForData();
    } catch (const ComPortCoreError &) {
        // Why is in lastOpenFailure().
    }
    if (!opened && m_autoReopen && lastOpenFailure() == OpenFailure::NoDevice)
        waitForDevice();
    return opened;
}

bool TKavlet::OpenDevice(const QString &path)
{
    setDevice(path);
    return OpenPort(ComNumber() != 0 ? ComNumber() : 1);
}

void TKavlet::setAutoReopen(bool on)
{
    m_autoReopen = on;
    if (!on)
        m_deviceWatcher->stop();
}

void TKavlet::waitForDevice()
{
    const QString device = devicePath(ComNumber());
    // Its number goes to the next terminal opened, which is not our module.
    if (SerialDevice::isPseudoTerminal(device))
        return;
    m_awaitedEntry = SerialDevice::entryIdentity(device);
    // A device that fails again at once while its file stays (a hung-up
    // terminal) is reopened only after it has gone and come back, not in a loop.
    const bool failedAtOnce = lastOpenFailure() == OpenFailure::DeviceLost && m_openedAt.isValid()
                              && m_openedAt.elapsed() < kQuickLossMs;
    m_deviceWatcher->watch(device, failedAtOnce ? DeviceWatcher::WaitForReturn : DeviceWatcher::ReportExisting);
}

void TKavlet::onDeviceAppeared()
{
    // A link left in place whose terminal number was handed to another
    // terminal leads somewhere else now; a link made anew is trusted.
    const QString device = devicePath(ComNumber());
    if (m_awaitedEntry != 0 && SerialDevice::entryIdentity(device) == m_awaitedEntry
        && SerialDevice::isPseudoTerminal(QFileInfo(device).canonicalFilePath())) {
        m_deviceWatcher->watch(device, DeviceWatcher::WaitForReturn);
        return;
    }
    if (reopen())
        return;
    switch (lastOpenFailure()) {
    case OpenFailure::NoDevice:
        // Gone again before it could be opened.
        waitForDevice();
        break;
    case OpenFailure::PermissionDenied:
        m_deviceWatcher->watchAccess(device, kAccessSettleMs);
        break;
    default:
        // Reported as any failed open is, and not tried again by itself.
        break;
    }
    emit linkChanged();
}

bool TKavlet::reopen()
{
    m_silent = false;
    m_misses = 0;
    try {
        open();
    } catch (const ComPortCoreError &) {
        return false;
    }
    listenForData();
    emit reopened();
    return true;
}

bool TKavlet::CheckIn(char Input)
{
    return InputState(Input).value_or(false);
}

bool TKavlet::CheckOut(char Output)
{
    return OutputState(Output).value_or(false);
}

bool TKavlet::ChangeOut(char Output, bool State)
{
    return ChangeState(Output, State) == State;
}

std::optional<bool> TKavlet::InputState(char Input)
{
    if (!isOneOf(Input, kInputLetters))
        throw Exception("Bad input char");
    return Query(Input);
}

std::optional<bool> TKavlet::OutputState(char Output)
{
    if (!isOneOf(Output, kOutputLetters))
        throw Exception("Bad output char");
    return Query(Output);
}

std::optional<bool> TKavlet::ChangeState(char Output, bool State)
{
    return Exchange(SwitchCommand(Output, State), Output);
}

std::optional<bool> TKavlet::ChannelState(const Channel &channel)
{
    return channel.kind == Channel::Kind::Input ? InputState(channel.letter()) : OutputState(channel.letter());
}

std::optional<bool> TKavlet::Query(char Channel)
{
    return Exchange(QueryCommand(Channel), Channel);
}

std::optional<bool> TKavlet::Probe(char Output)
{
    if (!isOneOf(Output, kOutputLetters))
        throw Exception("Bad output char");
    return Exchange(QueryCommand(Output), Output, true);
}

std::optional<bool> TKavlet::Exchange(const std::string &command, char channel, bool probe)
{
    // While the exchange waits, its answer is read here and nowhere else.
    clearDataReceivedHandler();
    std::optional<bool> state;
    bool refused = false;
    const qint64 takenBefore = m_bytesTaken;
    TIOAnswer answers;
    try {
        takeStaleMessages();
        m_exchangeAnswers = &answers;
        m_exchangeChannel = channel;
        writeText(command);
        if (OnFrame)
            OnFrame("tx " + command);
        const QDeadlineTimer deadline(m_answerTimeoutMs, Qt::PreciseTimer);
        for (;;) {
            try {
                readMessages(answers);
            } catch (const StrayBytes &) {
                // Noise on the line is no answer, and costs none: the message
                // behind it is read next.
                continue;
            }
            if (hasAnswerFor(answers, channel) || !waitForData(int(deadline.remainingTime())))
                break;
        }
        // The last word on the channel decides: a later answer, or a change
        // report that came after the answer.
        for (const TIOAnswerRec &answer : answers) {
            if (answer.Input == channel)
                state = answer.Status;
        }
    } catch (const MessageFailure &failure) {
        state.reset();
        refused = failure.error() == MessageError::NotUnderstood;
    } catch (const ComPortError &) {
        // The port took no command or gave no byte: nothing answered.
        state.reset();
    }
    m_exchangeAnswers = nullptr;
    const bool heard = m_bytesTaken > takenBefore || bytesWaiting() > 0;
    m_lastOutcome = state    ? ExchangeOutcome::Answered
                    : refused ? ExchangeOutcome::Refused
                    : heard   ? ExchangeOutcome::Unanswered
                              : ExchangeOutcome::Nothing;
    if (isOpen()) {
        // Anything heard says the module is there; a refusal too.
        m_misses = heard ? 0 : m_misses + 1;
        if (heard)
            setSilent(false);
        else if (probe || m_misses >= kMissesForSilence)
            setSilent(true);
    }
    listenForData();
    return state;
}

void TKavlet::takeStaleMessages()
{
    takeArrivedBytes();
    // Every round takes bytes, also one that fails; a partial message stays
    // for its rest, which is on the way.
    while (bytesWaiting() > 3) {
        try {
            TIOAnswer stale;
            readMessages(stale);
        } catch (const MessageFailure &) {
            // Malformed leftovers are nobody's answer; inside an exchange
            // failures are its result, never a message.
        }
    }
}

void TKavlet::readMessages(TIOAnswer &answers)
{
    const size_t before = answers.size();
    // An answer no exchange waits for came too late for its own, and is dropped.
    const char *late = &answers == m_exchangeAnswers ? "" : " late";
    const auto noteAnswers = [&] {
        if (OnFrame) {
            for (size_t i = before; i < answers.size(); ++i)
                OnFrame(frameText('+', answers[i]) + late);
        }
        if (answers.size() > before) {
            m_validMessages += int(answers.size() - before);
            m_misses = 0;
            noteValidMessage();
            setSilent(false);
        }
    };
    try {
        ReadAnswers(*this, answers);
    } catch (const Exception &) {
        // What came before the failure counts all the same.
        noteAnswers();
        throw;
    }
    noteAnswers();
}

void TKavlet::listenForData()
{
    setDataReceivedHandler([this](QObject *Sender, int Count) { DataReceived(Sender, Count); });
}

void TKavlet::DataReceived(QObject *, int)
{
    // Answers that come outside an exchange (too late for theirs) are dropped.
    TIOAnswer answers;
    readMessages(answers);
}

void TKavlet::reportChange(const TIOAnswerRec &change)
{
    if (OnFrame)
        OnFrame(frameText('#', change));
    ++m_validMessages;
    m_misses = 0;
    noteValidMessage();
    setSilent(false);
    // A report on the asked channel after its answer is newer than the answer.
    if (m_exchangeAnswers && change.Input == m_exchangeChannel && hasAnswerFor(*m_exchangeAnswers, change.Input))
        m_exchangeAnswers->push_back(change);
    if (OnChange)
        OnChange(this, change.Input, change.Status, change.Time);
}

void TKavlet::setSilent(bool silent)
{
    if (silent == m_silent)
        return;
    m_silent = silent;
    emit linkChanged();
}

PortState TKavlet::portState() const
{
    if (!isOpen())
        return lastOpenFailure() == OpenFailure::DeviceLost ? PortState::Lost : PortState::Closed;
    if (sendingBadData())
        return PortState::BadData;
    return m_silent ? PortState::Silent : PortState::Open;
}
