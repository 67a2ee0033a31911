#include "LinkTexts.h"

QString LinkTexts::clockTime(const QDateTime &when)
{
    return when.toString(QStringLiteral("HH:mm:ss"));
}

QString LinkTexts::stateWord(std::optional<bool> state)
{
    if (!state)
        return tr("neznámý");
    return *state ? tr("zapnuto") : tr("vypnuto");
}

QString LinkTexts::failureReason(OpenFailure failure, const SerialDevice::Ownership &owner,
                                 const SerialDevice::Holder &holder, bool brief)
{
    switch (failure) {
    case OpenFailure::None:
        return QString();
    case OpenFailure::DeviceLost:
        return tr("zařízení bylo odpojeno");
    case OpenFailure::InvalidNumber:
        return tr("neplatné číslo portu");
    case OpenFailure::NoDevice:
        return tr("zařízení neexistuje");
    case OpenFailure::PermissionDenied:
        if (owner.joiningGroupHelps()) {
            if (brief)
                return tr("přístup odepřen, chybí skupina %1").arg(owner.group);
            return tr("přístup odepřen; uživatel musí být ve skupině %1, "
                      "která zařízení vlastní (např. sudo usermod -aG %1 $USER "
                      "a znovu se přihlásit)")
                .arg(owner.group);
        }
        if (owner.known)
            return tr("přístup odepřen; uživatel k zařízení nemá přístup (vlastník %1, skupina %2)")
                .arg(owner.user, owner.group);
        return tr("přístup odepřen");
    case OpenFailure::InUse:
        if (holder.known())
            return tr("port používá %1 (PID %2)").arg(holder.program).arg(holder.pid);
        return tr("port používá jiný program");
    case OpenFailure::SetupFailed:
        return tr("zařízení není sériová linka nebo odmítlo její nastavení");
    case OpenFailure::NameTooLong:
        return tr("cesta k zařízení je příliš dlouhá");
    case OpenFailure::Other:
        break;
    }
    return tr("zařízení nelze otevřít");
}

QString LinkTexts::caption(const Channel &channel, const QString &name)
{
    if (!name.isEmpty())
        return name;
    return channel.kind == Channel::Kind::Input ? tr("Vstup %1").arg(channel.number) : tr("Rele %1").arg(channel.number);
}

QString LinkTexts::troubles(const QList<ChannelTrouble> &troubles)
{
    QStringList noAnswer;
    QStringList notRead;
    QStringList refused;
    QStringList parts;
    bool unconfirmed = false;
    QStringList blocked;
    QStringList stuckOn;
    QStringList stuckOff;
    for (const ChannelTrouble &trouble : troubles) {
        const QString name = caption(trouble.channel, trouble.name);
        if (trouble.fault == RelayFault::StuckOn)
            stuckOn << name;
        else if (trouble.fault == RelayFault::StuckOff)
            stuckOff << name;
        if (trouble.unknown == Unknown::NoAnswer)
            noAnswer << name;
        else if (trouble.unknown == Unknown::NotRead)
            notRead << name;
        else if (trouble.unknown == Unknown::Refused)
            refused << name;
        // A relay that does not do as it is told says more than its last try.
        const bool faulty = trouble.fault != RelayFault::None;
        if (trouble.note == SwitchNote::Refused && !refused.contains(name) && !faulty)
            refused << name;
        else if (trouble.note == SwitchNote::Unconfirmed && !faulty)
            unconfirmed = true;
        else if (trouble.note == SwitchNote::Blocked) {
            const QString by = caption(trouble.blockedBy, trouble.blockedByName);
            blocked << (trouble.blockedByOn ? tr("blokováno: %1 je zapnuto").arg(by)
                                            : tr("blokováno: stav %1 není znám").arg(by));
        }
    }
    const QString list = QStringLiteral(", ");
    // What does not do as it is told first: a relay may be on that should not.
    if (!stuckOn.isEmpty())
        parts << tr("nejde vypnout: %1").arg(stuckOn.join(list));
    if (!stuckOff.isEmpty())
        parts << tr("nejde zapnout: %1").arg(stuckOff.join(list));
    if (noAnswer.size() == 8)
        parts << tr("bez odpovědi");
    else if (!noAnswer.isEmpty())
        parts << tr("bez odpovědi: %1").arg(noAnswer.join(list));
    if (!refused.isEmpty())
        parts << tr("odmítnuto: %1").arg(refused.join(list));
    if (unconfirmed)
        parts << tr("nepotvrzeno");
    parts << blocked;
    if (!notRead.isEmpty())
        parts << tr("nepřečteno: %1").arg(notRead.join(list));
    return parts.join(QStringLiteral(" – "));
}

QString LinkTexts::problem(const LinkReport &report)
{
    QString text;
    switch (report.state) {
    case LinkState::Open:
    case LinkState::Connecting:
        return troubles(report.troubles);
    case LinkState::BridgeAway:
        if (!report.moduleKnown)
            return tr("modul %1 na serveru není").arg(report.module);
        return tr("most nedostupný");
    case LinkState::BrokerAway:
        return tr("server nedostupný");
    case LinkState::LoginRefused:
        return tr("přihlášení odmítnuto");
    case LinkState::Silent:
        return tr("bez spojení");
    case LinkState::BadData: {
        // The garbage says why nothing is answered; what went wrong with a switch is said too.
        QList<ChannelTrouble> notes;
        for (ChannelTrouble trouble : report.troubles) {
            trouble.unknown = Unknown::Known;
            if (trouble.note != SwitchNote::None)
                notes << trouble;
        }
        const QString more = troubles(notes);
        return more.isEmpty() ? tr("chybná data") : tr("chybná data") + QStringLiteral(" – ") + more;
    }
    case LinkState::Closed: {
        text = tr("port nelze otevřít");
        const QString reason = failureReason(report.failure, SerialDevice::ownership(report.device), report.holder, true);
        if (!reason.isEmpty())
            text += QStringLiteral(": ") + reason;
        break;
    }
    case LinkState::Lost:
        text = tr("zařízení odpojeno v %1").arg(clockTime(report.lostAt));
        break;
    }
    if (report.waiting)
        text += tr(", čeká se na připojení");
    return text;
}

QString LinkTexts::status(const LinkReport &report)
{
    const QString trouble = problem(report);
    return trouble.isEmpty() ? report.title : report.title + QStringLiteral(" – ") + trouble;
}

QString LinkTexts::stateFileProblem(const QString &problem, bool reading)
{
    return reading ? tr("Čekající vypnutí nelze přečíst: %1").arg(problem)
                   : tr("Čekající vypnutí nelze uložit: %1").arg(problem);
}

QString LinkTexts::faultSince(RelayFault fault, const QDateTime &since)
{
    switch (fault) {
    case RelayFault::StuckOn:
        return tr("Nejde vypnout od %1").arg(clockTime(since.toLocalTime()));
    case RelayFault::StuckOff:
        return tr("Nejde zapnout od %1").arg(clockTime(since.toLocalTime()));
    case RelayFault::None:
        break;
    }
    return {};
}

QString LinkTexts::faultWords(RelayFault fault)
{
    switch (fault) {
    case RelayFault::StuckOn:
        return tr("nejde vypnout");
    case RelayFault::StuckOff:
        return tr("nejde zapnout");
    case RelayFault::None:
        break;
    }
    return {};
}
