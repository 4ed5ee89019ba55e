// Replays the fuzzer's inputs through the same harness: the seed corpus (valid
// files of every shape: must load and give finite output) and every input a
// fuzz run found a crash with, kept in tests/fuzz/regressions/. A regression
// file's name says what the fixed engine must do with it: "reject-*" must be
// refused with an error, "load-*" must load.

#include "ModelFuzzInput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::vector<std::uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> filesIn(const fs::path& dir)
{
    std::vector<fs::path> files;
    if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzCorpus, EverySeedLoadsAndGivesFiniteOutput)
{
    const auto files = filesIn(fs::path(VQ6_FUZZ_DIR) / "corpus" / "model");
    ASSERT_GE(files.size(), 5u) << "seed corpus missing";
    for (const auto& file : files)
    {
        const auto bytes = readFile(file);
        ASSERT_FALSE(bytes.empty()) << file;
        const fuzzmodel::Outcome outcome = fuzzmodel::run(bytes.data(), bytes.size());
        EXPECT_TRUE(outcome.parsed) << file;
        EXPECT_TRUE(outcome.loaded) << file << ": " << outcome.error;
        EXPECT_TRUE(outcome.finite) << file;
    }
}

TEST(FuzzRegressions, KeptCrashInputsNowGiveTheirExpectedOutcome)
{
    const auto files = filesIn(fs::path(VQ6_FUZZ_DIR) / "regressions");
    for (const auto& file : files)
    {
        const std::string name = file.filename().string();
        const auto bytes = readFile(file);
        const fuzzmodel::Outcome outcome = fuzzmodel::run(bytes.data(), bytes.size());
        if (name.rfind("reject-", 0) == 0)
            EXPECT_FALSE(outcome.loaded) << name;
        else if (name.rfind("load-", 0) == 0)
            EXPECT_TRUE(outcome.loaded) << name << ": " << outcome.error;
        else
            ADD_FAILURE() << name << ": regression files are named reject-* or load-*";
    }
}
} // namespace
