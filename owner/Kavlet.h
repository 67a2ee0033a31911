#pragma once

#include "Channel.h"
#include "DeviceWatcher.h"
#include "KavletMessage.h"
#include "SerialPortBase.h"
#include "Timing.h"

#include <QElapsedTimer>

#include <functional>
#include <optional>

using TOnChange = std::function<void(QObject *Sender, char Input, bool Status, TDateTime Time)>;

// How the module's port stands.
enum class PortState {
    Closed,  // not open: never opened, or the last open failed
    Lost,    // was open, and the device went away (see lostAt())
    Open,    // open, and the module answered its last exchange
    Silent,  // open, but the module missed kMissesForSilence exchanges in a row, or a probe
    BadData, // open, and the line sends malformed messages (errors no longer shown)
};

// How an exchange went.
enum class ExchangeOutcome {
    Answered,   // the module answered about the channel
    Refused,    // the module answered "+Er": it did not understand the command
    Unanswered, // something came, but nothing about the channel in time
    Nothing,    // not a byte came: the module may be gone
};

// One Kavlet module on one serial port. The exchanges block the calling
// thread until the module's answer is in or kAnswerTimeoutMs has passed, so
// the module must answer from another thread or process. COMn's device is
// the one [Ports] of the settings file names, as for every front end.
class TKavlet : public SerialPortBase, private TMessageSource
{
    Q_OBJECT

public:
    // How long after a device appeared a refused open is tried again when
    // its owner or permissions change.
    static constexpr int kAccessSettleMs = 3000;
    // A device lost sooner than this after opening is not reopened while its file stays.
    static constexpr int kQuickLossMs = 1000;
    // Exchanges in a row that hear nothing at all before the module counts as
    // silent: one late answer or one burst of noise says nothing of the rest.
    static constexpr int kMissesForSilence = 2;

    explicit TKavlet(QObject *parent = nullptr);

    // Fired for every change report the module sends on its own.
    TOnChange OnChange;
    // For a trace: each command sent ("tx *R1") and each valid message
    // received ("rx +R1", "rx #A0"; "rx +R1 late" for an answer that came
    // after its exchange gave up, and was dropped).
    std::function<void(const std::string &frame)> OnFrame;

    // Closes the port if open and opens COM<Port> at 9600 baud; true when open.
    bool OpenPort(quint16 Port);
    // Opens a device named by its path rather than by a COM number.
    bool OpenDevice(const QString &path);
    // Reads input A to D; raises "Bad input char" for any other letter.
    bool CheckIn(char Input);
    // Reads relay output R to U; raises "Bad output char" for any other letter.
    bool CheckOut(char Output);
    // Switches an output; true when the module confirms the state asked for.
    bool ChangeOut(char Output, bool State);

    // As CheckIn, CheckOut and ChangeOut, but telling "the module said off"
    // from "no usable answer" (no answer in time, a refusal, a malformed
    // answer, a closed port), which gives an empty result. ChangeState gives
    // the state the module reported for the output, whatever was asked.
    std::optional<bool> InputState(char Input);
    std::optional<bool> OutputState(char Output);
    std::optional<bool> ChangeState(char Output, bool State);
    // Reads an input or a relay, whichever the channel is.
    std::optional<bool> ChannelState(const Channel &channel);
    // Asks whether the module is there, by the relay's state: a probe that
    // hears nothing makes the port silent at once.
    std::optional<bool> Probe(char Output);
    // How the last exchange went.
    ExchangeOutcome lastOutcome() const { return m_lastOutcome; }
    // How long an exchange waits for its answer: kAnswerTimeoutMs, or less
    // where the module is known to answer at once (a simulated one).
    void setAnswerTimeoutMs(int ms) { m_answerTimeoutMs = ms; }

    PortState portState() const;

    // When on, a port whose device went away, or was missing when the port
    // was opened, is opened again as soon as the device is back, and
    // reopened() follows. Opening another port ends the wait for the old one.
    void setAutoReopen(bool on);
    bool waitingForDevice() const { return m_deviceWatcher->isWatching(); }
    const DeviceWatcher *deviceWatcher() const { return m_deviceWatcher; }

signals:
    // The device came back and the port is open again.
    void reopened();

private:
    std::optional<bool> Query(char Channel);
    // Sends a command and collects answers until one for the channel is in or
    // the time is up; the channel's last word decides. Any failure on the way
    // is an empty result, and lastOutcome() says which. probe: a miss is
    // silence at once.
    std::optional<bool> Exchange(const std::string &command, char channel, bool probe = false);
    // Takes what waited before an exchange, so that a late answer to an
    // earlier command is never taken for this one's.
    void takeStaleMessages();
    // ReadAnswers, noting whether the line carried valid messages.
    void readMessages(TIOAnswer &answers);
    void DataReceived(QObject *Sender, int Count);
    // Puts DataReceived into the data-received slot.
    void listenForData();
    void setSilent(bool silent);
    void waitForDevice();
    void onDeviceAppeared();
    // Opens the port again without a word; true when open.
    bool reopen();

    int bytesWaiting() const override { return SerialPortBase::bytesWaiting(); }
    char takeByte() override
    {
        const char byte = SerialPortBase::takeByte();
        ++m_bytesTaken;
        return byte;
    }
    std::string peekBytes(int count) const override { return SerialPortBase::peekBytes(count); }
    void reportChange(const TIOAnswerRec &change) override;

    // The answers of the exchange under way, and its channel.
    TIOAnswer *m_exchangeAnswers = nullptr;
    char m_exchangeChannel = 0;
    int m_validMessages = 0;
    qint64 m_bytesTaken = 0;
    // Exchanges in a row that heard nothing at all.
    int m_misses = 0;
    ExchangeOutcome m_lastOutcome = ExchangeOutcome::Nothing;
    int m_answerTimeoutMs = kAnswerTimeoutMs;
    bool m_silent = false;
    bool m_autoReopen = false;
    DeviceWatcher *m_deviceWatcher;
    QElapsedTimer m_openedAt;
    // The awaited path's entry as the wait began (see onDeviceAppeared).
    quint64 m_awaitedEntry = 0;
};
