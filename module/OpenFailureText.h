#pragma once

#include "SerialPortBase.h"

#include <QString>

// Why a port could not be opened, in English words an operator can act on
// (the group to join when permission was refused), for the front ends that
// write to a terminal or a log.
QString OpenFailureText(OpenFailure failure, const QString &device);
