#pragma once

#include "SerialPortBase.h"

#include <QString>

// The tooltip of a "COM n" menu item: the device it opens and, when the last
// attempt failed, why, in words an operator can act on.
QString PortHint(const QString &device, OpenFailure lastFailure, const QString &deviceGroup);
