#pragma once

#include "LinkReport.h"
#include "SerialDevice.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

// The words for a module's states and its link's troubles, for every front
// end: written in the window's Czech, and in English through the
// translation, which the command line and the bridge always load.
class LinkTexts
{
    Q_DECLARE_TR_FUNCTIONS(LinkTexts)

public:
    // A channel's state in words: "zapnuto", "vypnuto", "neznámý".
    static QString stateWord(std::optional<bool> state);

    // Why an open failed, in words an operator can act on; brief leaves out
    // the command that fixes a refused permission.
    static QString failureReason(OpenFailure failure, const SerialDevice::Ownership &owner,
                                 const SerialDevice::Holder &holder = {}, bool brief = false);

    // "Rele 2", "Vstup 1", or the channel's own name.
    static QString caption(const Channel &channel, const QString &name = {});

    // What is wrong with the link, or empty when nothing is: "bez spojení",
    // "port nelze otevřít: zařízení neexistuje, čeká se na připojení", and
    // while the module answers, what is grey or did not go as asked:
    // "nejde vypnout: Rele 2", "bez odpovědi: Vstup 2", "nepotvrzeno",
    // "blokováno: Čerpadlo je zapnuto".
    static QString problem(const LinkReport &report);
    static QString troubles(const QList<ChannelTrouble> &troubles);
    // The link as the caption names it: what it reaches, and what is wrong.
    static QString status(const LinkReport &report);

    // The file of an owner's pending offs could not be read or written.
    static QString stateFileProblem(const QString &problem, bool reading);

    // The time of day an event is shown with.
    static QString clockTime(const QDateTime &when);

    // A relay that does not do as it is told: "nejde vypnout", and with the
    // time since when, for a tooltip: "Nejde vypnout od 14:03:12".
    static QString faultWords(RelayFault fault);
    static QString faultSince(RelayFault fault, const QDateTime &since);
};
