/*
 * Converts the words and numbers of channel settings in both directions, for the file reader and
 * for ChannelSetup's JSON alike. The parsers give an empty optional for a refused value and leave
 * it to the caller to report it or fall back to a default.
 */
#include "ChannelWords.h"

#include <QRegularExpression>

#include <algorithm>

namespace ChannelWords {

const QStringList &inputModes()
{
    // The order is that of InputRule::Mode. InputRuleText() turns a mode into an index here and
    // inputRuleFrom() an index into a mode, so a new mode needs the same place in both.
    static const QStringList modes{"follow", "toggle", "on"};
    return modes;
}

QString keyOf(const Channel &channel, const char *what)
{
    return QStringLiteral("%1%2%3")
        .arg(channel.kind == Channel::Kind::Input ? "Input" : "Relay")
        .arg(channel.number)
        .arg(QLatin1String(what));
}

std::optional<qint64> within(qint64 value, qint64 highest)
{
    // 0 is refused because the setup uses it for "not timed".
    if (value < 1 || value > highest)
        return std::nullopt;
    return value;
}

std::optional<qint64> wholeNumber(const QString &text, qint64 highest)
{
    // Twelve digits at most fit a 64-bit number with room to spare, so the conversion below cannot
    // overflow. Leading zeros pass: "007" is 7.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return within(text.toLongLong(), highest);
}

std::optional<AfterReturn> afterReturnFromWord(const QString &word)
{
    // Compares with the words AfterReturnWord() writes, so reading and writing agree. A new
    // enumerator has to be added to this list to be readable.
    for (const AfterReturn value : {AfterReturn::Keep, AfterReturn::Off, AfterReturn::Restore}) {
        if (word.compare(AfterReturnWord(value), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QString nameProblem(const QString &name)
{
    if (name.contains(QChar::ReplacementCharacter))
        return QStringLiteral("a name is UTF-8 text");
    // size() counts UTF-16 units, so a character outside the basic plane counts as two of the 32.
    if (name.size() > ChannelSetup::kMaxNameLength)
        return QStringLiteral("a name has at most %1 characters").arg(ChannelSetup::kMaxNameLength);
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QStringLiteral("a name holds no control characters");
    }
    return {};
}

// Stops at the first fault and explains it through why, which must not be null. "2+1, 3+4" gives
// {1,2} and {3,4}; a relay may be in several groups. A trailing comma leaves an empty part, which
// is refused as no number.
std::optional<QList<QList<int>>> interlockGroups(const QString &text, QString *why)
{
    QList<QList<int>> groups;
    for (const QString &part : text.split(u',')) {
        QList<int> group;
        for (const QString &member : part.split(u'+')) {
            const auto number = wholeNumber(member.trimmed(), 4);
            if (!number) {
                *why = QStringLiteral("groups of relay numbers 1 to 4, such as 1+2, 3+4");
                return std::nullopt;
            }
            if (group.contains(int(*number))) {
                *why = QStringLiteral("relay %1 twice in one group").arg(*number);
                return std::nullopt;
            }
            group.append(int(*number));
        }
        if (group.size() < 2) {
            *why = QStringLiteral("a group holds at least two relays, such as 1+2");
            return std::nullopt;
        }
        std::sort(group.begin(), group.end());
        groups.append(group);
    }
    return groups;
}

std::optional<InputRule> inputRuleFrom(const QString &text)
{
    const QStringList words = text.simplified().split(u' ');
    if (words.size() != 2)
        return std::nullopt;
    const auto input = wholeNumber(words[0], 4);
    const qsizetype mode = inputModes().indexOf(words[1].toLower());
    if (!input || mode < 0)
        return std::nullopt;
    // The mode is an index found in inputModes(), so the cast stays within the enum. "5 on" did
    // not get here, as inputs end at 4.
    return InputRule{int(*input), InputRule::Mode(mode), false};
}

std::optional<WhenBrokerLost> whenBrokerLostFromWord(const QString &word)
{
    for (const WhenBrokerLost value : {WhenBrokerLost::Keep, WhenBrokerLost::Off, WhenBrokerLost::On}) {
        if (word.compare(WhenBrokerLostWord(value), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace ChannelWords
