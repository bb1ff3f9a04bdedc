/*
 * On destruction, closes the parts that still have a source, through ClosePart; closing a source
 * destroys it.
 */
#include "Zelvora/Core/LocalPartSourceTable.h"

LocalPartSourceTable::LocalPartSourceTable() = default;

LocalPartSourceTable::~LocalPartSourceTable() {
    for (int32_t i = 0; i < GetMaxParts(); ++i) {
        if (GetPartSource(i)) ClosePart(i);
    }
}

bool LocalPartSourceTable::ClosePartSource(int32_t index) {
    return DestroyPartSource(index);
}
