#pragma once

// Sections and keys of the settings file. "Comunications" is spelled so in
// every settings file written so far.
inline constexpr char kCommunicationsSection[] = "Comunications";
inline constexpr char kPortKey[] = "Port";
inline constexpr char kFormSection[] = "Form";
inline constexpr char kTopKey[] = "Top";
inline constexpr char kLeftKey[] = "Left";

inline constexpr int kDefaultPort = 2;
// A coordinate of -1 means that no position is stored.
inline constexpr int kNoPosition = -1;
