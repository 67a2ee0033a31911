#pragma once

#include "ModuleSettings.h"

// The window's own place in the settings file.
inline constexpr char kFormSection[] = "Form";
inline constexpr char kTopKey[] = "Top";
inline constexpr char kLeftKey[] = "Left";

// A coordinate of -1 means that no position is stored.
inline constexpr int kNoPosition = -1;
