#pragma once

// Screen readers learn a lamp's state when they ask, from its colour, so
// that a change report does no work for them while none is listening.
void InstallLampAccessibility();
