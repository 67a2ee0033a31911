// The interface has no code of its own; this file gets its signals made.
#include "ModuleLink.h"
