#pragma once

class ChannelSetup;
struct Options;

// kavletctl schedule: the next firings of every scheduled relay, from the
// moment given (local time) or now, in this machine's time zone, and the
// days a sunrise or sunset entry skips; the port is not opened.
int ListSchedule(const ChannelSetup &setup, const Options &options);
