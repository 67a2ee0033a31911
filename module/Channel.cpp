/*
 * Converts a channel between its forms: kind and number, the module's letter, a readable name and
 * the words a user types. Numbers run from 1 to 4 and the letter tables are indexed by number - 1,
 * which letter() and fromLetter() both rely on. ParseChannels() tries a single letter first, then
 * a joined word such as "relay3", then a kind followed by a number.
 */
#include "Channel.h"

#include "KavletMessage.h"

#include <QRegularExpression>

#include <cstring>

namespace {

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

std::optional<int> numberOf(const QString &word)
{
    bool ok = false;
    const int number = word.toInt(&ok);
    // The length check refuses "02" and "+2", which toInt() accepts.
    if (!ok || number < 1 || number > 4 || word.size() != 1)
        return std::nullopt;
    return number;
}

} // namespace

char Channel::letter() const
{
    // The number is not checked here; one outside 1 to 4 would read past the letters.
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
    // strchr() also finds the terminating zero, which would otherwise come out as a channel after
    // the last.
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

std::optional<QList<Channel>> ParseChannels(const QStringList &arguments, QString *unknownWord)
{
    // "input 2" may come as one argument or as two.
    QStringList words;
    for (const QString &argument : arguments)
        words += argument.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);

    static const QRegularExpression joined(QStringLiteral("^([a-z]+)([0-9]+)$"));
    QList<Channel> channels;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        // Letters go before kind words: "r" alone is output R, while "i", no channel letter, goes
        // on to be read as a kind. A character outside Latin-1 becomes zero, which fromLetter()
        // refuses.
        if (word.size() == 1 && word[0].isLetter()) {
            if (const auto channel = Channel::fromLetter(word[0].toUpper().toLatin1())) {
                channels.append(*channel);
                continue;
            }
        }
        // A joined word with a bad part, such as "relay7", is not tried as a kind word and gets
        // refused.
        if (const auto match = joined.match(word); match.hasMatch()) {
            const auto kind = kindOf(match.captured(1));
            const auto number = numberOf(match.captured(2));
            if (kind && number) {
                channels.append(Channel{*kind, *number});
                continue;
            }
        } else if (const auto kind = kindOf(word); kind && i + 1 < words.size()) {
            if (const auto number = numberOf(words[i + 1])) {
                channels.append(Channel{*kind, *number});
                // Skips the number, which was used up together with its kind.
                ++i;
                continue;
            }
        }
        // One unknown word refuses the whole list, whereas no words at all give an empty list.
        if (unknownWord)
            *unknownWord = word;
        return std::nullopt;
    }
    return channels;
}
