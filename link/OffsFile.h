#pragma once

#include "PendingOffs.h"
#include "SerialDevice.h"

#include <QStringList>

#include <optional>

// Where the offs a port's owner owes outlive it: the pending offs of the
// device the port is on, kept under the device's identity among the
// system's stable names, whatever name the port was given.
class OffsFile
{
public:
    void setStore(const PendingOffs &store) { m_store = store; }
    void setStableNameFolder(const QString &folder) { m_stableNames = folder; }

    // The identity of the device a port's path leads to.
    QString identityOf(const QString &path) const { return SerialDevice::deviceIdentity(path, m_stableNames); }
    // The device whose offs are kept; empty before the first is taken over.
    const QString &device() const { return m_device; }

    // What owners before this one left owed on the device, found by its
    // identity and by the name it was given (kept under the identity from
    // now on); why a file could not be read, in problems.
    QList<PendingOffs::Entry> takeOver(const QString &given, const QString &device, QStringList *problems);
    // What is owed now, kept for the device; a problem writing it, said
    // once for each new problem.
    std::optional<QString> save(const QList<PendingOffs::Entry> &entries);

private:
    QList<PendingOffs::Entry> load(const QString &device, QStringList *problems) const;

    PendingOffs m_store;
    QString m_stableNames = SerialDevice::stableNameFolder();
    QString m_device;
    // The last problem writing, empty after a success.
    QString m_writeProblem;
};
