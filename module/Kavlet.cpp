/*
 * Runs the exchanges with the module over the serial line. CheckIn(), CheckOut() and ChangeOut()
 * all end in Exchange(), which writes a command and reads until the answer is in or the time is
 * up. Between exchanges DataReceived() does the reading, so change reports reach OnChange either
 * way.
 */
#include "Kavlet.h"

#include <QDeadlineTimer>

#include <cstring>
#include <optional>

namespace {

bool isOneOf(char letter, const char *letters)
{
    // strchr() would also match the zero that ends the letters.
    return letter != '\0' && std::strchr(letters, letter) != nullptr;
}

} // namespace

TKavlet::TKavlet(QObject *parent) : SerialPortBase(parent)
{
    setPortMapFile(QString::fromLatin1(kSettingsFileName));
}

bool TKavlet::OpenPort(quint16 Port)
{
    try {
        close();
        setBaudRate(BaudRate::Baud9600);
        SetComNumber(Port);
        open();
        const bool opened = isOpen();
        listenForData();
        return opened;
    } catch (...) {
        return false;
    }
}

bool TKavlet::CheckIn(char Input)
{
    if (!isOneOf(Input, kInputLetters))
        throw Exception("Bad input char");
    return Query(Input);
}

bool TKavlet::CheckOut(char Output)
{
    if (!isOneOf(Output, kOutputLetters))
        throw Exception("Bad output char");
    return Query(Output);
}

bool TKavlet::ChangeOut(char Output, bool State)
{
    return Exchange(SwitchCommand(Output, State), Output, State);
}

bool TKavlet::Query(char Channel)
{
    // Asks for true, so the result is the channel's status; false means off, but also no answer or
    // a failure.
    return Exchange(QueryCommand(Channel), Channel, true);
}

bool TKavlet::Exchange(const std::string &command, char channel, bool wantedStatus)
{
    // While the exchange waits, its answer is read here and nowhere else.
    clearDataReceivedHandler();
    bool result = false;
    try {
        writeText(command);
        const QDeadlineTimer deadline(kAnswerTimeoutMs, Qt::PreciseTimer);
        TIOAnswer answers;
        std::optional<TIOAnswerRec> found;
        // Reads before it waits, as the answer may be there already. The deadline covers all
        // rounds together, 25 ms in total and not for each.
        for (;;) {
            ReadAnswers(*this, answers);
            // The last answer for the channel decides.
            for (const TIOAnswerRec &answer : answers) {
                if (answer.Input == channel)
                    found = answer;
            }
            if (found || !waitForData(int(deadline.remainingTime())))
                break;
        }
        result = found && found->Status == wantedStatus;
    } catch (...) {
        result = false;
    }
    // Reached after a failure too; without it, later change reports would stay unread.
    listenForData();
    return result;
}

void TKavlet::listenForData()
{
    setDataReceivedHandler([this](QObject *Sender, int Count) { DataReceived(Sender, Count); });
}

void TKavlet::DataReceived(QObject *, int)
{
    // Answers that come outside an exchange (too late for theirs) are dropped.
    TIOAnswer answers;
    ReadAnswers(*this, answers);
}

void TKavlet::reportChange(const TIOAnswerRec &change)
{
    // Calling an empty std::function would throw.
    if (OnChange)
        OnChange(this, change.Input, change.Status, change.Time);
}
