#include "KavletMessage.h"

namespace {

constexpr char kLF = '\n';

bool isHead(char byte)
{
    return byte == '+' || byte == '#';
}

// How many of the waiting bytes are stray: up to the first one where a
// message may start (a head or a line feed), or up to and with the first CR,
// whichever comes first; all of them when neither comes. The first byte
// counts as stray whatever it is, since it starts no message.
int strayLength(const std::string &waiting)
{
    for (size_t i = 0; i < waiting.size(); ++i) {
        if (i > 0 && (isHead(waiting[i]) || waiting[i] == kLF))
            return int(i);
        if (waiting[i] == kCR)
            return int(i) + 1;
    }
    return int(waiting.size());
}

std::string takeBytes(TMessageSource &source, int count)
{
    std::string text;
    text.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        text += source.takeByte();
    return text;
}

} // namespace

const char *MessageErrorText(MessageError error)
{
    switch (error) {
    case MessageError::WrongLength:
        return kErrWrongLength;
    case MessageError::NoCR:
        return kErrNoCR;
    case MessageError::WrongContents:
        return kErrWrongContents;
    case MessageError::NotUnderstood:
        return kErrNotUnderstood;
    case MessageError::BadHead:
        break;
    }
    return kErrBadHead;
}

std::string SwitchCommand(char Output, bool State)
{
    return {'*', Output, State ? '1' : '0'};
}

std::string QueryCommand(char Channel)
{
    return std::string("*Q") + Channel;
}

TIOAnswerRec ParseMessage(const std::string &Text)
{
    if (Text.size() != 4)
        throw MessageFailure(MessageError::WrongLength);
    if (Text.find(kCR) == std::string::npos)
        throw MessageFailure(MessageError::NoCR);
    if (Text[3] != kCR)
        throw MessageFailure(MessageError::WrongContents);
    if (Text == "+Er\r")
        throw MessageFailure(MessageError::NotUnderstood);
    TIOAnswerRec answer;
    answer.Time = Now();
    answer.Input = Text[1];
    answer.Status = Text[2] == '1';
    return answer;
}

void ReadAnswers(TMessageSource &Source, TIOAnswer &Answers)
{
    while (Source.bytesWaiting() >= kMessageBytes) {
        const std::string next = Source.peekBytes(kMessageBytes);
        if (next[0] == kLF) {
            Source.takeByte();
            continue;
        }
        if (next.find(kCR) != kMessageBytes - 1) {
            // No message starts here. The stray bytes fail as the module's
            // texts say (too short, too long, no CR) and nothing behind them
            // is taken, so the message that follows is still read.
            const std::string stray = takeBytes(Source, strayLength(Source.peekBytes(Source.bytesWaiting())));
            // Four stray bytes never hold a CR (one at the end would make them a message).
            throw StrayBytes(stray.size() == kMessageBytes ? MessageError::NoCR : MessageError::WrongLength);
        }
        const std::string text = takeBytes(Source, kMessageBytes);
        const TIOAnswerRec answer = ParseMessage(text);
        switch (text[0]) {
        case '#':
            Source.reportChange(answer);
            break;
        case '+':
            Answers.push_back(answer);
            break;
        default:
            throw MessageFailure(MessageError::BadHead);
        }
    }
}
