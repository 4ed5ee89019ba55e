// neural-run and its WAV reader/writer: sample formats decoded to known values,
// malformed files refused, and the command line end to end (info, the fast and
// the general path agreeing on one file, the channel check, load errors).

#include "ModelFiles.h"
#include "ModelRunner.h"
#include "WavFile.h"

#include "neural/Loader.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;

// Little-endian: the low bytes of v are written first, so put(b, 0x1234, 2) pushes 0x34 then 0x12.
void put(std::vector<unsigned char>& b, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

/** A WAV with the given format fields and raw data bytes. */
std::vector<unsigned char> wavBytes(std::uint16_t format, std::uint16_t channels, std::uint16_t bits,
                                    const std::vector<unsigned char>& data, std::uint32_t rate = 44100)
{
    // The header is the canonical 44-byte layout: RIFF size 36 + data bytes, a 16-byte fmt chunk,
    // then "data" and its size at offset 40. Byte rate and block align are derived from the given
    // fields, so a zero channel or rate count stays zero there too.
    std::vector<unsigned char> b{'R', 'I', 'F', 'F'};
    put(b, static_cast<std::uint32_t>(36 + data.size()), 4);
    for (char c : std::string("WAVEfmt "))
        b.push_back(static_cast<unsigned char>(c));
    put(b, 16, 4);
    put(b, format, 2);
    put(b, channels, 2);
    put(b, rate, 4);
    put(b, rate * channels * bits / 8, 4);
    put(b, channels * bits / 8, 2);
    put(b, bits, 2);
    for (char c : std::string("data"))
        b.push_back(static_cast<unsigned char>(c));
    put(b, static_cast<std::uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(WavFile, DecodesIntegerPcmToFullScale)
{
    std::vector<unsigned char> pcm16;
    for (std::int16_t v : {std::int16_t(0), std::int16_t(16384), std::int16_t(-32768), std::int16_t(32767)})
        put(pcm16, static_cast<std::uint16_t>(v), 2);
    // Samples are interleaved, so four 16-bit values in stereo make 2 frames. data is indexed
    // [channel][frame].
    const wav::Audio a = wav::parse(wavBytes(1, 2, 16, pcm16));
    ASSERT_EQ(a.channels(), 2);
    ASSERT_EQ(a.frames(), 2u);
    EXPECT_EQ(a.sampleRate, 44100.0);
    EXPECT_EQ(a.data[0][0], 0.0);
    // 16-bit values are divided by 32768, so 16384 gives 0.5, −32768 gives −1 and 32767 falls just
    // short of 1.
    EXPECT_EQ(a.data[1][0], 0.5);
    EXPECT_EQ(a.data[0][1], -1.0);
    EXPECT_EQ(a.data[1][1], 32767.0 / 32768.0);

    std::vector<unsigned char> pcm24;
    for (std::int32_t v : {0x400000, -0x800000, -1})
        put(pcm24, static_cast<std::uint32_t>(v), 3);
    const wav::Audio b = wav::parse(wavBytes(1, 1, 24, pcm24));
    ASSERT_EQ(b.frames(), 3u);
    EXPECT_EQ(b.data[0][0], 0.5);
    EXPECT_EQ(b.data[0][1], -1.0);
    EXPECT_EQ(b.data[0][2], -1.0 / 8388608.0);
}

TEST(WavFile, FloatRoundTrip)
{
    testsupport::ScratchDir dir;
    wav::Audio a;
    a.sampleRate = 48000;
    // Every value is exact in float, and 1.5 and −2.0 lie outside ±1, so exact equality shows
    // float data is neither clipped nor rescaled.
    a.data = {{0.25, -0.5, 1.5}, {0.0, 0.125, -2.0}};
    const std::string path = (dir.path() / "x.wav").string();
    wav::writeFloat(path, a);
    const wav::Audio b = wav::read(path);
    ASSERT_EQ(b.channels(), 2);
    ASSERT_EQ(b.frames(), 3u);
    EXPECT_EQ(b.data, a.data);
    EXPECT_EQ(b.sampleRate, 48000.0);
}

TEST(WavFile, RefusesMalformedFiles)
{
    // Four zero bytes hold two 16-bit mono frames, which is the payload for every malformed case.
    const std::vector<unsigned char> two(4, 0);
    std::vector<std::vector<unsigned char>> bad = {
        {},
        {'R', 'I', 'F', 'F'},
        wavBytes(1, 0, 16, two),  // zero channels
        wavBytes(2, 1, 16, two),  // ADPCM
        wavBytes(3, 1, 64, two),  // 64-bit float
        wavBytes(1, 1, 8, two),   // 8-bit PCM
        wavBytes(1, 1, 16, two, 0), // zero rate
    };
    auto truncated = wavBytes(1, 1, 16, two);
    // The fmt chunk spans bytes 12–35, so cutting at 30 ends the file inside it.
    truncated.resize(30); // inside the fmt chunk
    bad.push_back(truncated);
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_THROW(wav::parse(bad[i]), std::runtime_error) << "case " << i;
    // A data chunk claiming more than is there is read up to the end of the file.
    auto longData = wavBytes(1, 1, 16, two);
    // This sets the low byte of the data size to 255 while only 4 bytes follow, yet the reader
    // still returns the 2 frames that are present.
    longData[40] = 0xFF;
    EXPECT_EQ(wav::parse(longData).frames(), 2u);
}

// ------------------------------------------------------------------- CLI

struct ToolRun
{
    int exitCode;
    std::string out;
    std::string err;
};

// Runs the built neural-run binary through the shell, redirecting stdout and stderr into files in
// dir. Both files are overwritten on each run.
ToolRun runTool(const std::string& args, const testsupport::ScratchDir& dir)
{
    const auto out = dir.path() / "stdout.txt";
    const auto err = dir.path() / "stderr.txt";
    const std::string command =
        std::string(NEURAL_RUN_PATH) + " " + args + " >" + out.string() + " 2>" + err.string();
    const int status = std::system(command.c_str());
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // std::system returns a wait status, which is decoded with the POSIX macros. A run that did
    // not exit normally reports −1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

TEST(NeuralRun, InfoFastAndGeneralPathsOnAnA2File)
{
    testsupport::ScratchDir dir;
    auto rng = testsupport::seededRandom(41);
    json file = testmodels::modelFile(testmodels::a2Config(8),
                                      testmodels::randomWeights(testmodels::a2WeightCount(8), rng));
    file["metadata"] = {{"input_level_dbu", 4.0}, {"output_level_dbu", -1.5}};
    const auto model = (dir.path() / "a2.json").string();
    std::ofstream(model) << file.dump();

    // --info prints one JSON object. A loudness absent from the metadata is reported as null.
    const ToolRun info = runTool("--info " + model, dir);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const json j = json::parse(info.out);
    EXPECT_EQ(j["architecture"], "WaveNet");
    EXPECT_EQ(j["input_channels"], 1);
    EXPECT_EQ(j["output_channels"], 1);
    EXPECT_EQ(j["prewarm_samples"], 6347);
    EXPECT_EQ(j["expected_sample_rate"], 48000.0);
    EXPECT_EQ(j["input_level_dbu"], 4.0);
    EXPECT_EQ(j["output_level_dbu"], -1.5);
    EXPECT_EQ(j["loudness"], nullptr);
    EXPECT_EQ(j["a2_fast_path"], true);

    wav::Audio in;
    in.sampleRate = 48000;
    in.data = {testmodels::noise(5000, rng)};
    const auto inPath = (dir.path() / "in.wav").string();
    wav::writeFloat(inPath, in);
    const auto fastPath = (dir.path() / "fast.wav").string();
    const auto generalPath = (dir.path() / "general.wav").string();
    // The fast path runs in blocks of 100 and the general path runs with --general. The two must
    // agree to within 2e-5 relative to the output peak.
    ASSERT_EQ(runTool(model + " " + inPath + " " + fastPath + " --block 100", dir).exitCode, 0);
    const ToolRun general = runTool(model + " " + inPath + " " + generalPath + " --general", dir);
    ASSERT_EQ(general.exitCode, 0) << general.err;
    const wav::Audio fast = wav::read(fastPath);
    const wav::Audio gen = wav::read(generalPath);
    ASSERT_EQ(fast.frames(), 5000u);
    ASSERT_EQ(gen.frames(), 5000u);
    ASSERT_EQ(fast.channels(), 1);
    double peak = 0.0, worst = 0.0;
    for (size_t t = 0; t < 5000; ++t)
    {
        peak = std::max(peak, std::fabs(gen.data[0][t]));
        worst = std::max(worst, std::fabs(fast.data[0][t] - gen.data[0][t]));
    }
    // The peak check keeps the comparison from passing on silent output.
    EXPECT_GT(peak, 0.0);
    EXPECT_LE(worst, 2e-5 * (1.0 + peak));

    // Without prewarm the first output differs from the settled one.
    const auto coldPath = (dir.path() / "cold.wav").string();
    // The --no-prewarm output is compared against the default, prewarmed run.
    ASSERT_EQ(runTool(model + " " + inPath + " " + coldPath + " --no-prewarm", dir).exitCode, 0);
    EXPECT_NE(wav::read(coldPath).data[0][0], fast.data[0][0]);
}

TEST(NeuralRun, ErrorsExitWithTheEnginesMessage)
{
    testsupport::ScratchDir dir;
    const auto model = (dir.path() / "m.json").string();
    std::ofstream(model) << testmodels::modelFile(testmodels::tinyConfig(),
                                                  std::vector<float>(testmodels::kTinyWeightCount, 0.1f))
                                .dump();
    wav::Audio stereo;
    stereo.sampleRate = 44100;
    stereo.data = {{0.1, 0.2}, {0.3, 0.4}};
    const auto inPath = (dir.path() / "stereo.wav").string();
    wav::writeFloat(inPath, stereo);

    const ToolRun channels = runTool(model + " " + inPath + " " + (dir.path() / "o.wav").string(), dir);
    // Exit code 1 means the engine refused the run, here a stereo input to a mono model.
    EXPECT_EQ(channels.exitCode, 1);
    EXPECT_NE(channels.err.find("has 2 channel(s) but the model takes 1"), std::string::npos) << channels.err;

    const auto bad = (dir.path() / "bad.json").string();
    // The version is reported before anything about the empty config or weights, and the message
    // carries the tool's "neural-run: " prefix.
    std::ofstream(bad) << R"({"version": "0.8.0", "architecture": "WaveNet", "config": {}, "weights": []})";
    const ToolRun version = runTool("--info " + bad, dir);
    EXPECT_EQ(version.exitCode, 1);
    EXPECT_EQ(version.err, "neural-run: Model config is an unsupported version 0.8.0.\n");

    // Exit code 2 is for bad command lines: no arguments, or a block size of 0.
    EXPECT_EQ(runTool("", dir).exitCode, 2);
    EXPECT_EQ(runTool(model + " a b --block 0", dir).exitCode, 2);
}

/** A file of every architecture: --info reports it, and processing a WAV
    through the tool gives what the engine gives in-process on the same input. */
TEST(NeuralRun, EveryArchitectureRunsAndReportsItsDetails)
{
    testsupport::ScratchDir dir;
    auto rng = testsupport::seededRandom(42);
    const json lstm = testmodels::lstmFile(1, 4, rng);
    const json convnet = testmodels::convnetFile(3, {1, 2, 4}, true, rng);
    const json linear = testmodels::linearFile(3000, "auto", rng);
    json slimmable = testmodels::modelFile(testmodels::tinyConfig(), std::vector<float>(testmodels::kTinyWeightCount, 0.3f));
    slimmable["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
    // The container architectures carry their weights inside each nested model file, so their
    // top-level weights are empty arrays.
    const json sequential = {{"version", "0.5.4"}, {"architecture", "Sequential"},
                             {"config", {{"models", {lstm, linear}}}}, {"weights", json::array()}};
    const json container = {{"version", "0.5.4"}, {"architecture", "SlimmableContainer"},
                            {"config", {{"submodels", {{{"max_value", 0.5}, {"model", convnet}},
                                                       {{"max_value", 1.0}, {"model", lstm}}}}}},
                            {"weights", json::array()}, {"sample_rate", 48000}};

    wav::Audio in;
    in.sampleRate = 48000;
    in.data = {testmodels::noise(4000, rng)};
    const auto inPath = (dir.path() / "in.wav").string();
    wav::writeFloat(inPath, in);
    // The input is read back from the file, so the in-process run sees the same stored samples the
    // tool reads rather than the original doubles.
    const wav::Audio stored = wav::read(inPath); // the samples as the tool reads them

    for (const auto& [name, file] : std::vector<std::pair<std::string, json>>{
             {"lstm", lstm}, {"convnet", convnet}, {"linear", linear}, {"slimmable", slimmable},
             {"sequential", sequential}, {"container", container}})
    {
        const auto model = (dir.path() / (name + ".json")).string();
        std::ofstream(model) << file.dump();
        const ToolRun info = runTool("--info " + model, dir);
        ASSERT_EQ(info.exitCode, 0) << name << ": " << info.err;
        const json j = json::parse(info.out);
        EXPECT_EQ(j["architecture"], file["architecture"]) << name;
        if (name == "linear")
        {
            // With implementation "auto", --info reports the partitioned FFT mode and its layout
            // for 3000 taps.
            EXPECT_EQ(j["linear"]["mode"], "partitioned_fft");
            EXPECT_EQ(j["linear"]["receptive_field"], 3000);
            EXPECT_EQ(j["linear"]["head_length"], 128);
            EXPECT_EQ(j["linear"]["ring_length"], 4096);
            ASSERT_EQ(j["linear"]["fft_tiers"].size(), 4u);
            EXPECT_EQ(j["linear"]["fft_tiers"][0], (json{{"offset", 128}, {"partition", 128}, {"partitions", 3},
                                                        {"fft_size", 256}}));
        }
        if (name == "slimmable")
        {
            EXPECT_EQ(j["slimmable_breakpoints"], json::array()); // one channel: nothing to switch
            EXPECT_EQ(j["slimmable_allowed_channels"], json({{1}}));
        }
        if (name == "container")
        {
            EXPECT_EQ(j["slimmable_breakpoints"], json({0.5}));
            // --info reports the container's breakpoint 0.5 and active submodel 1.
            EXPECT_EQ(j["active_submodel"], 1);
        }
        if (name == "sequential")
        {
            EXPECT_EQ(j["children"].size(), 2u);
        }

        const auto outPath = (dir.path() / (name + ".wav")).string();
        const ToolRun run = runTool(model + " " + inPath + " " + outPath + " --block 256", dir);
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
        const wav::Audio out = wav::read(outPath);
        auto engine = neural::get_dsp(file);
        // The engine is reset with the same rate and block size the tool run uses, so both process
        // identical blocks.
        engine->Reset(48000.0, 256);
        const auto expected = testmodels::runMono(*engine, stored.data[0], 256);
        ASSERT_EQ(out.channels(), 1) << name;
        ASSERT_EQ(out.frames(), expected.size()) << name;
        for (size_t t = 0; t < expected.size(); ++t)
            ASSERT_EQ(out.data[0][t], static_cast<double>(static_cast<float>(expected[t]))) << name << " frame " << t;
    }
}
} // namespace
