#include "OffsFile.h"

QList<PendingOffs::Entry> OffsFile::takeOver(const QString &given, const QString &device, QStringList *problems)
{
    m_device = device;
    QList<PendingOffs::Entry> entries = load(device, problems);
    // An owner that kept them under the name it was given (a link to the
    // device): taken over too, and kept under the device's own from now on.
    if (given != device) {
        entries += load(given, problems);
        m_store.save(given, {});
    }
    return entries;
}

std::optional<QString> OffsFile::save(const QList<PendingOffs::Entry> &entries)
{
    if (!m_store.isKept() || m_device.isEmpty())
        return std::nullopt;
    QString problem;
    m_store.save(m_device, entries, &problem);
    // A folder that cannot be written is said once, not at every switch;
    // nothing to write proves nothing about it.
    if (problem == m_writeProblem || (problem.isEmpty() && entries.isEmpty()))
        return std::nullopt;
    m_writeProblem = problem;
    if (problem.isEmpty())
        return std::nullopt;
    return problem;
}

QList<PendingOffs::Entry> OffsFile::load(const QString &device, QStringList *problems) const
{
    QString problem;
    const QList<PendingOffs::Entry> entries = m_store.load(device, &problem);
    if (!problem.isEmpty())
        problems->append(problem);
    return entries;
}
