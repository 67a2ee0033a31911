#pragma once

#include <QString>
#include <QStringList>

// INI text read and written the way the Windows profile functions do it:
// every call goes to the file, section and key names match without regard
// to case, values lose their surrounding blanks, and a write changes one
// line (or adds it) while every other line, comment and order stays.
class IniFile
{
public:
    // A bare name lives in the user's configuration folder
    // ($XDG_CONFIG_HOME, else ~/.config); a path is taken as it is.
    explicit IniFile(const QString &fileName);

    const QString &fileName() const { return m_path; }

    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;
    // Decimal, or hexadecimal after "0x"/"0X"; anything else gives the default.
    int readInteger(const QString &section, const QString &key, int defaultValue) const;

    // Each write replaces the file in one step; a refused write raises
    // "Unable to write to <path>".
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);

    static QString configDirectory();
    static int parseInteger(const QString &text, int defaultValue);

private:
    struct Lines
    {
        QStringList lines;
        QString lineEnd = QStringLiteral("\n");
    };
    struct Found
    {
        qsizetype sectionLine = -1; // header of the first matching section
        qsizetype keyLine = -1;     // first matching key in a matching section
        qsizetype insertAt = -1;    // after the last entry of the first matching section
        QString value;
    };

    Lines load() const;
    static Found find(const QStringList &lines, const QString &section, const QString &key);
    void save(const Lines &content) const;

    QString m_path;
};
