/*
 * Keeps the owed offs of each device as one JSON object in a file, with the device's name beside
 * the entries. Loading and saving find the file by the same name rule, and without a folder both
 * do nothing and report no problem. A failure gives back an empty list or false, with the path and
 * the reason in problem if the caller passed one, so problem is what tells an unreadable file from
 * one with nothing owed.
 */
#include "PendingOffs.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// A file of a few entries; a larger one is not ours.
constexpr qint64 kLargestFile = 64 * 1024;

} // namespace

PendingOffs::PendingOffs(const QString &folder) : m_folder(folder)
{
}

QString PendingOffs::fileFor(const QString &device) const
{
    if (m_folder.isEmpty())
        return {};
    QString name = device;
    // Path separators must not reach the file name: "/dev/ttyUSB0" becomes "_dev_ttyUSB0".
    // Different devices can end up with the same name, which is why load compares the device
    // stored inside.
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != u'-' && c != u'.')
            c = u'_';
    }
    return QDir(m_folder).filePath(QStringLiteral("pending-offs-%1.json").arg(name));
}

QList<PendingOffs::Entry> PendingOffs::load(const QString &device, QString *problem) const
{
    QList<Entry> entries;
    const QString path = fileFor(device);
    // No file is the normal state when nothing is owed, so it is no problem.
    if (path.isEmpty() || !QFile::exists(path))
        return entries;
    const auto refuse = [&](const QString &why) {
        if (problem)
            *problem = QStringLiteral("%1: %2").arg(path, why);
        return QList<Entry>();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(file.errorString());
    // Checked before readAll, so that a large file is never taken into memory.
    if (file.size() > kLargestFile)
        return refuse(QStringLiteral("larger than such a file is"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject())
        return refuse(QStringLiteral("not what it should hold (%1)").arg(error.errorString()));
    const QJsonObject object = document.object();
    if (object.value("device").toString() != device)
        return refuse(QStringLiteral("kept for another device"));
    for (const QJsonValue &value : object.value("offs").toArray()) {
        const QJsonObject off = value.toObject();
        Entry entry;
        entry.relay = off.value("relay").toInt();
        entry.due = QDateTime::fromString(off.value("due").toString(), Qt::ISODateWithMs);
        entry.pulse = off.value("pulse").toBool();
        // A missing or non-numeric relay reads as 0 and is refused here. One bad entry refuses the
        // whole file, including the entries already read.
        if (entry.relay < 1 || entry.relay > 4 || !entry.due.isValid())
            return refuse(QStringLiteral("not what it should hold (an off of no relay or at no time)"));
        entries.append(entry);
    }
    return entries;
}

bool PendingOffs::save(const QString &device, const QList<Entry> &entries, QString *problem) const
{
    const QString path = fileFor(device);
    if (path.isEmpty())
        return true;
    const auto refuse = [&](const QString &why) {
        if (problem)
            *problem = QStringLiteral("%1: %2").arg(path, why);
        return false;
    };
    if (entries.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path))
            return refuse(QStringLiteral("cannot be removed"));
        return true;
    }
    if (!QDir().mkpath(m_folder))
        return refuse(QStringLiteral("its folder cannot be made"));
    QJsonArray offs;
    for (const Entry &entry : entries)
        offs.append(QJsonObject{{"relay", entry.relay},
                                {"due", entry.due.toUTC().toString(Qt::ISODateWithMs)},
                                {"pulse", entry.pulse}});
    // QSaveFile writes to a temporary file and replaces the old one at commit, so a crash in
    // between leaves the earlier entries whole. A failed write makes commit fail too, so checking
    // commit covers both.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return refuse(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject{{"device", device}, {"offs", offs}}).toJson());
    if (!file.commit())
        return refuse(file.errorString());
    return true;
}
