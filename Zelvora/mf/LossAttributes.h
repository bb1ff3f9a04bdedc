// Publishing a loss or refusal record as the attributes a host reads (keys in
// zelvora/PartLoss.h), on the byte stream or on the scheme handler.
#pragma once

#include "Zelvora/Core/LossRecord.h"
#include "platform/mf/AttributeStore.h"

// Replaces the loss attributes of store with record's: every key is removed
// first, then those that apply are set, all under the store's lock so that a
// reader never sees half a record. A record that is not Lost() only removes.
HRESULT PublishLossAttributes(AttributeStore& store, const LossRecord& record);
