#pragma once

#include <QString>


// What kavlet-mqtt runs with, as its command line gives it.
struct BridgeOptions
{
    // The configuration file, and whether the command line named it (it
    // must then exist).
    QString configPath;
    bool configGiven = false;
    // --remove, and --force with it.
    bool remove = false;
    bool force = false;
};

// kavlet-mqtt after its options: its configuration read, the module's port
// opened (or waited for), bridged to the broker until a signal; or what it
// keeps on the broker removed. The exit status.
int RunBridge(const BridgeOptions &options);
