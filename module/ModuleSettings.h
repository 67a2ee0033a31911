#pragma once

// Where the settings file keeps the port in use; every front end finds the
// module as the window last did. "Comunications" is spelled so in every
// settings file written so far.
inline constexpr char kCommunicationsSection[] = "Comunications";
inline constexpr char kPortKey[] = "Port";
inline constexpr int kDefaultPort = 2;
// The module shown through a broker in place of the port; absent for the port.
inline constexpr char kModuleKey[] = "Module";
