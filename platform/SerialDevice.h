#pragma once

#include <QString>

// What differs between operating systems in reaching a serial device.
namespace SerialDevice {

// The device of COMn when the port map names none.
QString defaultPath(int number);

// Takes the open device for this process alone, against programs that do not
// use lock files; false when somebody else has it.
bool lockExclusive(qintptr handle);

// Asks the driver to pass received bytes on at once rather than batching
// them (USB adapters wait up to 16 ms); false where refused.
bool requestLowLatency(qintptr handle);

// The reader is woken once this many bytes have come, not at each byte (a
// line at 9600 baud brings a message a byte at a time); a hang-up or an
// error still wakes it at once. False where the system offers no such thing.
bool wakeForBytes(qintptr handle, int bytes);

// Whether the user may read and write the device at all; an open that fails
// although this is true failed because somebody else holds the device.
bool userMayOpen(const QString &path);

// Where the system keeps the stable names of serial devices.
QString stableNameFolder();

// The stable name of a device, a link in the folder of stable names
// (/dev/serial/by-id/...), where the system makes one; otherwise the path as
// given.
QString stablePath(const QString &systemLocation, const QString &folder = stableNameFolder());

// False for a path that exists but is no device (a folder, a regular file),
// which is refused before anything opens it.
bool mayBeDevice(const QString &path);

// A pseudo-terminal's path: its number goes to the next terminal opened once
// it is closed, so the same path may lead to somebody else's terminal.
bool isPseudoTerminal(const QString &path);

// Identifies the directory entries on the way to the device, the path and
// every link it leads through, not the device itself; 0 when the path is not
// there. A link made anew anywhere on the way gives another identity.
quint64 entryIdentity(const QString &path);

// The device a path leads to, whatever name it was given: its stable name
// where the system makes one (the same adapter is the same device, whatever
// number it was given when plugged in), else its real path once links are
// resolved, or the path itself where it leads nowhere now. What is kept for
// a device is kept under this, so that every owner of the device finds it.
QString deviceIdentity(const QString &path, const QString &stableNames = stableNameFolder());

// True when the path, or the lock file the serial port names after it,
// exceeds what the file system takes.
bool nameTooLong(const QString &path);

// The process that holds a device open, as far as it can be told.
struct Holder
{
    qint64 pid = 0;
    QString program;

    bool known() const { return pid > 0; }
    friend bool operator==(const Holder &, const Holder &) = default;
};

// The lock file the serial port keeps for the device while a program has it
// open ("LCK.." and the name below /dev, slashes made '_'), where one is;
// empty when there is none.
QString lockFilePath(const QString &path);

// Who holds the device: the living process its lock file names, or else a
// process of this user's that has it open; unknown when neither tells.
Holder holder(const QString &path);

// Who owns the device, for telling the user what to do about a refused open.
struct Ownership
{
    bool known = false;
    QString user;
    QString group;
    bool groupIsRoot = false;
    bool groupMayReadWrite = false; // both read and write for the group

    // Joining the group helps only when the group may read and write the
    // device, and nobody should be told to join root.
    bool joiningGroupHelps() const { return known && groupMayReadWrite && !groupIsRoot; }
};
Ownership ownership(const QString &path);

} // namespace SerialDevice
