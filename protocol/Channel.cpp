/*
 * Turns channels into letters and names, and the words an operator types back into channels. Typed
 * arguments pass through three stages: the operator's own names are replaced by channel letters,
 * the result is split into lower-case words, and each word, or a kind and number pair, becomes one
 * channel. The first bad word ends the reading with an error and no list. The order inputs then
 * relays is shared by the slices, the operator's names and ChannelIndex, so it must change in all
 * of them together.
 */
#include "Channel.h"

#include "KavletMessage.h"

#include <QRegularExpression>

#include <cstring>

namespace {

// Compares exactly, so the word must already be in lower case.
std::optional<Channel::Kind> kindOf(const QString &word)
{
    static const QStringList inputs{"i", "in", "input", "vstup"};
    static const QStringList relays{"r", "relay", "rele", "out", "output"};
    if (inputs.contains(word))
        return Channel::Kind::Input;
    if (relays.contains(word))
        return Channel::Kind::Relay;
    return std::nullopt;
}

// A channel's number as typed: digits, whatever their value.
std::optional<qint64> typedNumber(const QString &word)
{
    // Nine digits always fit the conversion; a longer number counts as not typed at all.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(word).hasMatch())
        return std::nullopt;
    return word.toLongLong();
}

QString outOfRange(Channel::Kind kind, const QString &number)
{
    return kind == Channel::Kind::Input ? QStringLiteral("no input %1: inputs are 1 to 4").arg(number)
                                        : QStringLiteral("no relay %1: relays are 1 to 4").arg(number);
}

} // namespace

char Channel::letter() const
{
    // Needs number within 1 to 4, as nothing checks it here: relay 3 reads index 2, 'T'.
    return (kind == Kind::Input ? kInputLetters : kOutputLetters)[number - 1];
}

QString Channel::kindName() const
{
    return kind == Kind::Input ? QStringLiteral("input") : QStringLiteral("relay");
}

QString Channel::name() const
{
    return QStringLiteral("%1 %2").arg(kindName()).arg(number);
}

std::optional<Channel> Channel::fromLetter(char letter)
{
    // strchr also finds the terminating null, which would come out as input 5.
    if (letter == '\0')
        return std::nullopt;
    if (const char *at = std::strchr(kInputLetters, letter))
        return Channel{Kind::Input, int(at - kInputLetters) + 1};
    if (const char *at = std::strchr(kOutputLetters, letter))
        return Channel{Kind::Relay, int(at - kOutputLetters) + 1};
    return std::nullopt;
}

QList<Channel> Channel::all()
{
    QList<Channel> channels;
    for (const Kind kind : {Kind::Input, Kind::Relay}) {
        for (int number = 1; number <= 4; ++number)
            channels.append(Channel{kind, number});
    }
    return channels;
}

QList<Channel> Channel::inputs()
{
    return all().mid(0, 4);
}

QList<Channel> Channel::relays()
{
    return all().mid(4);
}

std::optional<QList<Channel>> ParseChannels(const QStringList &arguments, QString *error, const QStringList &names)
{
    const auto byName = [&names](const QString &text) -> std::optional<Channel> {
        const QString wanted = text.simplified();
        // The limit of 8 keeps the index inside all(); of two equal names the first wins.
        for (qsizetype i = 0; i < names.size() && i < 8; ++i) {
            if (!names[i].isEmpty() && names[i].compare(wanted, Qt::CaseInsensitive) == 0)
                return Channel::all()[i];
        }
        return std::nullopt;
    };
    // A name stands for its channel's letter, which the words below read.
    QStringList given = arguments;
    // Lets a name of several words match when it was typed without quotes.
    if (const auto channel = byName(arguments.join(u' ')); channel && arguments.size() > 1)
        given = {QString(QChar::fromLatin1(channel->letter()))};
    for (QString &argument : given) {
        // Names go before the built-in words: if relay 2 is named "A", typing "A" gives 'S', not
        // input 1.
        if (const auto channel = byName(argument))
            argument = QChar::fromLatin1(channel->letter());
    }
    // "input 2" may come as one argument or as two.
    QStringList words;
    for (const QString &argument : std::as_const(given))
        words += argument.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);

    static const QRegularExpression joined(QStringLiteral("^([a-z]+)([0-9]+)$"));
    const auto fail = [error](const QString &message) -> std::optional<QList<Channel>> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    QList<Channel> channels;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        // Letters are tried before kinds, so "r" alone is relay 1 while "r4" is relay 4; "i" is no
        // channel letter and goes on to pair with a number.
        if (word.size() == 1 && word[0].isLetter()) {
            if (const auto channel = Channel::fromLetter(word[0].toUpper().toLatin1())) {
                channels.append(*channel);
                continue;
            }
        }
        std::optional<Channel::Kind> kind;
        QString number;
        if (const auto match = joined.match(word); match.hasMatch()) {
            kind = kindOf(match.captured(1));
            number = match.captured(2);
        } else if ((kind = kindOf(word)) && i + 1 < words.size() && typedNumber(words[i + 1])) {
            // Steps past the number so that the loop does not read it as a channel of its own.
            number = words[++i];
        }
        // Also catches a kind with no number after it, such as a final "input".
        if (!kind || number.isEmpty())
            return fail(QStringLiteral("unknown channel '%1'").arg(word));
        const std::optional<qint64> value = typedNumber(number);
        if (!value || *value < 1 || *value > 4)
            return fail(outOfRange(*kind, number));
        channels.append(Channel{*kind, int(*value)});
    }
    // No words at all give an empty list, not a failure.
    return channels;
}
