// The library's module object: the count of live objects it made (handlers
// and factories), which decides whether the library may be unloaded.
#pragma once

#include "platform/winrt/ModuleObjectCount.h"

ModuleObjectCount& ZelvoraModule();
