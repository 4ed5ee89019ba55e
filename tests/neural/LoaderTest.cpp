// The model-file loader: version checks, the parser registry, the failure
// table and the metadata the loader attaches.

#include "ModelFiles.h"

#include "neural/ConfigParserRegistry.h"
#include "neural/Loader.h"
#include "neural/Version.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace
{
using nlohmann::json;

// Every test starts from this valid one-layer WaveNet file at version 0.5.4 and 48000 Hz, with all
// nine weights 0.5, and then edits one thing to reach its case.
json tinyFile()
{
    std::vector<float> w(testmodels::kTinyWeightCount, 0.5f);
    return testmodels::modelFile(testmodels::tinyConfig(), w);
}

// ---------------------------------------------------------------- versions

enum class Outcome
{
    // Full means no error and empty stderr. Partial means no error and one exact warning line on
    // stderr. Unsupported means a runtime_error with the unsupported text and empty stderr.
    // OutOfRange means a std::out_of_range with its own text.
    Full,
    Partial,
    Unsupported,
    OutOfRange,
};

struct VersionCase
{
    const char* version;
    Outcome outcome;
};

class VersionCheck : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(VersionCheck, GivesTheExpectedSupportLevel)
{
    const VersionCase c = GetParam();
    const std::string v = c.version;
    // The partial-support warning is printed to stderr rather than thrown, so stderr is captured
    // around the call and compared exactly.
    testing::internal::CaptureStderr();
    std::string error;
    bool outOfRange = false;
    // std::out_of_range derives from std::logic_error, not std::runtime_error, so it needs its own
    // handler to be told apart. An exception of any other type escapes and fails the test.
    try
    {
        neural::verify_config_version(v);
    }
    catch (const std::out_of_range& e)
    {
        error = e.what();
        outOfRange = true;
    }
    catch (const std::runtime_error& e)
    {
        error = e.what();
    }
    const std::string warning = testing::internal::GetCapturedStderr();

    switch (c.outcome)
    {
    case Outcome::Full:
        EXPECT_EQ(error, "");
        EXPECT_EQ(warning, "");
        break;
    case Outcome::Partial:
        EXPECT_EQ(error, "");
        EXPECT_EQ(warning, "Model config is a partially-supported version " + v + ". Continuing with partial support.\n");
        break;
    case Outcome::Unsupported:
        EXPECT_EQ(error, "Model config is an unsupported version " + v + ".");
        EXPECT_EQ(warning, "");
        break;
    case Outcome::OutOfRange:
        // Stderr is not checked for OutOfRange.
        EXPECT_TRUE(outOfRange);
        EXPECT_EQ(error, "Version string out of range: " + v);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionCheck,
                         ::testing::Values(VersionCase{"0.5.0", Outcome::Full}, VersionCase{"0.5.4", Outcome::Full},
                                           VersionCase{"0.6.9", Outcome::Full}, VersionCase{"0.7.0", Outcome::Full},
                                           VersionCase{"0.7.1", Outcome::Partial},
                                           VersionCase{"0.7.3", Outcome::Partial},
                                           VersionCase{"0.4.9", Outcome::Unsupported},
                                           VersionCase{"0.8.0", Outcome::Unsupported},
                                           VersionCase{"1.0.0", Outcome::Unsupported},
                                           VersionCase{"0.5", Outcome::Unsupported},
                                           VersionCase{"v0.5.0", Outcome::Unsupported},
                                           VersionCase{"0.5.0-rc1", Outcome::Unsupported},
                                           VersionCase{"", Outcome::Unsupported},
                                           VersionCase{"0.5.99999999999", Outcome::OutOfRange}));

TEST(ParseVersion, SplitsAtTheFirstTwoDots)
{
    // Leading zeros are read as decimal, so "034" gives 34.
    const neural::Version v = neural::ParseVersion("12.034.5");
    EXPECT_EQ(v.major, 12);
    EXPECT_EQ(v.minor, 34);
    EXPECT_EQ(v.patch, 5);
}

TEST(ParseVersion, RejectsBadPartsWithTheirOwnErrors)
{
    // The inner catch checks the message and then rethrows, so EXPECT_THROW still confirms the
    // exception type. Each bad component has its own wording.
    EXPECT_THROW(
        {
            try
            {
                neural::ParseVersion("a.1.2");
            }
            catch (const std::invalid_argument& e)
            {
                EXPECT_STREQ(e.what(), "Invalid version string: a.1.2");
                throw;
            }
        },
        std::invalid_argument);
    EXPECT_THROW(
        {
            try
            {
                neural::ParseVersion("0.-1.2");
            }
            catch (const std::invalid_argument& e)
            {
                EXPECT_STREQ(e.what(), "Negative version component: 0.-1.2");
                throw;
            }
        },
        std::invalid_argument);
    EXPECT_THROW(neural::ParseVersion("1.2"), std::invalid_argument); // no third part
}

TEST(Loader, PartialVersionWarnsOncePerVerification)
{
    json file = tinyFile();
    file["version"] = "0.7.3";
    testing::internal::CaptureStderr();
    // get_dsp on JSON runs the version check itself and again through the record path, which is
    // why the warning appears twice.
    auto model = neural::get_dsp(file);
    const std::string warning = testing::internal::GetCapturedStderr();
    ASSERT_NE(model, nullptr);
    const std::string line = "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n";
    // The JSON entry point verifies, then hands over to the record entry point, which verifies again.
    EXPECT_EQ(warning, line + line);
}

// ------------------------------------------------------- failure table

template <typename E>
std::string errorOf(const std::function<void()>& f)
{
    // Returns what() of an E. Any other std::exception comes back with a "wrong exception type: "
    // prefix and no exception at all gives "no exception", so the string comparison fails with a
    // readable value. Exceptions not derived from std::exception propagate.
    try
    {
        f();
    }
    catch (const E& e)
    {
        return e.what();
    }
    catch (const std::exception& e)
    {
        return std::string("wrong exception type: ") + e.what();
    }
    return "no exception";
}

// One row of the failure table: the name doubles as the gtest case name, so it must be unique and
// usable as an identifier.
struct FileFailure
{
    const char* name;
    // Applied to a fresh tinyFile() before loading.
    std::function<void(json&)> edit;
    std::string message; ///< exact text, or a prefix when it ends in '*'
    bool jsonError;      ///< nlohmann's own error (text checked by prefix)
};

class LoaderFailure : public ::testing::TestWithParam<FileFailure>
{
};

TEST_P(LoaderFailure, RejectsWithItsMessage)
{
    const FileFailure& c = GetParam();
    json file = tinyFile();
    c.edit(file);
    std::string error;
    // nlohmann's json::exception does not derive from std::runtime_error, so the row chooses which
    // type errorOf catches. The other type would land in the "wrong exception type" branch.
    if (c.jsonError)
        error = errorOf<json::exception>([&] { neural::get_dsp(file); });
    else
        error = errorOf<std::runtime_error>([&] { neural::get_dsp(file); });
    // For a prefix pattern the trailing '*' is dropped and only that many leading characters of
    // the error are compared. A shorter error gives a shorter substring and fails.
    if (!c.message.empty() && c.message.back() == '*')
        EXPECT_EQ(error.substr(0, c.message.size() - 1), c.message.substr(0, c.message.size() - 1)) << error;
    else
        EXPECT_EQ(error, c.message);
}

// The rows cover missing keys, type errors, and architecture names being case-sensitive.
// ShortWeights has 8 of the 9 weights and LongWeights has 10.
INSTANTIATE_TEST_SUITE_P(
    Table, LoaderFailure,
    ::testing::Values(
        FileFailure{"Unsupported", [](json& f) { f["version"] = "0.8.0"; },
                    "Model config is an unsupported version 0.8.0.", false},
        FileFailure{"MissingWeights", [](json& f) { f.erase("weights"); }, "Corrupted model file is missing weights.",
                    false},
        FileFailure{"MissingWeightsWinsOverArchitecture",
                    [](json& f) {
                        // Both keys are removed to show that the missing-weights check comes
                        // before the missing-architecture check.
                        f.erase("weights");
                        f.erase("architecture");
                    },
                    "Corrupted model file is missing weights.", false},
        FileFailure{"LowerCaseArchitecture", [](json& f) { f["architecture"] = "wavenet"; },
                    "No config parser registered for architecture: wavenet", false},
        FileFailure{"MissingVersion", [](json& f) { f.erase("version"); },
                    "Model file is missing the top-level key \"version\"", false},
        FileFailure{"MissingArchitecture", [](json& f) { f.erase("architecture"); },
                    "Model file is missing the top-level key \"architecture\"", false},
        FileFailure{"MissingConfig", [](json& f) { f.erase("config"); },
                    "Model file is missing the top-level key \"config\"", false},
        FileFailure{"NotAnObject", [](json& f) { f = json::array({1, 2}); },
                    "Model file must be a JSON object, but is array", false},
        FileFailure{"VersionNotString", [](json& f) { f["version"] = 5; }, "[json.exception.type_error.302]*", true},
        FileFailure{"WeightsNotArray", [](json& f) { f["weights"] = 1.0; }, "[json.exception.type_error.302]*", true},
        FileFailure{"WeightNotNumber", [](json& f) { f["weights"][3] = "x"; }, "[json.exception.type_error.302]*",
                    true},
        FileFailure{"WeightBoolean", [](json& f) { f["weights"][3] = true; }, "[json.exception.type_error.302]*", true},
        FileFailure{"LoudnessString", [](json& f) { f["metadata"] = {{"loudness", "loud"}}; },
                    "[json.exception.type_error.302]*", true},
        FileFailure{"SampleRateString", [](json& f) { f["sample_rate"] = "48k"; }, "[json.exception.type_error.302]*",
                    true},
        FileFailure{"ShortWeights", [](json& f) { f["weights"].erase(0); },
                    "Weight mismatch: provided 8 weights, but the model expects more.", false},
        FileFailure{"LongWeights", [](json& f) { f["weights"].push_back(1.0); },
                    "Weight mismatch: assigned 9 weights, but 10 were provided.", false}),
    [](const auto& info) { return std::string(info.param.name); });

// -------------------------------------------------------------- metadata

TEST(Loader, AttachesMetadataLevelsNarrowedToFloat)
{
    json file = tinyFile();
    // The "other" key is present only to show that unknown metadata keys are ignored.
    file["metadata"] = {{"loudness", -18.25}, {"input_level_dbu", 4.1}, {"output_level_dbu", -3.3}, {"other", "x"}};
    auto model = neural::get_dsp(file);
    ASSERT_TRUE(model->HasLoudness());
    // −18.25 is exact in float, so the double comparison holds even if loudness is narrowed.
    EXPECT_EQ(model->GetLoudness(), -18.25);
    ASSERT_TRUE(model->HasInputLevel());
    // 4.1 and −3.3 are not exact in binary, so they are compared against float literals. This is
    // how the test shows the levels are stored as float.
    EXPECT_EQ(model->GetInputLevel(), 4.1f);
    ASSERT_TRUE(model->HasOutputLevel());
    EXPECT_EQ(model->GetOutputLevel(), -3.3f);
}

TEST(Loader, NullAbsentOrNonObjectMetadataGivesNothing)
{
    // A null loudness, an empty object, a non-object string and JSON null each leave all three
    // levels unset without an error.
    for (const json& metadata : {json{{"loudness", nullptr}}, json::object(), json("a string"), json(nullptr)})
    {
        json file = tinyFile();
        file["metadata"] = metadata;
        auto model = neural::get_dsp(file);
        EXPECT_FALSE(model->HasLoudness()) << metadata.dump();
        EXPECT_FALSE(model->HasInputLevel()) << metadata.dump();
        EXPECT_FALSE(model->HasOutputLevel()) << metadata.dump();
    }
}

TEST(Loader, OnlyTheTopLevelSampleRateCounts)
{
    json file = tinyFile();
    file.erase("sample_rate");
    file["metadata"] = {{"sample_rate", 44100}};
    // A sample_rate inside metadata is ignored. With no top-level key both the helper and the
    // loaded model report −1.0.
    EXPECT_EQ(neural::get_sample_rate_from_model_file(file), -1.0);
    EXPECT_EQ(neural::get_dsp(file)->GetExpectedSampleRate(), -1.0);
    file["sample_rate"] = 44100;
    EXPECT_EQ(neural::get_sample_rate_from_model_file(file), 44100.0);
    EXPECT_EQ(neural::get_dsp(file)->GetExpectedSampleRate(), 44100.0);
}

TEST(Loader, RecordEntryPointMovesTheWeightsOut)
{
    const json file = tinyFile();
    neural::dspData data;
    data.version = file["version"];
    data.architecture = file["architecture"];
    data.config = file["config"];
    data.metadata = json(nullptr);
    data.weights = file["weights"].get<std::vector<float>>();
    data.expected_sample_rate = neural::get_sample_rate_from_model_file(file);
    ASSERT_EQ(data.weights.size(), testmodels::kTinyWeightCount);
    // The record entry point takes the weight vector by moving out of data, so data.weights is
    // empty afterwards. Metadata null gives no levels, and prewarm on reset is on by default.
    auto model = neural::get_dsp(data);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(data.weights.empty());
    EXPECT_EQ(model->GetExpectedSampleRate(), 48000.0);
    EXPECT_TRUE(model->GetPrewarmOnReset());
}

TEST(Loader, RecordWithANonObjectConfigIsRejectedCleanly)
{
    neural::dspData data;
    data.version = "0.5.4";
    data.architecture = "WaveNet";
    data.config = json(nullptr);
    data.weights.assign(testmodels::kTinyWeightCount, 0.0f);
    // The message names the architecture and the JSON type of the config, here "null".
    EXPECT_EQ(errorOf<std::runtime_error>([&] { neural::get_dsp(data); }),
              "WaveNet config must be a JSON object, but is null");
}

// -------------------------------------------------------------- registry

TEST(ConfigParserRegistry, LookupsAreExactAndCaseSensitive)
{
    // The registry is a process-wide singleton, and find returns nullptr for any name not
    // registered verbatim, including a trailing space.
    auto& registry = neural::ConfigParserRegistry::instance();
    EXPECT_NE(registry.find("WaveNet"), nullptr);
    EXPECT_EQ(registry.find("wavenet"), nullptr);
    EXPECT_EQ(registry.find("WaveNet "), nullptr);
}

TEST(ConfigParserRegistry, SecondRegistrationOfANameThrows)
{
    EXPECT_EQ(errorOf<std::runtime_error>([] {
                  // Constructing a ConfigParserHelper registers its name, so a second "WaveNet"
                  // throws from the constructor. The parser lambda is never called.
                  neural::ConfigParserHelper again("WaveNet", [](const json&, double) {
                      return std::unique_ptr<neural::ModelConfig>();
                  });
              }),
              "Config parser already registered for: WaveNet");
}
} // namespace
