// The audio thread never allocates: processBlock over every path (slicing,
// silence gate, crossfades, buffered bypass, mono spread, diagnostics with
// and without the live capture, one model run for two identical channels and
// the state copy when they part) with a counting allocator armed around each
// call.

#include "AllocationCounter.h"
#include "JuceTestEnvironment.h"
#include "ProcessorRig.h"

#include <cmath>

using testsupport::AllocationCounter;
using testsupport::ProcessorRig;

namespace
{
struct Scenario
{
    const char* name;
    double rate;
    int announced;
    int inChannels;
    bool parting = false; // channel 1 leaves channel 0 now and then
    bool capture = false;
};

/** Two blocks in every twelve, channel 1 carries other audio: time enough
    between them for the channels to link again. */
bool partsAt(const Scenario& s, int index)
{
    return s.parting && index % 12 < 2;
}

void fillBlock(juce::AudioBuffer<float>& buffer, int block, int index, bool parted)
{
    // Loud blocks, then a long silent stretch (the gate closes), then loud again.
    const bool silent = index >= 40 && index < 140;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < block; ++i)
        {
            const float phase = 0.01f * static_cast<float>(index * block + i) * (c == 1 && parted ? 1.3f : 1.0f);
            buffer.setSample(c, i, silent ? 0.0f : 0.3f * std::sin(phase));
        }
}
} // namespace

TEST(RealtimeSafety, ProcessBlockNeverAllocates)
{
    if (!AllocationCounter::isActive())
        GTEST_SKIP() << "allocation counting is unavailable under sanitizers";

    const Scenario scenarios[] = {
        {"48k stereo", 48000.0, 512, 2},
        {"44.1k sliced", 44100.0, 64, 2},
        {"96k mono to stereo", 96000.0, 256, 1},
        {"44.1k sliced, capturing", 44100.0, 64, 2, false, true},
        {"48k stereo parting", 48000.0, 512, 2, true},
        {"44.1k stereo parting", 44100.0, 256, 2, true},
    };
    for (const auto& s : scenarios)
    {
        SCOPED_TRACE(s.name);
        ProcessorRig rig(s.inChannels, 2, testsupport::Captures::embedded);
        const auto marker = rig.processor->getDiagnostics().captureMarker();
        if (s.capture)
        {
            ASSERT_TRUE(marker.create());
        }
        rig.prepare(s.rate, s.announced);
        (void) marker.deleteFile();
        ASSERT_EQ(rig.processor->getDiagnostics().captureRingLength() > 0, s.capture);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer(2, 2048);
        const auto& stage = rig.processor->getModelStage();
        int linkedBlocks = 0, partings = 0;

        for (int index = 0; index < 200; ++index)
        {
            // Host blocks of varying size, some larger than announced (sliced).
            const int block = (index % 3 == 0) ? 2048 : s.announced;
            buffer.setSize(2, block, false, false, true);
            fillBlock(buffer, block, index, partsAt(s, index));
            const bool wasLinked = stage.isChannelLinked(vq6::ModelStage::Primary);
            linkedBlocks += wasLinked ? 1 : 0;
            partings += wasLinked && partsAt(s, index) ? 1 : 0;

            // Switch changes between blocks start crossfades; buffered mode runs the buffered path.
            if (index % 25 == 5)
                rig.set("bypass", (index / 25) % 2 == 0 ? 1.0f : 0.0f);
            if (index == 60)
                rig.set("bufferedBypass", 1.0f);
            if (index % 30 == 10)
                rig.set("footswitch", (index / 30) % 2 == 0 ? 1.0f : 0.0f);
            if (index % 7 == 0)
                rig.set("calibrationLevel", static_cast<float>(index % 40));

            AllocationCounter counter;
            rig.processor->processBlock(buffer, midi);
            ASSERT_EQ(counter.count(), 0u) << "block " << index;
        }
        // The shared run and the copy on parting did happen under the counter.
        EXPECT_GT(linkedBlocks, 0);
        if (s.parting)
        {
            EXPECT_GT(partings, 3);
        }
    }
}
