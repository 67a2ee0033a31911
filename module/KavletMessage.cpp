/*
 * Builds the commands for the module and takes its messages apart: head, channel letter, status
 * digit and carriage return. ReadAnswers() cuts the bytes into messages, has ParseMessage() check
 * them and sorts them by head, reports to the source and answers to the list.
 */
#include "KavletMessage.h"

#include "Exception.h"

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
        throw Exception(kErrWrongLength);
    if (Text.find(kCR) == std::string::npos)
        throw Exception(kErrNoCR);
    if (Text[3] != kCR)
        throw Exception(kErrWrongContents);
    // This has the shape of an answer for a channel E, so it is caught before the fields are read.
    if (Text == "+Er\r")
        throw Exception(kErrNotUnderstood);
    TIOAnswerRec answer;
    answer.Time = Now();
    answer.Input = Text[1];
    answer.Status = Text[2] == '1';
    return answer;
}

void ReadAnswers(TMessageSource &Source, TIOAnswer &Answers)
{
    // A message has four bytes; fewer stay waiting for the next call.
    while (Source.bytesWaiting() > 3) {
        // Cut at the carriage return; a stray byte ahead of a message makes a
        // text of five that fails the length check, and both are dropped.
        std::string text;
        for (int count = 1;; ++count) {
            const char byte = Source.takeByte();
            text += byte;
            if (byte == kCR || count > 4 || Source.bytesWaiting() == 0)
                break;
        }
        const TIOAnswerRec answer = ParseMessage(text);
        switch (text[0]) {
        case '#':
            Source.reportChange(answer);
            break;
        case '+':
            // The list is never cleared here, so Exchange() can gather over several calls.
            Answers.push_back(answer);
            break;
        default:
            throw Exception(kErrBadHead);
        }
    }
}
