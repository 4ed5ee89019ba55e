// The processor's calls into its diagnostics: the lines a host session
// leaves (PREPARE, LAYOUT NOT PROCESSABLE, NOTE, WARN, RELEASE), what the
// summary says about the instance, the capture's info text, and audio that
// is the same whatever happens to the files.

#include "DiagnosticsRig.h"
#include "ProcessorRig.h"

#include <cmath>
#include <functional>

using testsupport::Channels;
using testsupport::ProcessorRig;
using testsupport::startsWith;

namespace
{
/** A processor whose diagnostics write into a scratch state folder. */
struct LoggedProcessor
{
    // Member order matters: state and stateHome are built before rig, so XDG_STATE_HOME points at
    // the scratch folder when the processor and its diagnostics are created, and rig is destroyed
    // before the variable is restored.
    explicit LoggedProcessor(int inChannels = 2, int outChannels = 2) : rig(inChannels, outChannels) {}

    vq6::AudioDiagnostics& diagnostics() { return rig.processor->getDiagnostics(); }
    // Re-reads the log file on each call, so it returns everything written so far.
    std::vector<std::string> messages() { return testsupport::logMessages(diagnostics().logFile()); }
    std::vector<std::string> messagesStarting(const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const auto& m : messages())
            if (startsWith(m, prefix))
                found.push_back(m);
        return found;
    }

    testsupport::ScratchDir state;
    testsupport::ScopedEnvironment stateHome{"XDG_STATE_HOME", state.path().c_str()};
    ProcessorRig rig;
};

Channels sine(int channels, int n, float amplitude = 0.3f)
{
    // Builds channels vectors of n samples, each carrying the same sine at 0.02 radians per
    // sample.
    Channels x(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(n)));
    for (auto& channel : x)
        for (int i = 0; i < n; ++i)
            channel[static_cast<std::size_t>(i)] = amplitude * std::sin(0.02f * static_cast<float>(i));
    return x;
}
} // namespace

TEST(ProcessorDiagnostics, PrepareAndReleaseLines)
{
    LoggedProcessor logged(1, 2);
    // A lambda, so the latency is read when it is used; the first value is saved because the
    // second prepare may change it.
    const auto latency = [&] { return std::to_string(logged.rig.processor->getLatencySamples()); };
    logged.rig.prepare(44100.0, 64);
    const auto firstLatency = latency();
    // Releasing between the two prepares writes the RELEASE line. The second PREPARE line then
    // reports both the rate change and the block change against the first.
    logged.rig.processor->releaseResources();
    logged.rig.prepare(48000.0, 512);

    const auto host = juce::String(juce::PluginHostType().getHostDescription()).toStdString();
    const auto messages = logged.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "PREPARE  sr=44100 block=64 in/out ch=1/2 latency=" + firstLatency + " host=" + host);
    EXPECT_EQ(messages[1], "RELEASE");
    EXPECT_EQ(messages[2], "PREPARE  sr=48000 block=512 in/out ch=1/2 latency=" + latency() + " host=" + host
                               + " [SAMPLE RATE CHANGED 44100 -> 48000] [BUFFER SIZE CHANGED 64 -> 512]");
}

TEST(ProcessorDiagnostics, ForcedLayoutIsNamedAndItsAudioMeasured)
{
    testsupport::ScratchDir state;
    testsupport::ScopedEnvironment stateHome("XDG_STATE_HOME", state.path().c_str());
    testsupport::ForcedLayoutProcessor processor;
    processor.forceLcrAndPrepare();

    // Three channels of 128 samples, twice the 64 announced, so this one call counts as oversize.
    juce::AudioBuffer<float> buffer(3, 128); // longer than announced: counted
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    // The timer callback is called directly, and the WARN line covering the processed block
    // appears in the log.
    processor.getDiagnostics().timerCallback();

    const auto messages = testsupport::logMessages(processor.getDiagnostics().logFile());
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(startsWith(messages[0], "PREPARE  sr=48000 block=64 in/out ch=3/3 "));
    EXPECT_EQ(messages[1], "LAYOUT NOT PROCESSABLE in=LCR (3 ch) out=LCR (3 ch)");
    EXPECT_TRUE(startsWith(messages[2], "WARN  calls=1 block 128..128 (announced 64, changes 0, oversize 1) ch=3 "))
        << messages[2];
}

// Longer blocks than announced: counted in every WARN line; one NOTE per
// instance only where the processor had to slice (its block is at least 512).
TEST(ProcessorDiagnostics, OversizeBlocksGiveOneNoteWhereSliced)
{
    struct Case
    {
        int announced;
        int block;
        bool note;
    };
    // 2048 samples against an announced 512 are sliced and give the NOTE. 256 against 64 are
    // oversize but, with a block under 512, are not sliced, so no NOTE appears.
    for (const auto& c : {Case{512, 2048, true}, Case{64, 256, false}})
    {
        SCOPED_TRACE(c.block);
        LoggedProcessor logged;
        logged.rig.prepare(48000.0, c.announced);
        // Three oversize blocks, one tick, then two more blocks: the two WARN lines count 3 and
        // then 2, only the blocks since the previous tick.
        logged.rig.run(sine(2, 3 * c.block), c.block);
        logged.diagnostics().timerCallback();
        logged.rig.run(sine(2, 2 * c.block), c.block);
        logged.diagnostics().timerCallback();

        const auto notes = logged.messagesStarting("NOTE");
        // Just one NOTE, although oversize blocks arrived across two ticks.
        ASSERT_EQ(notes.size(), c.note ? 1u : 0u);
        if (c.note)
        {
            EXPECT_EQ(notes[0], "NOTE  host sent a block of 2048 samples but announced 512 (handled safely by slicing)");
        }
        const auto warnings = logged.messagesStarting("WARN");
        ASSERT_EQ(warnings.size(), 2u);
        const auto counts = [&](int blocks) {
            return "(announced " + std::to_string(c.announced) + ", changes 0, oversize " + std::to_string(blocks) + ")";
        };
        EXPECT_NE(warnings[0].find(counts(3)), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[1].find(counts(2)), std::string::npos) << warnings[1];
        // The summary part must carry the current instance count and a closed editor, since no
        // editor is created here.
        EXPECT_NE(warnings[1].find(" | instances=" + std::to_string(vq6::VQ6Processor::liveInstances.load())
                                   + " | editor=closed | cpu max "),
                  std::string::npos)
            << warnings[1];
    }
}

TEST(ProcessorDiagnostics, CaptureInfoNamesTheSettings)
{
    LoggedProcessor logged;
    // Creates the capture marker before prepare, so the run writes the info file checked below.
    ASSERT_TRUE(logged.diagnostics().captureMarker().create());
    logged.rig.set("rate", 5.0f);
    logged.rig.set("depth", 0.75f);
    logged.rig.set("calibrationSource", 1.0f);
    logged.rig.set("calibrationLevel", 12.2f);
    logged.rig.set("bufferedBypass", 1.0f);
    logged.rig.prepare(48000.0, 512);
    // 188 blocks of 512 make 96256 samples, just over 2 s at 48 kHz.
    logged.rig.run(sine(2, 188 * 512), 512); // 2 s in whole blocks
    for (int t = 0; t < 10; ++t)
        logged.diagnostics().timerCallback();

    const auto info = logged.diagnostics().captureFile("-live-info.txt").loadFileAsString().toStdString();
    // Settings end the file with CRLF line ends. wave was not set and reads 0.5, footswitch 0
    // means the effect is on, and latencyReported must equal the processor's reported latency.
    const std::string settings = "rate=5\r\nwave=0.5\r\ndepth=0.75\r\ncalibrationTargetDbu=12.2\r\n"
                                 "footswitch(0=effect)=0\r\nhostBypass=0\r\nbufferedBypass=1\r\nlatencyReported="
                                 + std::to_string(logged.rig.processor->getLatencySamples()) + "\r\n";
    ASSERT_GE(info.size(), settings.size()) << info;
    // Only the tail is compared exactly and the head is checked separately, so the lines between
    // them may vary.
    EXPECT_EQ(info.substr(info.size() - settings.size()), settings);
    EXPECT_TRUE(startsWith(info, "sampleRate=48000\r\nblock=512\r\nchannels=2\r\n")) << info;
}

// However the files fail, the audio is the same as with a working log.
TEST(ProcessorDiagnostics, FileTroubleLeavesTheAudioAlone)
{
    const auto input = sine(2, 48000);
    // Builds a fresh logged processor, lets spoil damage its diagnostics folder before prepare,
    // renders the input in 256-sample blocks, runs ten ticks and a release, and returns the
    // output.
    const auto render = [&](const std::function<void(const juce::File& folder)>& spoil) {
        LoggedProcessor logged;
        spoil(logged.diagnostics().folder());
        logged.rig.prepare(48000.0, 256);
        auto out = logged.rig.run(input, 256);
        for (int t = 0; t < 10; ++t)
            logged.diagnostics().timerCallback();
        logged.rig.processor->releaseResources();
        return out;
    };
    const auto reference = render([](const juce::File&) {});
    ASSERT_EQ(reference.size(), 2u);

    const auto spoiled = {
        std::function<void(const juce::File&)>([](const juce::File& folder) {
            // Directories stand where the log and the capture marker are expected, so neither can
            // be written as a file.
            ASSERT_TRUE(folder.getChildFile("VQ-6-diagnostics.log").createDirectory());
            ASSERT_TRUE(folder.getChildFile("capture.enable").createDirectory());
        }),
        std::function<void(const juce::File&)>([](const juce::File& folder) {
            ASSERT_TRUE(folder.getChildFile("capture.enable").create());
            // The log is a link to /dev/full, so its writes fail for lack of space, with capture
            // on and the input recording blocked by a directory.
            ASSERT_TRUE(juce::File("/dev/full").createSymbolicLink(folder.getChildFile("VQ-6-diagnostics.log"), false));
            ASSERT_TRUE(folder.getChildFile("VQ-6-live-input.wav").createDirectory());
        }),
        std::function<void(const juce::File&)>([](const juce::File& folder) {
            // The folder itself is gone and a file stands in its place.
            ASSERT_TRUE(folder.deleteRecursively());
            ASSERT_TRUE(folder.create());
        }),
    };
    for (const auto& spoil : spoiled)
        EXPECT_EQ(render(spoil), reference);
}
