/*
 * Turns the loss attributes of an object into one printable line. LossTextOf asks the object for
 * its attributes and hands them to LossText, which lets LossStatus decide whether there is a loss
 * at all and then builds the line from the reason, part, location and byte attributes. Without a
 * part index, the line is the reason alone.
 */
#include "tools/common/LossText.h"

#include <cstdlib>

#include "platform/com/ComPtr.h"
#include "tools/common/HostText.h"
#include "tools/common/PathNote.h"

namespace {

std::string StringOf(IMFAttributes* attributes, REFGUID key) {
    // A missing key gives the same "" as an empty value, so callers have one case to handle.
    LPWSTR value = nullptr;
    UINT32 length = 0;
    if (FAILED(attributes->GetAllocatedString(key, &value, &length))) return "";
    std::string text = WideToUtf8(value);
    std::free(value);  // task memory is the C heap
    return text;
}

}  // namespace

HRESULT LossStatus(IMFAttributes* attributes) {
    UINT32 status = 0;
    if (!attributes || FAILED(attributes->GetUINT32(ZELVORA_LOSS_STATUS, &status))) return S_OK;
    // The attribute store has no signed type; the cast brings back the sign bit that FAILED tests.
    return static_cast<HRESULT>(status);
}

std::string LossText(IMFAttributes* attributes) {
    if (!attributes || SUCCEEDED(LossStatus(attributes))) return "";
    std::string reason = StringOf(attributes, ZELVORA_LOSS_REASON);
    if (reason.empty()) reason = HresultText(LossStatus(attributes));
    UINT32 index = 0;
    if (FAILED(attributes->GetUINT32(ZELVORA_LOSS_PART_INDEX, &index))) return reason;
    UINT32 count = 0;
    attributes->GetUINT32(ZELVORA_LOSS_PART_COUNT, &count);
    // The stored index counts from 0, so 1 prints as "part 2". Adding 1ull widens the sum, so even
    // 0xFFFFFFFF does not wrap round to part 0.
    std::string text = "part " + std::to_string(index + 1ull);
    if (count > 0) text += " of " + std::to_string(count);
    const std::string location = StringOf(attributes, ZELVORA_LOSS_LOCATION);
    text += " (" + location + "): " + reason;
    if (LossStatus(attributes) == ZELVORA_E_NOT_FOUND) text += RelativePathNote(location);
    // Where a part's data stopped tells something; where the probe of a
    // refused part stopped does not (nothing of that part was joined).
    const HRESULT status = LossStatus(attributes);
    const bool refusedContent =
        status == MF_E_INVALIDMEDIATYPE || status == MF_E_INVALID_FILE_FORMAT;
    UINT64 reached = 0;
    UINT64 size = 0;
    if (!refusedContent && SUCCEEDED(attributes->GetUINT64(ZELVORA_LOSS_BYTES_REACHED, &reached)) &&
        reached > 0) {
        text += ", at byte " + std::to_string(reached);
        // The size is optional: 4096 reached of 10000 gives ", at byte 4096 of 10000", without a
        // size just ", at byte 4096".
        if (SUCCEEDED(attributes->GetUINT64(ZELVORA_LOSS_PART_SIZE, &size)))
            text += " of " + std::to_string(size);
    }
    return text;
}

std::string LossTextOf(IUnknown* object) {
    ComPtr<IMFAttributes> attributes;
    if (!object || FAILED(object->QueryInterface(
                       IID_IMFAttributes, reinterpret_cast<void**>(attributes.GetAddressOf()))))
        return "";
    return LossText(attributes.Get());
}
