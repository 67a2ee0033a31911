#pragma once

#include <QString>

// The file's group or other users may read it or change it: no place for a
// password or its hash, which a reader could take or a writer replace.
// False where the system has no such bits, or the file is not there.
bool OthersMayReadOrWrite(const QString &path);
