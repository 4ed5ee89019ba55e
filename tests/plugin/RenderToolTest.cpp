// vq6-render end to end, run as users run it.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>

using testsupport::ScratchDir;
using testsupport::WavData;

namespace
{
// Every run gets an empty home: no installed plug-in, no calibration file,
// and the diagnostics log there too (XDG_STATE_HOME unset).
int runRender(const std::string& args)
{
    // Created once per process and shared by every run, so all invocations see the same empty
    // home; it is removed when the process exits.
    static const ScratchDir home;
    // env -u drops XDG_STATE_HOME and HOME points into the scratch folder; the tool's output is
    // discarded, so only the exit status reaches the test.
    const std::string command = "env -u XDG_STATE_HOME HOME=" + home.path().string() + " "
                                + std::string(VQ6_RENDER_PATH) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status: a normal exit yields the tool's exit code, and anything
    // else, such as death by a signal, becomes -1, which no case expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

WavData clickTrack(int channels, double rate, std::size_t frames, std::size_t clickAt)
{
    WavData wav{channels, rate, std::vector<float>(frames * static_cast<std::size_t>(channels), 0.0f)};
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            wav.samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                0.05f * std::sin(0.02f * static_cast<float>(i));
    for (int c = 0; c < channels; ++c)
        wav.samples[clickAt * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = 0.9f;
    return wav;
}

// Returns the frame with the largest absolute sample on one channel; the strict comparison keeps
// the earliest frame on ties.
std::size_t peakFrame(const WavData& wav, int channel)
{
    std::size_t best = 0;
    for (std::size_t i = 0; i < wav.frames(); ++i)
        if (std::abs(wav.at(i, channel)) > std::abs(wav.at(best, channel)))
            best = i;
    return best;
}
} // namespace

// The renderer compensates the plug-in's latency: with the pedal switched off
// (the dry path, delayed by exactly the latency) the output is the input,
// sample for sample; engaged, a click comes out where it went in, give or
// take the pedal's own group delay (one 48 kHz sample).
TEST(RenderTool, OutputIsAlignedWithTheInputAndAsLong)
{
    ScratchDir dir;
    struct Case
    {
        int channels;
        double rate;
        const char* extra;
        int outChannels;
    };
    // Through the built VQ-6.clap (the default without an install) and straight through the processor.
    const Case cases[] = {
        {1, 48000.0, "", 1},
        {2, 44100.0, "--block 100", 2},
        {1, 96000.0, "--stereo --block 4096", 2},
        {1, 48000.0, "--direct", 1},
        {2, 44100.0, "--direct --block 100", 2},
        {1, 96000.0, "--direct --stereo --block 4096", 2},
    };
    for (const auto& c : cases)
    {
        // Labels failures with the case's channel count, rate and options.
        SCOPED_TRACE(::testing::Message() << c.channels << "ch " << c.rate << " " << c.extra);
        const auto in = dir.path() / "in.wav";
        const auto out = dir.path() / "out.wav";
        // 30000 frames with the click at 12345 leave room on both sides of the click for a shifted
        // peak to be found.
        const auto source = clickTrack(c.channels, c.rate, 30000, 12345);
        ASSERT_TRUE(testsupport::writeWav(in, source));

        // footswitch=1 selects the latency-compensated dry path, so every output sample must equal
        // its input sample exactly.
        ASSERT_EQ(runRender("--set footswitch=1 " + std::string(c.extra) + " " + in.string() + " " + out.string()), 0);
        const auto dry = testsupport::readWav(out);
        ASSERT_EQ(dry.channels, c.outChannels);
        EXPECT_EQ(dry.sampleRate, c.rate);
        // The length must equal the 30000 input frames even though the plug-in reports latency.
        ASSERT_EQ(dry.frames(), 30000u);
        // A mono source rendered with --stereo is compared on both outputs against its one
        // channel: std::min(ch, channels - 1) maps output channel 1 to input channel 0.
        for (std::size_t i = 0; i < dry.frames(); ++i)
            for (int ch = 0; ch < c.outChannels; ++ch)
                ASSERT_EQ(dry.at(i, ch), source.at(i, std::min(ch, c.channels - 1))) << "frame " << i;

        // depth=0 keeps the effect engaged but flat, so the click should come out at its input
        // frame, within the pedal's group delay.
        ASSERT_EQ(runRender("--set depth=0 " + std::string(c.extra) + " " + in.string() + " " + out.string()), 0);
        const auto wet = testsupport::readWav(out);
        ASSERT_EQ(wet.frames(), 30000u);
        // The tolerance scales with the rate: max(1, 96000 / 48000) gives 2 samples at 96 kHz and
        // 1 sample at 44.1 and 48 kHz.
        for (int ch = 0; ch < c.outChannels; ++ch)
            EXPECT_NEAR(static_cast<double>(peakFrame(wet, ch)), 12345.0, std::max(1.0, c.rate / 48000.0));
    }
}

// The demo synthesizes its own input; the test expects a mono file of more than 144000 frames and
// a PNG of more than 1000 bytes beside it.
TEST(RenderTool, DemoWritesAudioAndAPlot)
{
    ScratchDir dir;
    const auto out = dir.path() / "demo.wav";
    const auto png = dir.path() / "demo.png";
    ASSERT_EQ(runRender("--demo " + out.string() + " --set depth=1 --set wave=1 --plot " + png.string()), 0);
    const auto demo = testsupport::readWav(out);
    ASSERT_EQ(demo.channels, 1);
    EXPECT_GT(demo.frames(), 48000u * 3);
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
}

// Exit code 1 covers files that cannot be read, parsed or written (input, state, plug-in, output
// folder); 2 covers bad command lines: unknown options or parameters, out-of-range or non-numeric
// values, a missing output path, a zero block size and --plugin combined with --direct.
TEST(RenderTool, FailsWithTheDocumentedExitCodes)
{
    ScratchDir dir;
    const auto good = dir.path() / "good.wav";
    ASSERT_TRUE(testsupport::writeWav(good, clickTrack(1, 48000.0, 1000, 10)));
    const auto junk = dir.path() / "junk.wav";
    // A text file with a .wav name, used as bad audio and as a bad plug-in; with an x appended it
    // names a state file that does not exist.
    std::ofstream(junk) << "this is not audio";
    const auto out = (dir.path() / "out.wav").string();

    struct Case
    {
        std::string args;
        int code;
    };
    const Case cases[] = {
        {(dir.path() / "missing.wav").string() + " " + out, 1},
        {junk.string() + " " + out, 1},
        {good.string() + " " + (dir.path() / "no-such-dir" / "out.wav").string(), 1},
        {"--state " + junk.string() + "x " + good.string() + " " + out, 1},
        {good.string(), 2},
        {"--bogus " + good.string() + " " + out, 2},
        {"--set rate=99 " + good.string() + " " + out, 2},
        {"--set nosuch=1 " + good.string() + " " + out, 2},
        {"--set footswitch=maybe " + good.string() + " " + out, 2},
        {"--block 0 " + good.string() + " " + out, 2},
        {"--demo", 2},
        {"--plugin " + junk.string() + " " + good.string() + " " + out, 1},
        {"--direct --plugin x.clap " + good.string() + " " + out, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runRender(c.args), c.code) << c.args;
}

// The same settings rendered through the plug-in file and straight through the processor must
// match sample for sample, not just approximately.
TEST(RenderTool, ThePluginFileAndTheProcessorRenderTheSameAudio)
{
    ScratchDir dir;
    const auto viaClap = dir.path() / "clap.wav";
    const auto direct = dir.path() / "direct.wav";
    const std::string settings = "--set depth=0.8 --set wave=0.3 --set rate=6 --set calibrationSource=DI ";
    ASSERT_EQ(runRender(settings + "--demo " + viaClap.string()), 0);
    ASSERT_EQ(runRender(settings + "--direct --demo " + direct.string()), 0);
    const auto a = testsupport::readWav(viaClap), b = testsupport::readWav(direct);
    ASSERT_EQ(a.samples.size(), b.samples.size());
    // Rules out both renders being empty, which would make the equality trivial.
    ASSERT_GT(a.samples.size(), 0u);
    EXPECT_EQ(a.samples, b.samples);
}

TEST(RenderTool, RendersWithTheSettingsOfASavedState)
{
    ScratchDir dir;
    const auto in = dir.path() / "in.wav";
    const auto state = dir.path() / "s.bin";
    const auto out = dir.path() / "out.wav";
    const auto source = clickTrack(1, 48000.0, 20000, 5000);
    ASSERT_TRUE(testsupport::writeWav(in, source));

    // Depth 1 would pulse the effect; the saved footswitch (NORMAL) gives the dry signal instead.
    ASSERT_EQ(runRender("--save-state " + state.string() + " --set depth=1 --set wave=1 --set footswitch=1 " + in.string()
                        + " " + out.string()),
              0);
    // This run passes no --set options, so output other than the exact input would mean the saved
    // footswitch was not applied.
    ASSERT_EQ(runRender("--state " + state.string() + " " + in.string() + " " + out.string()), 0);
    const auto result = testsupport::readWav(out);
    ASSERT_EQ(result.frames(), source.frames());
    // Exact equality, because the loaded footswitch selects the compensated dry path.
    for (std::size_t i = 0; i < result.frames(); ++i)
        ASSERT_EQ(result.at(i, 0), source.at(i, 0)) << i;
}
