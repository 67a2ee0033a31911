/*
 * Builds the Czech texts that tell the operator how a port or link is doing. The functions keep no
 * state, so each result depends on the arguments alone. PortHint gets its wording for a failed
 * open from FailureReason, while LinkStatus takes a reason already in words and adds it only for a
 * closed port. Both write the time of a loss through clockTime.
 */
#include "LinkText.h"

namespace {

QString clockTime(const QDateTime &when)
{
    // Time of day without the date; an invalid time gives an empty string.
    return when.toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

QString FailureReason(OpenFailure failure, const SerialDevice::Ownership &owner, const SerialDevice::Holder &holder,
                      bool brief)
{
    switch (failure) {
    case OpenFailure::None:
        return QString();
    case OpenFailure::DeviceLost:
        return QStringLiteral("zařízení bylo odpojeno");
    case OpenFailure::InvalidNumber:
        return QStringLiteral("neplatné číslo portu");
    case OpenFailure::NoDevice:
        return QStringLiteral("zařízení neexistuje");
    case OpenFailure::PermissionDenied:
        // Tested before the plain ownership text, because joining a group is a step the user can
        // take.
        if (owner.joiningGroupHelps()) {
            if (brief)
                return QStringLiteral("přístup odepřen, chybí skupina %1").arg(owner.group);
            // One arg() call fills both %1 places: for group dialout, the sentence and the usermod
            // command each name dialout.
            return QStringLiteral("přístup odepřen; uživatel musí být ve skupině %1, "
                                  "která zařízení vlastní (např. sudo usermod -aG %1 $USER "
                                  "a znovu se přihlásit)")
                .arg(owner.group);
        }
        if (owner.known) {
            // The two-argument arg() replaces both markers in one pass, so a percent sign in the
            // user name is not taken for a marker.
            return QStringLiteral("přístup odepřen; uživatel k zařízení nemá přístup "
                                  "(vlastník %1, skupina %2)")
                .arg(owner.user, owner.group);
        }
        return QStringLiteral("přístup odepřen");
    case OpenFailure::InUse:
        if (holder.known())
            return QStringLiteral("port používá %1 (PID %2)").arg(holder.program).arg(holder.pid);
        return QStringLiteral("port používá jiný program");
    case OpenFailure::SetupFailed:
        return QStringLiteral("zařízení není sériová linka nebo odmítlo její nastavení");
    case OpenFailure::NameTooLong:
        return QStringLiteral("cesta k zařízení je příliš dlouhá");
    // Leaves the switch for the general sentence below, which also serves any value without a
    // case.
    case OpenFailure::Other:
        break;
    }
    return QStringLiteral("zařízení nelze otevřít");
}

QString PortHint(const QString &device, const PortNote &note, const SerialDevice::Ownership &owner,
                 const QString &adapter)
{
    QString hint = QStringLiteral("Zařízení: %1").arg(device);
    if (!adapter.isEmpty())
        hint += QStringLiteral("\nAdaptér: %1").arg(adapter);
    if (note.failure == OpenFailure::None)
        return hint;
    // Handled ahead of FailureReason, whose text for a lost device carries no time.
    if (note.failure == OpenFailure::DeviceLost)
        return hint + QStringLiteral("\nZařízení bylo odpojeno v %1").arg(clockTime(note.lostAt));
    return hint + QStringLiteral("\nPoslední otevření selhalo: %1").arg(FailureReason(note.failure, owner, note.holder));
}

QString LinkStatus(const QString &title, LinkState state, const QDateTime &lostAt, const QString &reason,
                   bool waitingForDevice)
{
    QString status = title;
    switch (state) {
    case LinkState::Open:
    case LinkState::Connecting:
        break;
    case LinkState::BridgeAway:
        status += QStringLiteral(" – most nedostupný");
        break;
    case LinkState::BrokerAway:
        status += QStringLiteral(" – server nedostupný");
        break;
    case LinkState::LoginRefused:
        status += QStringLiteral(" – přihlášení odmítnuto");
        break;
    case LinkState::Closed:
        status += QStringLiteral(" – port nelze otevřít");
        if (!reason.isEmpty())
            status += QStringLiteral(": ") + reason;
        break;
    case LinkState::Lost:
        status += QStringLiteral(" – zařízení odpojeno v %1").arg(clockTime(lostAt));
        break;
    case LinkState::Silent:
        status += QStringLiteral(" – bez spojení");
        break;
    case LinkState::BadData:
        status += QStringLiteral(" – chybná data");
        break;
    }
    // Waiting is mentioned only for a closed or lost port; in other states the flag has no effect.
    // COM 2 lost at 14:03:07 and awaited reads "COM 2 – zařízení odpojeno v 14:03:07, čeká se na
    // připojení".
    if (waitingForDevice && (state == LinkState::Closed || state == LinkState::Lost))
        status += QStringLiteral(", čeká se na připojení");
    return status;
}

QString StateWord(std::optional<bool> state)
{
    // An empty state must be caught before it is dereferenced below; it means unknown, not off.
    if (!state)
        return QStringLiteral("neznámý");
    return *state ? QStringLiteral("zapnuto") : QStringLiteral("vypnuto");
}
