// Publishing a loss or refusal record as the attributes a host reads (keys in
// zelvora/PartLoss.h), on the byte stream or on the scheme handler.
#pragma once

#include "Zelvora/Core/StreamFailure.h"
#include "platform/mf/AttributeStore.h"

// Replaces the loss attributes of store with record's, under status: every
// key is removed first, then those that apply are set, all under the store's
// lock so that a reader never sees half a record. A status that is not a
// failure only removes.
HRESULT PublishLossAttributes(AttributeStore& store, const StreamFailure& record, HRESULT status);
// The same with the record's own status (FailureStatus).
HRESULT PublishLossAttributes(AttributeStore& store, const StreamFailure& record);
