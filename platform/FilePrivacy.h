#pragma once

#include <QString>

// The file's group or other users may read it: no place for a password or
// its hash. False where the system has no such bits, or the file is not there.
bool OthersMayRead(const QString &path);
