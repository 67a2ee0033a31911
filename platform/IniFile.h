#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// INI text read and written the way the Windows profile functions do it:
// section and key names match without regard to case, values lose their
// surrounding blanks, and a write changes one line (or adds it) while every
// other line stays as it was, byte for byte, whatever its encoding.
// Only a regular file is read or replaced. The file is read once, at the
// first read through the object; a write reads it afresh, so that what
// another program wrote meanwhile is kept.
class IniFile
{
public:
    // A bare name lives in the user's configuration folder
    // ($XDG_CONFIG_HOME, else ~/.config); a path is taken as it is.
    explicit IniFile(const QString &fileName);

    const QString &fileName() const { return m_path; }

    // Reading never fails: a missing file, or one that is not a regular
    // file, gives the defaults (see problem()).
    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;
    // Decimal, or hexadecimal after "0x"/"0X"; anything else gives the default.
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    // The keys of a section as written, first occurrence each, in file order;
    // for telling a misspelt key from one left out.
    QStringList keys(const QString &section) const;
    // Every line of the section that is neither blank nor a comment, trimmed,
    // in file order: a key written twice, or a line without '=', included.
    QStringList entries(const QString &section) const;
    // The sections as written, first occurrence each, in file order.
    QStringList sections() const;
    // Why the file could not be read, or an empty string.
    QString problem() const;

    // Each write replaces the file in one step; a refused write raises
    // "Unable to write to <path>". Between beginUpdate() and commit() writes
    // only collect, and commit() replaces the file once with all of them.
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);
    // Removes the key's line, as the profile functions do for a null value;
    // nothing is written when the key is not there.
    void deleteKey(const QString &section, const QString &key);
    void beginUpdate();
    void commit();

    static QString configDirectory();
    static int parseInteger(const QString &text, int defaultValue);

private:
    struct Content
    {
        // Each line with its own line end, as it stood in the file.
        QList<QByteArray> lines;
        QByteArray lineEnd = "\n";
    };
    struct Found
    {
        qsizetype sectionLine = -1; // header of the first matching section
        qsizetype keyLine = -1;     // first matching key in a matching section
        qsizetype insertAt = -1;    // after the last entry of the first matching section
        QString value;
    };

    Content load() const;
    // The file as read at the first read, or as last written through this object.
    const Content &content() const;
    static Found find(const QList<QByteArray> &lines, const QString &section, const QString &key);
    static void set(Content &content, const QString &section, const QString &key, const QString &value);
    static bool remove(Content &content, const QString &section, const QString &key);
    void save(const Content &content) const;

    QString m_path;
    std::optional<Content> m_update;
    mutable std::optional<Content> m_read;
};
