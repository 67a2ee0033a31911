#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A channel as operators name it: input 1-4 (letters A-D) or relay 1-4
// (letters R-U).
struct Channel
{
    enum class Kind { Input, Relay };

    Kind kind = Kind::Input;
    int number = 1;

    char letter() const;
    // "input", "relay"
    QString kindName() const;
    // "input 2", "relay 4"
    QString name() const;

    static Channel input(int number) { return Channel{Kind::Input, number}; }
    static Channel relay(int number) { return Channel{Kind::Relay, number}; }
    static std::optional<Channel> fromLetter(char letter);
    // All eight: inputs 1-4, then relays 1-4.
    static QList<Channel> all();
    static QList<Channel> inputs();
    static QList<Channel> relays();

    friend bool operator==(const Channel &, const Channel &) = default;
};

// Index of a channel in an array of all eight: inputs 0-3, relays 4-7.
inline int ChannelIndex(const Channel &channel)
{
    return (channel.kind == Channel::Kind::Input ? 0 : 4) + channel.number - 1;
}

// Reads channel names from words as a user types them: "input 2", "relay 4",
// "in2", "r4", "input2", the module's letters "B" and "U", and any of these
// as one argument with blanks inside. Empty when a word names no channel;
// error then says why ("unknown channel 'x9'", "no relay 5: relays are 1 to 4").
// names: the operator's own names by ChannelIndex, taken whatever their
// case, each as one argument or as all the words together.
std::optional<QList<Channel>> ParseChannels(const QStringList &words, QString *error = nullptr,
                                            const QStringList &names = {});
