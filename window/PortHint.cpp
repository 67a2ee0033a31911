/*
 * Turns an OpenFailure into a Czech tooltip: the device on the first line and, after a failure,
 * the reason on a second.
 */
#include "PortHint.h"

QString PortHint(const QString &device, OpenFailure lastFailure, const QString &deviceGroup)
{
    QString hint = QStringLiteral("Zařízení: %1").arg(device);
    QString reason;
    switch (lastFailure) {
    case OpenFailure::None:
        // Without a failure the tooltip ends after the device line; the other cases only pick the
        // reason that the last return appends.
        return hint;
    case OpenFailure::InvalidNumber:
        reason = QStringLiteral("neplatné číslo portu");
        break;
    case OpenFailure::NoDevice:
        reason = QStringLiteral("zařízení neexistuje");
        break;
    case OpenFailure::PermissionDenied:
        // A known group adds advice. Both %1 marks take the same name: for dialout, the text names
        // it as the owning group and again in the usermod command.
        reason = deviceGroup.isEmpty()
                     ? QStringLiteral("přístup odepřen")
                     : QStringLiteral("přístup odepřen; uživatel musí být ve skupině %1, "
                                      "která zařízení vlastní (např. sudo usermod -aG %1 $USER "
                                      "a znovu se přihlásit)")
                           .arg(deviceGroup);
        break;
    case OpenFailure::InUse:
        reason = QStringLiteral("port používá jiný program");
        break;
    case OpenFailure::SetupFailed:
        reason = QStringLiteral("zařízení není sériová linka nebo odmítlo její nastavení");
        break;
    case OpenFailure::Other:
        reason = QStringLiteral("zařízení nelze otevřít");
        break;
    }
    return hint + QStringLiteral("\nPoslední otevření selhalo: %1").arg(reason);
}
