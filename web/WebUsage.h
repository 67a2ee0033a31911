#pragma once

#include <QString>

// kavlet-web --help.
QString WebUsage();
