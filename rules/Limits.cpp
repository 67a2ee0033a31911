/*
 * Trims the text, takes at most nine digits, which cannot overflow, and accepts 1 to 86400000; "0"
 * gives empty.
 */
#include "Limits.h"

#include <QRegularExpression>

std::optional<qint64> ParsePulseMs(const QByteArray &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    const QString number = QString::fromLatin1(text.trimmed());
    if (!digits.match(number).hasMatch())
        return std::nullopt;
    const qint64 ms = number.toLongLong();
    if (ms < 1 || ms > kMaxPulseMs)
        return std::nullopt;
    return ms;
}
