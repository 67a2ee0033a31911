#pragma once

#include <QString>

// What differs between operating systems in reaching a serial device.
namespace SerialDevice {

// The device of COMn when the port map names none.
QString defaultPath(int number);

// Takes the open device for this process alone, against programs that do not
// use lock files; false when somebody else has it.
bool lockExclusive(qintptr handle);

// Whether the user may read and write the device at all; an open that fails
// although this is true failed because somebody else holds the device.
bool userMayOpen(const QString &path);

// The group that owns the device, for telling the user what to join.
QString owningGroup(const QString &path);

} // namespace SerialDevice
