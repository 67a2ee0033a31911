#pragma once

#include <QString>

// kavlet-mqtt --help.
QString BridgeUsage();
