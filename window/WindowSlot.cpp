#include "WindowSlot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>

WindowSlot::WindowSlot(const QString &settingsFile)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return;
    // Windows of another settings file keep positions of their own.
    const QByteArray file = QCryptographicHash::hash(QDir::cleanPath(settingsFile).toUtf8(), QCryptographicHash::Sha1)
                                .toHex()
                                .left(12);
    for (int slot = 0; slot < kSlots; ++slot) {
        auto lock = std::make_unique<QLockFile>(
            QStringLiteral("%1/kavlet-window-%2-%3.lock").arg(folder, QString::fromLatin1(file)).arg(slot));
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
            m_number = slot;
            return;
        }
    }
    // All taken: on top of the last, as before there were slots.
    m_number = kSlots - 1;
}
