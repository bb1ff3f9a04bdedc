// The libFuzzer entry of one target, chosen by name when the program is built.
#include <cstring>

#include "tests/fuzz/FuzzTargets.h"

namespace {

FuzzTarget Chosen() {
    for (const FuzzTargetEntry& entry : kFuzzTargets) {
        if (std::strcmp(entry.name, FUZZ_TARGET_NAME) == 0) return entry.run;
    }
    std::fprintf(stderr, "no fuzz target named %s\n", FUZZ_TARGET_NAME);
    std::abort();
}

const FuzzTarget kTarget = Chosen();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kTarget(data, size);
}
