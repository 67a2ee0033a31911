/*
 * Gives the names in the bridge's settings one spelling, as constants shared by the code that
 * includes them.
 */
#pragma once

// Sections and keys of the bridge's configuration file; documentation and
// scripts rely on these names.
inline constexpr char kMqttSection[] = "Mqtt";
inline constexpr char kHostKey[] = "Host";
// Same text as kModulePortKey; the section tells the broker's port from the module's.
inline constexpr char kBrokerPortKey[] = "Port";
inline constexpr char kClientIdKey[] = "ClientId";
inline constexpr char kUserKey[] = "User";
inline constexpr char kPasswordKey[] = "Password";
inline constexpr char kCaFileKey[] = "CaFile";
inline constexpr char kCertFileKey[] = "CertFile";
inline constexpr char kKeyFileKey[] = "KeyFile";
inline constexpr char kPrefixKey[] = "Prefix";
// When empty, RunningBridgeAddress() derives the id through DefaultDeviceId().
inline constexpr char kDeviceIdKey[] = "DeviceId";
inline constexpr char kNameKey[] = "Name";
inline constexpr char kDiscoveryKey[] = "Discovery";
inline constexpr char kDiscoveryPrefixKey[] = "DiscoveryPrefix";
inline constexpr char kRefreshSecondsKey[] = "RefreshSeconds";

inline constexpr char kModuleSection[] = "Module";
// Zero or less counts as not set in RunningBridgeAddress().
inline constexpr char kModulePortKey[] = "Port";
inline constexpr char kModuleDeviceKey[] = "Device";

inline constexpr char kDefaultConfigName[] = "kavlet-mqtt.ini";
