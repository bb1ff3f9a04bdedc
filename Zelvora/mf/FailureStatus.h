// The COM surface's status of a stream failure: the HRESULTs of
// zelvora/PartLoss.h, and E_ABORT for a cancel.
#pragma once

#include "Zelvora/Core/StreamFailure.h"
#include "platform/com/ComBase.h"

// S_OK for a value that holds no failure.
HRESULT FailureStatus(const StreamFailure& failure);
