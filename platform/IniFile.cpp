/*
 * Holds an INI file as a list of raw byte lines and edits that list rather than a parsed model.
 * Reads search a copy cached at the first read; a write loads the file afresh, changes the lines
 * through set() or remove(), and save() makes the result the new cache. Between beginUpdate() and
 * commit(), writes go to a separate copy that reads do not see until it is saved. Lines are
 * decoded only for matching, so untouched ones go back with the bytes they came with.
 */
#include "IniFile.h"

#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// The text of a line without its line end, for matching.
QString lineText(const QByteArray &line)
{
    qsizetype size = line.size();
    while (size > 0 && (line[size - 1] == '\n' || line[size - 1] == '\r'))
        --size;
    return QString::fromUtf8(line.constData(), size);
}

bool isComment(const QString &trimmed)
{
    return trimmed.startsWith(u';');
}

// "[name]" gives name, also with a comment after it; anything else gives a
// null string.
QString sectionName(const QString &trimmed)
{
    if (!trimmed.startsWith(u'['))
        return {};
    const qsizetype close = trimmed.indexOf(u']');
    if (close < 0)
        return {};
    // For "[Ports] ; note" the bracket is at 6, so five characters are taken: "Ports".
    return trimmed.mid(1, close - 1).trimmed();
}

} // namespace

IniFile::IniFile(const QString &fileName)
{
    // Either kind of slash makes the name a path, so a relative one such as "./a.ini" depends on
    // the working directory.
    const bool bare = !fileName.contains(u'/') && !fileName.contains(u'\\');
    m_path = bare ? QDir(configDirectory()).filePath(fileName) : fileName;
}

QString IniFile::configDirectory()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is passed over, since the folder would otherwise move with the working
    // directory.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

QString IniFile::problem() const
{
    // A FIFO would block the reader, a device such as /dev/zero never ends.
    const QFileInfo info(m_path);
    // A missing file is no problem: load() gives no lines for it, and save() can create it.
    if (info.exists() && !info.isFile())
        return QStringLiteral("Unable to read %1: not a regular file").arg(m_path);
    return {};
}

IniFile::Content IniFile::load() const
{
    Content content;
    if (!problem().isEmpty())
        return content;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return content;
    const QByteArray text = file.readAll();
    // One CRLF anywhere makes CRLF the end of lines added later; lines already there keep their
    // own.
    if (text.contains("\r\n"))
        content.lineEnd = "\r\n";
    // Each slice keeps its '\n', so joining the slices gives back the same bytes: "a\nb" becomes
    // "a\n" and "b".
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        content.lines.append(text.mid(start, end - start));
        start = end;
    }
    return content;
}

const IniFile::Content &IniFile::content() const
{
    // An empty result is kept too, so a file that appears after the first read stays unseen until
    // something is saved through this object.
    if (!m_read)
        m_read = load();
    return *m_read;
}

// Goes through all lines in one pass. Sections of the same name count as one when a key is looked
// up, but a new key is placed in the first of them.
IniFile::Found IniFile::find(const QList<QByteArray> &lines, const QString &section, const QString &key)
{
    Found found;
    bool inSection = false;
    bool inFirstSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lineText(lines[i]).trimmed();
        const QString name = sectionName(trimmed);
        // A null name means the line is no header; a header line ends the section before it,
        // whether or not its own name matches.
        if (!name.isNull()) {
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            // False again for a later section of the same name, which keeps insertAt inside the
            // first one.
            inFirstSection = inSection && found.sectionLine < 0;
            if (inFirstSection) {
                found.sectionLine = i;
                // A header with nothing under it takes the new key on the next line. With the
                // header at 0, an entry at 1 and a blank at 2, insertAt ends as 2.
                found.insertAt = i + 1;
            }
            continue;
        }
        if (!inSection || trimmed.isEmpty())
            continue;
        // A new key goes after the last line of the section, not after the blank lines that part it from the next.
        if (inFirstSection)
            found.insertAt = i + 1;
        // The first '=' parts key from value, so "a=b=c" gives key "a" and value "b=c".
        const qsizetype equals = trimmed.indexOf(u'=');
        // Once the key is found the loop still runs on, because insertAt has to reach the
        // section's last entry.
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
    // A key written with nothing after '=' counts as found and gives an empty string, not the
    // default.
    const Found found = find(content().lines, section, key);
    return found.keyLine >= 0 ? found.value : defaultValue;
}

QStringList IniFile::entries(const QString &section) const
{
    QStringList entries;
    bool inSection = false;
    for (const QByteArray &line : content().lines) {
        const QString trimmed = lineText(line).trimmed();
        if (const QString name = sectionName(trimmed); !name.isNull()) {
            // Sections of the same name add up, as this turns true again at each of them.
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (inSection && !trimmed.isEmpty() && !isComment(trimmed))
            entries.append(trimmed);
    }
    return entries;
}

QStringList IniFile::keys(const QString &section) const
{
    // The entries that are keys, each once.
    QStringList keys;
    for (const QString &entry : entries(section)) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = entry.left(equals).trimmed();
        // With "Port=1" and then "PORT=2", only "Port" is listed, the same line that find() would
        // pick.
        if (!keys.contains(key, Qt::CaseInsensitive))
            keys.append(key);
    }
    return keys;
}

QStringList IniFile::sections() const
{
    QStringList sections;
    for (const QByteArray &line : content().lines) {
        const QString name = sectionName(lineText(line).trimmed());
        if (!name.isNull() && !sections.contains(name, Qt::CaseInsensitive))
            sections.append(name);
    }
    return sections;
}

int IniFile::parseInteger(const QString &text, int defaultValue)
{
    const QString value = text.trimmed();
    bool ok = false;
    if (value.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        const QString digits = value.mid(2);
        // The limit is on digits as written, so leading zeros count: "0x000000001" has nine and
        // gives the default.
        if (digits.isEmpty() || digits.size() > 8)
            return defaultValue;
        // toUInt would by itself accept blanks around the number, so "0x 10" has to be turned away
        // here.
        for (const QChar c : digits) {
            if (!isxdigit(c.toLatin1()))
                return defaultValue;
        }
        // Eight hex digits fill all 32 bits, so 0xFFFFFFFF reads as -1.
        const quint32 bits = digits.toUInt(&ok, 16);
        return ok ? static_cast<int>(bits) : defaultValue;
    }
    // Trailing letters, an empty text or a number beyond the range of int leave ok false.
    const int number = value.toInt(&ok, 10);
    return ok ? number : defaultValue;
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const Found found = find(content().lines, section, key);
    return found.keyLine >= 0 ? parseInteger(found.value, defaultValue) : defaultValue;
}

// Replaces the key's line, else inserts one into the first matching section, else appends the
// section with the key.
void IniFile::set(Content &content, const QString &section, const QString &key, const QString &value)
{
    const Found found = find(content.lines, section, key);
    const auto line = [&content](const QString &text) { return text.toUtf8() + content.lineEnd; };
    // A last line without its line end gets one before anything goes after it.
    const auto endLineBefore = [&content](qsizetype at) {
        if (at > 0 && !content.lines[at - 1].endsWith('\n'))
            content.lines[at - 1] += content.lineEnd;
    };
    // The line is built anew from the key as given, so the old spelling of the key and any blanks
    // around '=' are lost.
    const QString entry = key + u'=' + value;
    if (found.keyLine >= 0) {
        // The replaced line keeps its own line end, or its lack of one.
        const QByteArray &old = content.lines[found.keyLine];
        // Copied out before the assignment below, since old refers to the very line that is
        // replaced.
        const QByteArray ending = old.endsWith("\r\n") ? "\r\n" : old.endsWith('\n') ? "\n" : "";
        content.lines[found.keyLine] = entry.toUtf8() + ending;
    } else if (found.sectionLine >= 0) {
        // This may lengthen the line before but adds no line, so insertAt still holds.
        endLineBefore(found.insertAt);
        content.lines.insert(found.insertAt, line(entry));
    } else {
        endLineBefore(content.lines.size());
        // A blank line parts the new section from what precedes it, unless the file is empty or
        // already ends with a blank line.
        if (!content.lines.isEmpty() && !lineText(content.lines.last()).trimmed().isEmpty())
            content.lines.append(content.lineEnd);
        content.lines.append(line(u'[' + section + u']'));
        content.lines.append(line(entry));
    }
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    if (m_update) {
        set(*m_update, section, key, value);
        return;
    }
    Content content = load();
    set(content, section, key, value);
    save(content);
}

void IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

bool IniFile::remove(Content &content, const QString &section, const QString &key)
{
    // Only the first match goes; a second line with the same key stays and is the one found from
    // then on.
    const Found found = find(content.lines, section, key);
    if (found.keyLine < 0)
        return false;
    content.lines.removeAt(found.keyLine);
    return true;
}

void IniFile::deleteKey(const QString &section, const QString &key)
{
    if (m_update) {
        remove(*m_update, section, key);
        return;
    }
    Content content = load();
    // The result of remove() decides whether the file is touched at all.
    if (remove(content, section, key))
        save(content);
}

void IniFile::beginUpdate()
{
    // Starts from the file, not from the read cache. A second call before commit() drops the
    // writes collected so far.
    m_update = load();
}

void IniFile::commit()
{
    if (!m_update)
        return;
    // The update ends before save() can raise, so after a refused save the collected writes are
    // gone and later writes go straight to the file again.
    const Content content = std::move(*m_update);
    m_update.reset();
    save(content);
}

void IniFile::save(const Content &content) const
{
    const auto refuse = [this] {
        throw Exception(QStringLiteral("Unable to write to %1").arg(m_path).toStdString());
    };
    // The path is checked again because load() gives no lines for something that is not a regular
    // file, and those must not be written over it. mkpath() also succeeds when the folder exists.
    if (!problem().isEmpty() || !QDir().mkpath(QFileInfo(m_path).absolutePath()))
        refuse();
    // The new text goes to a file beside the old one and replaces it by a
    // rename, so a crash leaves either the old settings or the new ones. In a
    // folder that takes no new files, a writable file is rewritten in place.
    QSaveFile file(m_path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        refuse();
    const QByteArray bytes = content.lines.join();
    // commit() reports a failure to put the new text in place, so the cache below changes only
    // once the file has.
    if (file.write(bytes) != bytes.size() || !file.commit())
        refuse();
    m_read = content;
}
