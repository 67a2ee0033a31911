#pragma once

#include "LinkReport.h"

class ChannelAccount;
struct ChannelSetup;

// What a front end shows of the channels of a module that answers: each
// that is grey and why, each relay whose last switch went wrong, and each
// that does not do as it is told.
QList<ChannelTrouble> TroublesOf(const ChannelAccount &account, const ChannelSetup &setup);
