#pragma once

#include "BridgeConfig.h"

#include <QString>

// kavlet-mqtt --remove: clears what a bridge of this configuration keeps on
// the broker; while that bridge runs (its status online), only when forced.
// The exit status.
int RemoveFromBroker(const BridgeConfig &config, const QString &deviceId, bool force);
