#pragma once

// The sections and keys of the files Kavlet reads: Kavlet.Ini, the window's
// settings that every front end reads, and the bridge's configuration.
// Documentation and scripts rely on these names.

inline constexpr char kSettingsFileName[] = "Kavlet.Ini";
inline constexpr char kBridgeConfigName[] = "kavlet-mqtt.ini";

// Where the settings file keeps the port in use; every front end finds the
// module as the window last did. "Comunications" is spelled so in every
// settings file written so far.
inline constexpr char kCommunicationsSection[] = "Comunications";
inline constexpr char kPortKey[] = "Port";
inline constexpr int kDefaultPort = 2;
// The module shown through a broker in place of the port; absent for the port.
inline constexpr char kModuleKey[] = "Module";

// The window's own place.
inline constexpr char kFormSection[] = "Form";
inline constexpr char kTopKey[] = "Top";
inline constexpr char kLeftKey[] = "Left";
// A coordinate of -1 means that no position is stored.
inline constexpr int kNoPosition = -1;

// COMn=device, the operator's own; every line is kept as written.
inline constexpr char kPortsSection[] = "Ports";

// The broker, in Kavlet.Ini and in the bridge's file alike.
inline constexpr char kMqttSection[] = "Mqtt";
inline constexpr char kHostKey[] = "Host";
inline constexpr char kBrokerPortKey[] = "Port";
inline constexpr char kClientIdKey[] = "ClientId";
inline constexpr char kUserKey[] = "User";
inline constexpr char kPasswordKey[] = "Password";
inline constexpr char kCaFileKey[] = "CaFile";
inline constexpr char kCertFileKey[] = "CertFile";
inline constexpr char kKeyFileKey[] = "KeyFile";
inline constexpr char kPrefixKey[] = "Prefix";
// The bridge's alone.
inline constexpr char kDeviceIdKey[] = "DeviceId";
inline constexpr char kNameKey[] = "Name";
inline constexpr char kDiscoveryKey[] = "Discovery";
inline constexpr char kDiscoveryPrefixKey[] = "DiscoveryPrefix";
inline constexpr char kRefreshSecondsKey[] = "RefreshSeconds";
inline constexpr char kLostAfterSecondsKey[] = "LostAfterSeconds";

// The bridge's module.
inline constexpr char kModuleSection[] = "Module";
inline constexpr char kModulePortKey[] = "Port";
inline constexpr char kModuleDeviceKey[] = "Device";

// Names and rules of the channels, in both files.
inline constexpr char kChannelsSection[] = "Channels";
