// The C API's statuses: a failure's kind as a ZELVORA_ERR_* value, and the
// fixed text of every status.
#pragma once

#include "Zelvora/Core/StreamFailure.h"

// 0 for a value that holds no failure.
int ErrorStatus(FailureKind kind);
// A fixed text for any status, also one no function returns.
const char* ErrorText(int status);
