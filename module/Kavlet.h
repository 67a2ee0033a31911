#pragma once

#include "KavletMessage.h"
#include "SerialPortBase.h"

#include <functional>

// The settings file; its "Ports" section may name the device of each COMn.
inline constexpr char kSettingsFileName[] = "Kavlet.Ini";

using TOnChange = std::function<void(QObject *Sender, char Input, bool Status, TDateTime Time)>;

// One Kavlet module on one serial port. The exchanges block the calling
// thread until the module's answer is in or kAnswerTimeoutMs has passed, so
// the module must answer from another thread or process.
class TKavlet : public SerialPortBase, private TMessageSource
{
    Q_OBJECT

public:
    // Long enough for a command and its answer on the line (7 characters at
    // 9600 baud are 7.3 ms) with room for a slow module.
    static constexpr int kAnswerTimeoutMs = 25;

    explicit TKavlet(QObject *parent = nullptr);

    // Fired for every change report the module sends on its own.
    TOnChange OnChange;

    // Closes the port if open and opens COM<Port> at 9600 baud; true when open.
    bool OpenPort(quint16 Port);
    // Reads input A to D; raises "Bad input char" for any other letter.
    bool CheckIn(char Input);
    // Reads relay output R to U; raises "Bad output char" for any other letter.
    bool CheckOut(char Output);
    // Switches an output; true when the module confirms the state asked for.
    bool ChangeOut(char Output, bool State);

private:
    bool Query(char Channel);
    // Sends a command and collects answers until one for the channel is in or
    // the time is up; any failure on the way is a false result.
    bool Exchange(const std::string &command, char channel, bool wantedStatus);
    void DataReceived(QObject *Sender, int Count);
    // Puts DataReceived into the data-received slot.
    void listenForData();

    int bytesWaiting() const override { return SerialPortBase::bytesWaiting(); }
    char takeByte() override { return SerialPortBase::takeByte(); }
    void reportChange(const TIOAnswerRec &change) override;
};
