#include "JsonLine.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A value as JSON, escaped as Qt escapes it: wrapped in an array, unwrapped.
QByteArray encoded(const QJsonValue &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

JsonLine &JsonLine::add(const QString &key, const QJsonValue &value)
{
    if (m_text.size() > 1)
        m_text += ',';
    m_text += encoded(key) + ':' + encoded(value);
    return *this;
}
