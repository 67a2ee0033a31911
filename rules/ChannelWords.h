#pragma once

#include "ChannelSetup.h"

#include <QString>
#include <QStringList>

#include <optional>

// The words of [Channels] and their parsers, for the settings file and for
// what a bridge says of its channels alike.
namespace ChannelWords {

// "Input1Name", "Relay3AfterReturn"
QString keyOf(const Channel &channel, const char *what);
// value when it is 1 to highest.
std::optional<qint64> within(qint64 value, qint64 highest);
// Digits alone, 1 to highest.
std::optional<qint64> wholeNumber(const QString &text, qint64 highest);
std::optional<AfterReturn> afterReturnFromWord(const QString &word);
// Why a name cannot be taken, or empty.
QString nameProblem(const QString &name);
// "1+2, 3+4"; empty with why on a value that is no such list.
std::optional<QList<QList<int>>> interlockGroups(const QString &text, QString *why);
// follow, toggle, on: by InputRule::Mode.
const QStringList &inputModes();
// "1 toggle"
std::optional<InputRule> inputRuleFrom(const QString &text);
std::optional<WhenBrokerLost> whenBrokerLostFromWord(const QString &word);

} // namespace ChannelWords
