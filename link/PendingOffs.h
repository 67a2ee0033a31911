#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// The offs an owner of a port still owes, kept in a small file of the
// state folder for each port's device, so that when the owner dies (a
// crash, kill -9, the computer's power cut) the next owner of the same port
// switches them off: at once when due, else at their time. An entry is
// written before its relay is switched on, and removed once its off is
// confirmed.
class PendingOffs
{
public:
    struct Entry
    {
        int relay = 0; // 1 to 4
        QDateTime due; // UTC
        bool pulse = false;

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // folder: where the files go; empty keeps nothing.
    explicit PendingOffs(const QString &folder = {});

    bool isKept() const { return !m_folder.isEmpty(); }
    QString fileFor(const QString &device) const;

    // What the file of the device holds; a file that cannot be read or
    // understood gives nothing, and problem says why.
    QList<Entry> load(const QString &device, QString *problem = nullptr) const;
    // Replaces the device's file with these entries, removes it for none;
    // false, with why, when it cannot be written.
    bool save(const QString &device, const QList<Entry> &entries, QString *problem = nullptr) const;

private:
    QString m_folder;
};
