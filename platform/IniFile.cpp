#include "IniFile.h"

#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

bool isComment(const QString &trimmed)
{
    return trimmed.startsWith(u';');
}

// "[name]" gives name; anything else gives a null string.
QString sectionName(const QString &trimmed)
{
    if (!trimmed.startsWith(u'['))
        return {};
    const qsizetype close = trimmed.indexOf(u']');
    if (close < 0)
        return {};
    return trimmed.mid(1, close - 1).trimmed();
}

} // namespace

IniFile::IniFile(const QString &fileName)
{
    const bool bare = !fileName.contains(u'/') && !fileName.contains(u'\\');
    m_path = bare ? QDir(configDirectory()).filePath(fileName) : fileName;
}

QString IniFile::configDirectory()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

IniFile::Lines IniFile::load() const
{
    Lines content;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return content;
    const QString text = QString::fromUtf8(file.readAll());
    if (text.contains(QStringLiteral("\r\n")))
        content.lineEnd = QStringLiteral("\r\n");
    content.lines = text.split(u'\n');
    for (QString &line : content.lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    // The text ends with a line end, which split() turns into an empty last line.
    if (!content.lines.isEmpty() && content.lines.last().isEmpty())
        content.lines.removeLast();
    return content;
}

IniFile::Found IniFile::find(const QStringList &lines, const QString &section, const QString &key)
{
    Found found;
    bool inSection = false;
    bool inFirstSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        const QString name = sectionName(trimmed);
        if (!name.isNull()) {
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            inFirstSection = inSection && found.sectionLine < 0;
            if (inFirstSection) {
                found.sectionLine = i;
                found.insertAt = i + 1;
            }
            continue;
        }
        if (!inSection || trimmed.isEmpty())
            continue;
        // A new key goes after the last line of the section, not after the blank lines that part it from the next.
        if (inFirstSection)
            found.insertAt = i + 1;
        const qsizetype equals = trimmed.indexOf(u'=');
        if (isComment(trimmed) || equals < 0 || found.keyLine >= 0)
            continue;
        if (trimmed.left(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            found.keyLine = i;
            found.value = trimmed.mid(equals + 1).trimmed();
        }
    }
    return found;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const Found found = find(load().lines, section, key);
    return found.keyLine >= 0 ? found.value : defaultValue;
}

int IniFile::parseInteger(const QString &text, int defaultValue)
{
    const QString value = text.trimmed();
    bool ok = false;
    if (value.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        const QString digits = value.mid(2);
        if (digits.isEmpty() || digits.size() > 8)
            return defaultValue;
        for (const QChar c : digits) {
            if (!isxdigit(c.toLatin1()))
                return defaultValue;
        }
        // Eight hex digits fill all 32 bits, so 0xFFFFFFFF reads as -1.
        const quint32 bits = digits.toUInt(&ok, 16);
        return ok ? static_cast<int>(bits) : defaultValue;
    }
    const int number = value.toInt(&ok, 10);
    return ok ? number : defaultValue;
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const Found found = find(load().lines, section, key);
    return found.keyLine >= 0 ? parseInteger(found.value, defaultValue) : defaultValue;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    Lines content = load();
    const Found found = find(content.lines, section, key);
    const QString entry = key + u'=' + value;
    if (found.keyLine >= 0) {
        content.lines[found.keyLine] = entry;
    } else if (found.sectionLine >= 0) {
        content.lines.insert(found.insertAt, entry);
    } else {
        if (!content.lines.isEmpty() && !content.lines.last().trimmed().isEmpty())
            content.lines.append(QString());
        content.lines.append(u'[' + section + u']');
        content.lines.append(entry);
    }
    save(content);
}

void IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::save(const Lines &content) const
{
    const auto refuse = [this] {
        throw Exception(QStringLiteral("Unable to write to %1").arg(m_path).toStdString());
    };
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        refuse();
    // The new text goes to a file beside the old one and replaces it by a
    // rename, so a crash leaves either the old settings or the new ones.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        refuse();
    QString text;
    for (const QString &line : content.lines)
        text += line + content.lineEnd;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        refuse();
}
