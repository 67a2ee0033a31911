#include "LinkText.h"

namespace {

QString clockTime(const QDateTime &when)
{
    return when.toString(QStringLiteral("HH:mm:ss"));
}

QString permissionReason(const SerialDevice::Ownership &owner)
{
    // Joining the group helps only when the group may read and write the
    // device, and nobody should be told to join root.
    if (owner.known && owner.groupMayReadWrite && !owner.groupIsRoot) {
        return QStringLiteral("přístup odepřen; uživatel musí být ve skupině %1, "
                              "která zařízení vlastní (např. sudo usermod -aG %1 $USER "
                              "a znovu se přihlásit)")
            .arg(owner.group);
    }
    if (owner.known) {
        return QStringLiteral("přístup odepřen; uživatel k zařízení nemá přístup "
                              "(vlastník %1, skupina %2)")
            .arg(owner.user, owner.group);
    }
    return QStringLiteral("přístup odepřen");
}

} // namespace

QString PortHint(const QString &device, OpenFailure lastFailure, const SerialDevice::Ownership &owner,
                 const QDateTime &lostAt)
{
    const QString hint = QStringLiteral("Zařízení: %1").arg(device);
    QString reason;
    switch (lastFailure) {
    case OpenFailure::None:
        return hint;
    case OpenFailure::DeviceLost:
        return hint + QStringLiteral("\nZařízení bylo odpojeno v %1").arg(clockTime(lostAt));
    case OpenFailure::InvalidNumber:
        reason = QStringLiteral("neplatné číslo portu");
        break;
    case OpenFailure::NoDevice:
        reason = QStringLiteral("zařízení neexistuje");
        break;
    case OpenFailure::PermissionDenied:
        reason = permissionReason(owner);
        break;
    case OpenFailure::InUse:
        reason = QStringLiteral("port používá jiný program");
        break;
    case OpenFailure::SetupFailed:
        reason = QStringLiteral("zařízení není sériová linka nebo odmítlo její nastavení");
        break;
    case OpenFailure::NameTooLong:
        reason = QStringLiteral("cesta k zařízení je příliš dlouhá");
        break;
    case OpenFailure::Other:
        reason = QStringLiteral("zařízení nelze otevřít");
        break;
    }
    return hint + QStringLiteral("\nPoslední otevření selhalo: %1").arg(reason);
}

QString LinkCaption(int comNumber, LinkState state, const QDateTime &lostAt)
{
    const QString caption = QStringLiteral("Kavlet – COM %1").arg(comNumber);
    switch (state) {
    case LinkState::Open:
        return caption;
    case LinkState::Closed:
        return caption + QStringLiteral(" – port nelze otevřít");
    case LinkState::Lost:
        return caption + QStringLiteral(" – zařízení odpojeno v %1").arg(clockTime(lostAt));
    case LinkState::Silent:
        return caption + QStringLiteral(" – bez spojení");
    case LinkState::BadData:
        return caption + QStringLiteral(" – chybná data");
    }
    return caption;
}

QString StateWord(std::optional<bool> state)
{
    if (!state)
        return QStringLiteral("neznámý");
    return *state ? QStringLiteral("zapnuto") : QStringLiteral("vypnuto");
}
