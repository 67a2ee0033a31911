#pragma once

// The exit statuses of the programs without a window, as their --help and
// manual pages list them.
enum ExitStatus {
    kExitDone = 0,         // done, and the module confirmed it
    kExitNoAnswer = 1,     // the module did not answer or confirm; --remove of a bridge that runs
    kExitUsage = 2,        // the command line or a settings file is wrong
    kExitCannotOpen = 3,   // the port could not be opened, or the broker reached or logged in to
    kExitBroker = 4,       // the bridge's MQTT client could not be set up
    kExitInterrupted = 130 // a pulse or a wait cut short by Ctrl-C (the relay was switched off)
};
