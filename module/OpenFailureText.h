#pragma once

#include "SerialPortBase.h"

#include <QString>

// Why the port's last open failed, in English words an operator can act on
// (the group to join when permission was refused, who holds a port in use),
// for the front ends that write to a terminal or a log.
QString OpenFailureText(const SerialPortBase &port);
