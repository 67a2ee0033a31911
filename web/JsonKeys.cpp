#include "JsonKeys.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A string token with its quotes, decoded as JSON decodes it.
QString decoded(const QByteArray &token)
{
    return QJsonDocument::fromJson("[" + token + "]").array().at(0).toString();
}

} // namespace

std::optional<QStringList> JsonObjectKeys(const QByteArray &text)
{
    QJsonParseError error;
    if (!QJsonDocument::fromJson(text, &error).isObject() || error.error != QJsonParseError::NoError)
        return std::nullopt;
    // The text is a valid object: at depth 1, a string followed by ':' is a key.
    QStringList keys;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            const qsizetype start = i;
            for (++i; text.at(i) != '"'; ++i) {
                if (text.at(i) == '\\')
                    ++i;
            }
            if (depth != 1)
                continue;
            qsizetype next = i + 1;
            while (next < text.size() && QByteArrayView(" \t\r\n").contains(text.at(next)))
                ++next;
            if (next < text.size() && text.at(next) == ':')
                keys.append(decoded(text.mid(start, i - start + 1)));
        }
    }
    return keys;
}
