#pragma once

#include "Arguments.h"

// Runs a parsed command line against the module and gives the exit status.
int RunCommand(const Options &options);
