// The processor's frame: parameters, bus layouts, latency, block slicing, programs.

#include "JuceTestEnvironment.h"
#include "ProcessorRig.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

using testsupport::Channels;
using testsupport::ProcessorRig;

namespace
{
struct ParameterRow
{
    const char* id;
    const char* name;
    float start, end, interval, skew, defaultValue;
    const char* label;
    const char* defaultText;
};

// Ranges and defaults hosts store with projects: changing any row breaks sessions.
const ParameterRow kParameterTable[] = {
    {"rate", "Rate", 0.5f, 10.0f, 0.005f, 0.5f, 2.875f, "Hz", "2.875"},
    {"wave", "Wave", 0.0f, 1.0f, 0.001f, 1.0f, 0.5f, "%", "50"},
    {"depth", "Depth", 0.0f, 1.0f, 0.001f, 1.0f, 0.5f, "%", "50"},
    {"footswitch", "Footswitch", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", "EFFECT"},
    {"bypass", "Bypass", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", "Off"},
    {"bufferedBypass", "Buffered Bypass", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", "Off"},
    {"calibrationSource", "Calibration Source", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", "Line"},
    {"calibrationLevel", "Calibration Level", -20.0f, 40.0f, 0.1f, 1.0f, 12.2f, "dBu", "12.2"},
};
} // namespace

TEST(ParameterLayout, MatchesTheTableInHostOrder)
{
    vq6::VQ6Processor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ(params.size(), static_cast<int>(std::size(kParameterTable)));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = kParameterTable[i];
        SCOPED_TRACE(row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), row.id);
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_EQ(p->getName(100), row.name);
        EXPECT_EQ(p->getLabel(), row.label);
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_FALSE(p->isMetaParameter());
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, row.start);
        EXPECT_FLOAT_EQ(range.end, row.end);
        EXPECT_FLOAT_EQ(range.interval, row.interval);
        EXPECT_FLOAT_EQ(range.skew, row.skew);
        EXPECT_NEAR(p->convertFrom0to1(p->getDefaultValue()), row.defaultValue, 1e-6f);
        EXPECT_EQ(p->getText(p->getDefaultValue(), 100), row.defaultText);
    }
}

TEST(ParameterLayout, RateKnobStartsAtMidTravelAndFootswitchNamesItsStates)
{
    vq6::VQ6Processor processor;
    auto* rate = processor.parameters.getParameter("rate");
    EXPECT_NEAR(rate->getDefaultValue(), 0.5f, 1e-6f);
    EXPECT_NEAR(rate->convertFrom0to1(0.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(rate->convertFrom0to1(1.0f), 10.0f, 1e-6f);

    auto* footswitch = processor.parameters.getParameter("footswitch");
    EXPECT_EQ(footswitch->getText(1.0f, 100), "NORMAL");
    EXPECT_EQ(footswitch->getText(0.0f, 100), "EFFECT");
    EXPECT_EQ(processor.getBypassParameter(), processor.parameters.getParameter("bypass"));
}

TEST(ProcessorFrame, IdentityProgramsAndTail)
{
    vq6::VQ6Processor processor;
    EXPECT_EQ(processor.getName(), "VQ-6");
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor.getLatencySamples(), 16);

    EXPECT_EQ(processor.getNumPrograms(), 1);
    processor.setCurrentProgram(3);
    processor.changeProgramName(0, "renamed");
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Default");
}

TEST(BusLayouts, AcceptsEveryPairingOfMonoAndStereo)
{
    using juce::AudioChannelSet;
    struct Case
    {
        AudioChannelSet in, out;
        bool accepted;
    };
    const Case cases[] = {
        {AudioChannelSet::mono(), AudioChannelSet::mono(), true},
        {AudioChannelSet::stereo(), AudioChannelSet::stereo(), true},
        {AudioChannelSet::mono(), AudioChannelSet::stereo(), true},
        {AudioChannelSet::stereo(), AudioChannelSet::mono(), true}, // Ardour's mono track, strict I/O
        {AudioChannelSet::disabled(), AudioChannelSet::stereo(), false},
        {AudioChannelSet::disabled(), AudioChannelSet::mono(), false},
        {AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false},
        {AudioChannelSet::stereo(), AudioChannelSet::quadraphonic(), false},
        {AudioChannelSet::mono(), AudioChannelSet::disabled(), false},
    };

    vq6::VQ6Processor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// Without loaded captures every path passes audio straight through: the
// latency follows the rules for the captures' assumed latencies, and every
// path is padded to it.
TEST(Latency, EmptyStageFollowsTheRateRules)
{
    struct Case
    {
        double rate;
        int latency;
    };
    const Case cases[] = {
        {48000.0, 16},  {48000.4, 16},  {44100.0, 15}, {88200.0, 29},
        {96000.0, 32},  {192000.0, 64}, {8000.0, 3},   {22050.0, 7}, // 16 × 22050/48000 = 7.35
        {384000.0, 128}, {32000.0, 11}, // 10.67
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ProcessorRig rig;
        rig.prepare(c.rate, 512);
        EXPECT_EQ(rig.processor->getLatencySamples(), c.latency);
        EXPECT_EQ(rig.processor->getPrimaryPathDelay(), c.latency);
        EXPECT_EQ(rig.processor->getBufferedPathDelay(), c.latency);
    }
}

TEST(Latency, AllPathsArriveWithTheReportedDelay)
{
    // A click must come out exactly `latency` samples later whichever path is heard.
    for (const char* path : {"effect", "dry", "buffered"})
    {
        SCOPED_TRACE(path);
        ProcessorRig rig;
        rig.set("depth", 0.0f);
        if (std::string(path) == "dry")
            rig.set("bypass", 1.0f);
        if (std::string(path) == "buffered")
        {
            rig.set("bufferedBypass", 1.0f);
            rig.set("footswitch", 1.0f);
        }
        rig.prepare(44100.0, 256);
        const int latency = rig.processor->getLatencySamples();

        Channels in(2, std::vector<float>(2000, 0.0f));
        in[0][300] = in[1][300] = 0.5f;
        const auto out = rig.run(in, 256);
        ASSERT_EQ(out.size(), 2u);
        const auto peak = std::max_element(out[0].begin(), out[0].end(),
                                           [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(peak - out[0].begin(), 300 + latency);
        EXPECT_NEAR(*peak, 0.5f, 1e-6f);
    }
}

TEST(BlockSlicing, SmallAnnouncedBlocksStillGetFullSizedChunks)
{
    ProcessorRig rig;
    rig.prepare(48000.0, 64);
    EXPECT_EQ(rig.processor->getMaxBlockSize(), 512);
    rig.prepare(48000.0, 1000);
    EXPECT_EQ(rig.processor->getMaxBlockSize(), 1000);
}

// The silence gate decides per chunk, so where a block is cut into chunks is
// audible through the LFO: a gated chunk does not advance it. At 1000 Hz the
// gate closes after 750 silent samples. With chunks of 1000 the first chunk of
// a 2500-sample block (silent) is gated and the LFO starts at sample 1000;
// with chunks of 512 no chunk is wholly silent long enough and it starts at 0.
TEST(BlockSlicing, OversizedBlocksAreCutIntoAnnouncedChunks)
{
    constexpr double rate = 1000.0;
    constexpr float lfoHz = 2.0f;
    const auto run = [&](int announced) {
        ProcessorRig rig(1, 1);
        rig.set("rate", lfoHz);
        rig.set("depth", 1.0f);
        rig.set("wave", 0.5f); // triangle: no smoothing surprises at the probe points
        rig.prepare(rate, announced);
        Channels in(1, std::vector<float>(2500, 0.0f));
        for (int i = 1000; i < 2500; ++i)
            in[0][static_cast<std::size_t>(i)] = 0.5f;
        return rig.run(in, 2500)[0];
    };

    // Gain at sample k of a triangle LFO that started at sample `origin`; the
    // latency at 1 kHz is 0 samples (16 × 1000/48000 rounds to 0).
    const auto expectedGain = [&](int k, int origin) {
        const double p = std::fmod((k - origin) * lfoHz / rate, 1.0);
        const double tri = 4.0 * std::abs(p - std::floor(p + 0.75) + 0.25) - 1.0;
        return 1.0 - 0.5 * (1.0 - tri);
    };

    const auto sliced1000 = run(1000);
    const auto sliced512 = run(64);
    // The two 1 ms smoothing stages are ~1 sample at 1 kHz; probe away from the start.
    for (int k : {1100, 1200, 1250, 1400, 1600, 2300})
    {
        EXPECT_NEAR(sliced1000[static_cast<std::size_t>(k)], 0.5 * expectedGain(k - 2, 1000 - 2), 0.02) << k;
        EXPECT_NEAR(sliced512[static_cast<std::size_t>(k)], 0.5 * expectedGain(k - 2, -2), 0.02) << k;
    }
}

TEST(MonoToStereo, BothOutputsCarryTheMonoInput)
{
    ProcessorRig rig(1, 2);
    rig.set("depth", 0.7f);
    rig.prepare(48000.0, 128);
    Channels in(1, std::vector<float>(3000));
    for (std::size_t i = 0; i < in[0].size(); ++i)
        in[0][i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    const auto out = rig.run(in, 128);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), out[1].size());
    EXPECT_EQ(out[0], out[1]);
    EXPECT_GT(*std::max_element(out[0].begin(), out[0].end()), 0.1f);
}

TEST(ProcessBlockBypassed, MonoInputReachesBothChannelsDelayedByTheLatency)
{
    ProcessorRig rig(1, 2);
    rig.prepare(48000.0, 64);
    const int latency = rig.processor->getLatencySamples();
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    buffer.setSample(0, 5, 1.0f);
    buffer.setSample(1, 9, 0.25f); // the missing input channel's garbage is replaced
    juce::MidiBuffer midi;
    rig.processor->processBlockBypassed(buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(buffer.getSample(c, i), i == 5 + latency ? 1.0f : 0.0f) << c << ":" << i;
}

// Ardour gives a mono track with strict I/O a stereo input and a mono output,
// feeding the track to the first input and silence to the second. The output
// is the mono chain run on the first input, whatever the second carries.
TEST(StereoToMono, OutputIsTheMonoChainOnTheFirstInput)
{
    Channels left(1, std::vector<float>(4000)), right(1, std::vector<float>(4000));
    for (std::size_t i = 0; i < left[0].size(); ++i)
    {
        left[0][i] = 0.4f * std::sin(0.031f * static_cast<float>(i));
        right[0][i] = 0.2f * std::sin(0.007f * static_cast<float>(i) + 1.0f);
    }
    const auto render = [](int inChannels, const Channels& input) {
        ProcessorRig rig(inChannels, 1, testsupport::Captures::embedded);
        rig.set("depth", 0.6f);
        rig.prepare(44100.0, 256);
        return rig.run(input, 256);
    };
    const auto monoOfLeft = render(1, left);
    ASSERT_GT(*std::max_element(monoOfLeft[0].begin(), monoOfLeft[0].end()), 0.1f);

    const std::vector<float> silence(left[0].size(), 0.0f);
    for (const auto& second : {silence, right[0], left[0]})
    {
        const auto out = render(2, {left[0], second});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], monoOfLeft[0]);
    }
}

TEST(ForcedLayout, UnsupportedChannelsPassThroughAtTheReportedLatency)
{
    testsupport::ForcedLayoutProcessor processor;
    processor.forceLcrAndPrepare();
    const int latency = processor.getLatencySamples();
    ASSERT_GT(latency, 0);

    juce::AudioBuffer<float> buffer(3, 64);
    buffer.clear();
    for (int c = 0; c < 3; ++c)
        buffer.setSample(c, 2 + c, 0.5f + 0.1f * static_cast<float>(c));
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(buffer.getSample(c, i), i == 2 + c + latency ? 0.5f + 0.1f * static_cast<float>(c) : 0.0f)
                << c << ":" << i;
}

namespace
{
/** Sets DISPLAY (or unsets it, for nullptr) for one test. */
class ScopedDisplay
{
public:
    explicit ScopedDisplay(const char* value)
    {
        if (const char* old = std::getenv("DISPLAY"))
            saved = old;
        if (value != nullptr)
            setenv("DISPLAY", value, 1);
        else
            unsetenv("DISPLAY");
    }
    ~ScopedDisplay()
    {
        if (saved)
            setenv("DISPLAY", saved->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> saved;
};
} // namespace

// Without a display the host gets no editor, and nothing guesses ":0.0".
TEST(Editor, NoneWhereNoDisplayCanBeOpened)
{
    vq6::VQ6Processor processor;
    {
        ScopedDisplay display(nullptr);
        EXPECT_FALSE(processor.hasEditor());
    }
    {
        ScopedDisplay display(":97"); // named, but no server answers
        EXPECT_TRUE(processor.hasEditor());
        EXPECT_EQ(processor.createEditorIfNeeded(), nullptr);
    }
}
