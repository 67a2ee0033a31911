#pragma once

class ModuleAccess;
class ModuleLink;
struct Options;

// How long the broker may take to take the connection and give what it keeps.
inline constexpr int kBrokerAnswerMs = 10000;

// Waits for the broker to take the login and give what it keeps; says why not.
bool BrokerAnswers(ModuleAccess &access, ModuleLink &link);
// kavletctl modules: one line a module on the broker, with its bridge's state.
int ListModules(ModuleAccess &access, const Options &options);
