#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// One JSON object on one line, its keys in the order they were added: the
// order the documentation shows and a reader's eye expects, which
// QJsonObject would sort away.
class JsonLine
{
public:
    JsonLine &add(const QString &key, const QJsonValue &value);
    QByteArray toUtf8() const { return m_text + '}'; }
    QString toString() const { return QString::fromUtf8(toUtf8()); }

private:
    QByteArray m_text = QByteArrayLiteral("{");
};
