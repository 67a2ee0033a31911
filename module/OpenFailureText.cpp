/*
 * Turns the failure a port recorded into one English phrase for an operator. The kind of failure
 * picks the text; for a refused permission and for a port in use, the device's ownership or the
 * port's holder adds who is concerned, as far as that is known. A failure without wording of its
 * own gets the general sentence at the end.
 */
#include "OpenFailureText.h"

#include "SerialDevice.h"

QString OpenFailureText(const SerialPortBase &port)
{
    const QString device = port.devicePath(port.ComNumber());
    switch (port.lastOpenFailure()) {
    case OpenFailure::NoDevice:
        return QStringLiteral("no such device");
    case OpenFailure::PermissionDenied: {
        const SerialDevice::Ownership owner = SerialDevice::ownership(device);
        // The group hint goes first because it names a remedy; the owner is merely information.
        if (owner.joiningGroupHelps())
            return QStringLiteral("permission denied; join the group %1 (sudo usermod -aG %1 $USER), "
                                  "then log out and in again")
                .arg(owner.group);
        if (owner.known)
            return QStringLiteral("permission denied (owner %1, group %2)").arg(owner.user, owner.group);
        return QStringLiteral("permission denied");
    }
    case OpenFailure::InUse:
        if (const SerialDevice::Holder &holder = port.portHolder(); holder.known())
            return QStringLiteral("in use by %1 (pid %2)").arg(holder.program).arg(holder.pid);
        return QStringLiteral("in use by another program");
    case OpenFailure::SetupFailed:
        return QStringLiteral("not a serial device, or it refused the line settings");
    case OpenFailure::NameTooLong:
        return QStringLiteral("the device path is too long");
    case OpenFailure::InvalidNumber:
        return QStringLiteral("invalid port number");
    case OpenFailure::DeviceLost:
        return QStringLiteral("the device went away");
    // Both leave the switch for the general text below.
    case OpenFailure::None:
    case OpenFailure::Other:
        break;
    }
    return QStringLiteral("the device cannot be opened");
}
