#pragma once

#include <QStringList>

#include <functional>

class ChannelSetup;
class ModuleLink;

// Runs the event loop until done() holds, or until timeoutMs has passed
// (never with a negative timeout); what done() says at the end.
bool WaitFor(ModuleLink &link, const std::function<bool()> &done, int timeoutMs = -1);

// The operator's names of the eight channels, by ChannelIndex.
QStringList ChannelNames(const ChannelSetup &setup);
