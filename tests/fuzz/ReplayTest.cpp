// Every committed seed and every input a fuzzer once failed on, run through
// its target in the ordinary builds (and so under the sanitizers of the
// sanitizer build): a fix that regresses shows here without a fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzTargets.h"

// Names the target in test output.
void PrintTo(const FuzzTargetEntry& entry, std::ostream* out) { *out << entry.name; }

namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = fs::path(TEST_SOURCE_DIR) / "fuzz";

std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplay : public testing::TestWithParam<FuzzTargetEntry> {};

TEST_P(FuzzReplay, SeedsAndFoundInputsRunClean) {
    const FuzzTargetEntry& target = GetParam();
    std::vector<fs::path> seeds = FilesIn(kFuzzDir / "corpus" / target.name);
    EXPECT_FALSE(seeds.empty()) << "no seeds for " << target.name;
    std::vector<fs::path> found = FilesIn(kFuzzDir / "regressions" / target.name);
    seeds.insert(seeds.end(), found.begin(), found.end());
    for (const fs::path& file : seeds) {
        // A broken check aborts the program: the last line names the input.
        std::printf("%s\n", file.string().c_str());
        std::fflush(stdout);
        std::string bytes = Bytes(file);
        target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(kFuzzTargets),
                         [](const testing::TestParamInfo<FuzzTargetEntry>& info) {
                             return std::string(info.param.name);
                         });

// The build makes a fuzz program for every target, and for nothing else.
TEST(FuzzTargets, EveryTargetHasItsProgram) {
    std::vector<std::string> names;
    for (const FuzzTargetEntry& entry : kFuzzTargets) names.push_back(entry.name);
    std::vector<std::string> programs;
    std::stringstream list(FUZZ_PROGRAM_NAMES);
    for (std::string name; std::getline(list, name, ',');) programs.push_back(name);
    EXPECT_EQ(programs, names);
}

}  // namespace
