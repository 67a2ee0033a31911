#pragma once

#include "DateTime.h"
#include "Exception.h"

#include <string>
#include <vector>

// The module's frames. The host sends three bytes, no terminator: "*R1"
// switches relay 1 on, "*QA" asks for input 1. The module sends four:
// a head ('+' answer, '#' change report), the channel letter, the state
// ('1' on, anything else off) and a carriage return.

inline constexpr char kInputLetters[] = "ABCD";
inline constexpr char kOutputLetters[] = "RSTU";
inline constexpr char kCR = '\r';
// Every message the module sends is this long.
inline constexpr int kMessageBytes = 4;

// The module's own texts for what can go wrong with a message.
inline constexpr char kErrWrongLength[] = "Incoming message does not have right lenght.";
inline constexpr char kErrNoCR[] = "Incoming message does not include CR char.";
inline constexpr char kErrWrongContents[] = "Incoming message does not have right contents.";
inline constexpr char kErrNotUnderstood[] = "Kavlet does not understand command";
inline constexpr char kErrBadHead[] = "Bad message head.";

// What can be wrong with a message; each has one of the texts above.
enum class MessageError { WrongLength, NoCR, WrongContents, NotUnderstood, BadHead };
const char *MessageErrorText(MessageError error);

// One decoded message.
struct TIOAnswerRec
{
    char Input = 0;     // the channel letter
    bool Status = false;
    TDateTime Time = 0; // when it was decoded
};

// The answers one exchange collects, in arrival order.
using TIOAnswer = std::vector<TIOAnswerRec>;

// Raised for a message that is wrong, with its text for the operator and
// its kind for the program, which never reads the text.
class MessageFailure : public Exception
{
public:
    explicit MessageFailure(MessageError error) : Exception(MessageErrorText(error)), m_error(error) {}
    MessageError error() const { return m_error; }

private:
    MessageError m_error;
};

// Raised for bytes that are no message (line noise, a garbled message): the
// same texts as ParseMessage gives, so that the operator sees what he always
// saw, but told apart so that an exchange can go on to the message behind them.
class StrayBytes : public MessageFailure
{
public:
    using MessageFailure::MessageFailure;
};

// Where messages come from and where change reports go.
class TMessageSource
{
public:
    virtual int bytesWaiting() const = 0;
    // Called only while bytesWaiting() is above zero.
    virtual char takeByte() = 0;
    // Up to count waiting bytes from the next one on, without taking them.
    virtual std::string peekBytes(int count) const = 0;
    virtual void reportChange(const TIOAnswerRec &change) = 0;

protected:
    ~TMessageSource() = default;
};

std::string SwitchCommand(char Output, bool State);
std::string QueryCommand(char Channel);

// Decodes one four-byte message; raises MessageFailure on a malformed one or
// on the module's refusal "+Er". Does not look at the head.
TIOAnswerRec ParseMessage(const std::string &Text);

// Takes every complete message waiting in the source: answers are appended to
// Answers, change reports go to the source's reportChange as they come. A
// message is four bytes ending in CR; a line feed where a message would
// start is the rest of a CR LF line end and is skipped. Any other bytes
// before a message are taken as one StrayBytes failure and the message behind
// them stays for the next call. A failure raises at once; what was taken for
// that message is gone, the rest still waits. Three bytes or fewer are left
// for a later call.
void ReadAnswers(TMessageSource &Source, TIOAnswer &Answers);
