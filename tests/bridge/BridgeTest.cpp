// VQ-6.clap as a host sees it, through the in-repo host: entry, factory,
// parameters, events, audio, latency, state and the reports of misbehaviour.

#include "ClapTestInstance.h"

#include <cstdlib>
#include <string>

#include <cstring>

using namespace testsupport;
using vq6::host::ClapHost;
using vq6::host::EventList;

// The entry must declare CLAP 1.2.7 and its factory must serve a single plug-in whose descriptor
// carries fixed strings and a feature list ending in a null pointer after three entries.
TEST(ClapEntry, ExposesOneFactoryWithOneDescriptor)
{
    auto& lib = vq6Library();
    ASSERT_TRUE(lib.ok()) << lib.error();
    EXPECT_EQ(lib.entry->clap_version.major, 1u);
    EXPECT_EQ(lib.entry->clap_version.minor, 2u);
    EXPECT_EQ(lib.entry->clap_version.revision, 7u);
    // Factory ids the library does not serve, a draft id among them, must return null.
    EXPECT_EQ(lib.entry->get_factory("clap.preset-discovery-factory/2"), nullptr);
    EXPECT_EQ(lib.entry->get_factory("clap.plugin-factory.draft"), nullptr);

    EXPECT_EQ(lib.factory->get_plugin_count(lib.factory), 1u);
    // Index 5 is beyond a count of 1, yet a descriptor comes back, and it is the very pointer
    // given for index 0.
    const auto* d = lib.factory->get_plugin_descriptor(lib.factory, 5);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, lib.factory->get_plugin_descriptor(lib.factory, 0));
    EXPECT_STREQ(d->id, "com.veltmoorstudio.vq6");
    EXPECT_STREQ(d->name, "VQ-6");
    EXPECT_STREQ(d->vendor, "Veltmoor Studio LLC");
    EXPECT_STREQ(d->version, "1.0.2");
    EXPECT_STREQ(d->description, "VQ-6");
    // The url must be a real empty string: EXPECT_STREQ treats a null pointer and "" as different.
    ASSERT_NE(d->url, nullptr);
    EXPECT_STREQ(d->url, "");
    EXPECT_STREQ(d->manual_url, "");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_EQ(d->clap_version.minor, 2u);
    ASSERT_NE(d->features, nullptr);
    EXPECT_STREQ(d->features[0], "audio-effect");
    EXPECT_STREQ(d->features[1], "tremolo");
    EXPECT_STREQ(d->features[2], "chorus"); // kept, so hosts that matched it before still do
    EXPECT_EQ(d->features[3], nullptr);
}

TEST(ClapEntry, AForeignPluginIdIsRefusedWithAWarning)
{
    auto& lib = vq6Library();
    ClapHost host;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(lib.factory->create_plugin(lib.factory, host.clapHost(), "com.example.other"), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Warning: CLAP asked for plugin_id 'com.example.other' and the plug-in's ID is 'com.veltmoorstudio.vq6'\n");
}

// Every id in the first list must give a table, including both track-info spellings; every id in
// the second list, plus a made-up one, must give null. Streaming the id names the one that failed.
TEST(ClapExtensions, OffersItsTableAndNullForEverythingElse)
{
    ClapInstance vq6;
    for (const char* id : {"clap.audio-ports", "clap.note-ports", "clap.note-name", "clap.params", "clap.state",
                           "clap.latency", "clap.tail", "clap.render", "clap.track-info/1", "clap.track-info.draft/1",
                           "clap.timer-support", "clap.posix-fd-support", "clap.gui"})
        EXPECT_NE(vq6.plugin->get_extension(vq6.plugin, id), nullptr) << id;
    for (const char* id : {"clap.audio-ports-config", "clap.state-context/2", "clap.preset-load/2",
                           "clap.param-indication/4", "clap.remote-controls/2", "clap.voice-info", "clap.context-menu/1",
                           "clap.thread-pool", "clap.surround/4", "clap.configurable-audio-ports/1",
                           "clap.audio-ports-activation/2", "clap.undo/4", "clap.webview/3", "nonsense"})
        EXPECT_EQ(vq6.plugin->get_extension(vq6.plugin, id), nullptr) << id;
}

// One main stereo input and one main stereo output, each naming the other as its in-place partner.
TEST(ClapAudioPorts, OneStereoPairInPlace)
{
    ClapInstance vq6;
    const auto* ports = vq6.ext<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(ports, nullptr);
    ASSERT_EQ(ports->count(vq6.plugin, true), 1u);
    ASSERT_EQ(ports->count(vq6.plugin, false), 1u);
    clap_audio_port_info_t in{}, out{};
    ASSERT_TRUE(ports->get(vq6.plugin, 0, true, &in));
    ASSERT_TRUE(ports->get(vq6.plugin, 0, false, &out));
    // Index 1 is out of range and refused; out is fetched again below so the checks read a
    // structure filled by a successful call.
    EXPECT_FALSE(ports->get(vq6.plugin, 1, false, &out));
    ASSERT_TRUE(ports->get(vq6.plugin, 0, false, &out));
    // The ports have different ids and each in_place_pair holds the other's id: input 0x8000 pairs
    // with output 1, output 1 with input 0x8000.
    EXPECT_EQ(in.id, 0x8000u);
    EXPECT_EQ(out.id, 1u);
    EXPECT_STREQ(in.name, "Input");
    EXPECT_STREQ(out.name, "Output");
    EXPECT_EQ(in.flags, static_cast<std::uint32_t>(CLAP_AUDIO_PORT_IS_MAIN));
    EXPECT_EQ(out.flags, static_cast<std::uint32_t>(CLAP_AUDIO_PORT_IS_MAIN));
    EXPECT_EQ(in.channel_count, 2u);
    EXPECT_STREQ(in.port_type, "stereo");
    EXPECT_STREQ(out.port_type, "stereo");
    EXPECT_EQ(in.in_place_pair, 1u);
    EXPECT_EQ(out.in_place_pair, 0x8000u);

    // No note ports in either direction and no note names.
    const auto* notes = vq6.ext<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS);
    EXPECT_EQ(notes->count(vq6.plugin, true), 0u);
    EXPECT_EQ(notes->count(vq6.plugin, false), 0u);
    const auto* names = vq6.ext<clap_plugin_note_name_t>(CLAP_EXT_NOTE_NAME);
    EXPECT_EQ(names->count(vq6.plugin), 0u);
}

// Rows are in index order, so get_info(i) must match rows[i]; all eight span 0 to 1, and the three
// switches add the stepped flag.
TEST(ClapParams, IdsFlagsRangesAndDefaults)
{
    struct Row
    {
        clap_id id;
        const char* name;
        std::uint32_t flags;
        double defaultValue;
    };
    const auto automatable = static_cast<std::uint32_t>(CLAP_PARAM_IS_AUTOMATABLE);
    const auto stepped = automatable | static_cast<std::uint32_t>(CLAP_PARAM_IS_STEPPED);
    // The calibration level maps dBu to (dBu + 20) / 60, so its 12.2 dBu default is 32.2 / 60 ≈
    // 0.537; the text tests below confirm the same mapping.
    const Row rows[] = {
        {kRateId, "Rate", automatable, 0.5},
        {kWaveId, "Wave", automatable, 0.5},
        {kDepthId, "Depth", automatable, 0.5},
        {kFootswitchId, "Footswitch", stepped, 0.0},
        {kBypassId, "Bypass", stepped, 0.0},
        {kBufferedBypassId, "Buffered Bypass", stepped, 0.0},
        {kCalibrationSourceId, "Calibration Source", automatable, 0.0},
        {kCalibrationLevelId, "Calibration Level", automatable, (12.2 + 20.0) / 60.0},
    };
    ClapInstance vq6;
    const auto* params = vq6.params();
    ASSERT_EQ(params->count(vq6.plugin), 8u);
    for (std::uint32_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(rows[i].name);
        clap_param_info_t info{};
        ASSERT_TRUE(params->get_info(vq6.plugin, i, &info));
        EXPECT_EQ(info.id, rows[i].id);
        EXPECT_STREQ(info.name, rows[i].name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.flags, rows[i].flags);
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, 1.0);
        EXPECT_NEAR(info.default_value, rows[i].defaultValue, 1e-6);
        // Each parameter carries a non-null cookie, which the host may hand back in events, as the
        // event test below does.
        EXPECT_NE(info.cookie, nullptr);
        // A fresh instance must already hold each default as its live value.
        EXPECT_NEAR(vq6.value(rows[i].id), rows[i].defaultValue, 1e-6);
    }
}

TEST(ClapParams, ValueTextConversions)
{
    ClapInstance vq6;
    const auto* params = vq6.params();
    char text[64];
    // The footswitch names its two positions: 1.0 is NORMAL and 0.0 is EFFECT.
    ASSERT_TRUE(params->value_to_text(vq6.plugin, kFootswitchId, 1.0, text, sizeof(text)));
    EXPECT_STREQ(text, "NORMAL");
    ASSERT_TRUE(params->value_to_text(vq6.plugin, kFootswitchId, 0.0, text, sizeof(text)));
    EXPECT_STREQ(text, "EFFECT");
    ASSERT_TRUE(params->value_to_text(vq6.plugin, kCalibrationSourceId, 1.0, text, sizeof(text)));
    EXPECT_STREQ(text, "DI");
    // CLAP hosts show no separate label: the unit is part of the text.
    ASSERT_TRUE(params->value_to_text(vq6.plugin, kRateId, 0.5, text, sizeof(text)));
    EXPECT_STREQ(text, "2.875 Hz");
    ASSERT_TRUE(params->value_to_text(vq6.plugin, kDepthId, 0.5, text, sizeof(text)));
    EXPECT_STREQ(text, "50 %");
    ASSERT_TRUE(params->value_to_text(vq6.plugin, kCalibrationLevelId, 32.2 / 60.0, text, sizeof(text)));
    EXPECT_STREQ(text, "12.2 dBu");
    // A 3-byte buffer leaves room for two characters plus the terminator, so "2.875 Hz" is cut to
    // "2.".
    ASSERT_TRUE(params->value_to_text(vq6.plugin, kRateId, 0.5, text, 3));
    EXPECT_STREQ(text, "2."); // cut to the host's buffer

    double v = -1.0;
    // A bare number is read in dBu: (40 + 20) / 60 = 1.0.
    ASSERT_TRUE(params->text_to_value(vq6.plugin, kCalibrationLevelId, "40", &v));
    EXPECT_NEAR(v, 1.0, 1e-6);
    ASSERT_TRUE(params->text_to_value(vq6.plugin, kCalibrationLevelId, "12.2 dBu", &v));
    EXPECT_NEAR(v, 32.2 / 60.0, 1e-6);
    ASSERT_TRUE(params->text_to_value(vq6.plugin, kCalibrationSourceId, "DI", &v));
    EXPECT_NEAR(v, 1.0, 1e-6);
    // Exact equality, since a named switch position maps to exactly 1.0.
    ASSERT_TRUE(params->text_to_value(vq6.plugin, kFootswitchId, "NORMAL", &v));
    EXPECT_EQ(v, 1.0);
    ASSERT_TRUE(params->text_to_value(vq6.plugin, kDepthId, "25 %", &v));
    EXPECT_NEAR(v, 0.25, 1e-6);

    // A typo is refused and moves nothing.
    for (const clap_id id : {kRateId, kDepthId, kFootswitchId, kCalibrationSourceId})
    {
        // The −1 sentinel is reset for each id so the check below proves that particular refusal
        // left the output untouched.
        v = -1.0;
        EXPECT_FALSE(params->text_to_value(vq6.plugin, id, "abc", &v)) << id;
        EXPECT_EQ(v, -1.0);
    }
}

// Three kinds of incoming change, none of which may produce outgoing events or a flush request: an
// unchanged value, an unknown id, and an id-0 event whose cookie picks the parameter.
TEST(ClapEvents, HostValueChangesApplyWithoutEcho)
{
    ClapInstance vq6;
    vq6.run(48000.0, 256);
    auto in = sineBlock(256), out = sineBlock(256);
    EventList events, produced;

    events.addParamValue(0, kDepthId, 0.5); // unchanged: nothing happens
    // The host's own change must not be echoed back, so produced stays empty.
    vq6.process(in, out, events, produced);
    EXPECT_EQ(produced.size(), 0u);

    events.clear();
    events.addParamValue(10, kDepthId, 0.9);
    events.addParamValue(20, 12345u, 0.3); // unknown id: ignored
    clap_param_info_t info{};
    // Index 0 is Rate, per the table above; its cookie is reused below with id 0.
    ASSERT_TRUE(vq6.params()->get_info(vq6.plugin, 0, &info));
    events.addParamValue(30, 0u, 0.25, info.cookie); // the cookie wins over the id
    vq6.process(in, out, events, produced);
    EXPECT_EQ(produced.size(), 0u);
    EXPECT_NEAR(vq6.value(kDepthId), 0.9, 1e-6);
    EXPECT_NEAR(vq6.value(kRateId), 0.25, 1e-3); // snapped to the rate's 0.005 Hz steps
    // No flush request: nothing is waiting to go out to the host.
    EXPECT_EQ(vq6.host.flushRequests.load(), 0);
}

// The footswitch link is the plug-in's own gesture: the host automates
// "bypass" on the audio thread, and within one link tick on the main thread
// the footswitch follows — reported to the host as begin, value, end.
TEST(ClapEvents, APluginSideGestureReachesTheHostInOrder)
{
    ClapInstance vq6;
    vq6.run(48000.0, 256);
    auto in = sineBlock(256), out = sineBlock(256);
    EventList events, produced;
    events.addParamValue(0, kBypassId, 1.0);
    // The block runs on a separate thread, and right after it the footswitch has not moved yet.
    std::thread([&] { vq6.process(in, out, events, produced); }).join();
    EXPECT_NEAR(vq6.value(kFootswitchId), 0.0, 1e-6);

    vq6.idleFor(120); // the host's timer drives the framework's message loop
    EXPECT_NEAR(vq6.value(kFootswitchId), 1.0, 1e-6);
    // The plug-in asks the host to flush at least once so the footswitch change can be delivered.
    EXPECT_GE(vq6.host.flushRequests.load(), 1);

    events.clear();
    // An empty-input block carries out what the main thread queued: exactly three events, begin,
    // value, end, all for the footswitch.
    vq6.process(in, out, events, produced);
    ASSERT_EQ(produced.size(), 3u);
    EXPECT_EQ(produced.at(0)->type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(produced.at(1)->type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(produced.at(2)->type, CLAP_EVENT_PARAM_GESTURE_END);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(reinterpret_cast<const clap_event_param_gesture_t*>(produced.at(i))->param_id, kFootswitchId);
    const auto* value = reinterpret_cast<const clap_event_param_value_t*>(produced.at(1));
    // Header sizes must match the CLAP structs, since a host steps through events by header.size.
    EXPECT_EQ(value->header.size, sizeof(clap_event_param_value_t));
    EXPECT_EQ(value->value, 1.0);
    // Outgoing values carry no cookie.
    EXPECT_EQ(value->cookie, nullptr);
    EXPECT_EQ(produced.at(0)->size, sizeof(clap_event_param_gesture_t));
}

// While inactive the host flushes on the main thread, where the link runs at
// once: the footswitch's answer to a "bypass" change leaves in the same flush.
TEST(ClapEvents, FlushWhileInactiveSendsTheLinkedFootswitch)
{
    // Never activated, so the flush below is the inactive, main-thread kind.
    ClapInstance vq6;
    EventList events, produced;
    events.addParamValue(0, kBypassId, 1.0);
    vq6.params()->flush(vq6.plugin, events.input(), produced.output());
    EXPECT_NEAR(vq6.value(kFootswitchId), 1.0, 1e-6);
    // Exactly one value event, for the footswitch; the loop below checks no produced event names
    // bypass. Reading param_id through the gesture layout works for value events too, since in
    // both CLAP structs it directly follows the header.
    const auto values = eventsOfType(produced, CLAP_EVENT_PARAM_VALUE);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(reinterpret_cast<const clap_event_param_value_t*>(values[0])->param_id, kFootswitchId);
    for (std::size_t i = 0; i < produced.size(); ++i)
        EXPECT_NE(reinterpret_cast<const clap_event_param_gesture_t*>(produced.at(i))->param_id, kBypassId);
}

// The same 8 blocks of 512 frames are run once with separate buffers and once in place; channel 0
// of every block is collected and the two runs must match sample for sample.
TEST(ClapAudio, InPlaceAndSeparateBuffersGiveTheSameResult)
{
    std::vector<std::vector<float>> results[2];
    for (int inPlace = 0; inPlace < 2; ++inPlace)
    {
        ClapInstance vq6;
        vq6.run(48000.0, 512);
        EventList events, produced;
        // Depth is sent only with the first block; events are cleared after each process call.
        events.addParamValue(0, kDepthId, 1.0);
        std::vector<float> collected;
        for (std::uint32_t block = 0; block < 8; ++block)
        {
            auto in = sineBlock(512, 0.25f, block * 512);
            // Output is prefilled with 99 so any sample the plug-in failed to write shows up as a
            // mismatch.
            std::vector<std::vector<float>> out(2, std::vector<float>(512, 99.0f));
            vq6.process(in, out, events, produced, inPlace == 1);
            events.clear();
            // In place, the result lands in the input buffer.
            const auto& result = inPlace == 1 ? in : out;
            collected.insert(collected.end(), result[0].begin(), result[0].end());
            if (inPlace == 0)
            {
                EXPECT_EQ(in, sineBlock(512, 0.25f, block * 512)) << "the input buffer is left alone";
            }
        }
        results[inPlace].push_back(collected);
    }
    ASSERT_EQ(results[0][0].size(), results[1][0].size());
    EXPECT_EQ(results[0][0], results[1][0]);
    float peak = 0.0f;
    for (float v : results[0][0])
        peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 1e-3f); // not silence: the equality above compares real audio
}

// Latency is 16 at 48 kHz; switching to 44.1 kHz changes it and requests a restart, and
// latency_changed is sent once, on the activation that follows.
TEST(ClapLatency, ReportedAfterActivationAndChangesRequestARestart)
{
    ClapInstance vq6;
    const auto* latency = vq6.ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
    ASSERT_TRUE(vq6.activate(48000.0, 512));
    EXPECT_EQ(latency->get(vq6.plugin), 16u);
    EXPECT_EQ(vq6.host.restartRequests.load(), 0); // unchanged from the default: nothing requested
    vq6.plugin->deactivate(vq6.plugin);

    ASSERT_TRUE(vq6.activate(44100.0, 512));
    const auto at441 = latency->get(vq6.plugin);
    // The new latency only raises a restart request at this point; no latency change is reported
    // yet.
    EXPECT_NE(at441, 16u);
    EXPECT_EQ(vq6.host.restartRequests.load(), 1);
    EXPECT_EQ(vq6.host.latencyChanges.load(), 0);
    vq6.plugin->deactivate(vq6.plugin);

    // The host honours the restart: the next activation tells it once.
    ASSERT_TRUE(vq6.activate(44100.0, 512));
    // This activation reports the change once and asks for no further restart.
    EXPECT_EQ(vq6.host.latencyChanges.load(), 1);
    EXPECT_EQ(vq6.host.restartRequests.load(), 1);
    vq6.plugin->deactivate(vq6.plugin);
    // Same rate again: the count stays at 1, nothing new is reported.
    ASSERT_TRUE(vq6.activate(44100.0, 512));
    EXPECT_EQ(vq6.host.latencyChanges.load(), 1);
}

TEST(ClapTail, IsZeroBeforeAndAfterActivation)
{
    ClapInstance vq6;
    const auto* tail = vq6.ext<clap_plugin_tail_t>(CLAP_EXT_TAIL);
    // Querying the tail before activation still answers 0, but it is logged as a report.
    EXPECT_EQ(tail->get(vq6.plugin), 0u);
    EXPECT_TRUE(vq6.host.logged("It is wrong to query the tail before the plugin is activated"));
    ASSERT_TRUE(vq6.activate(96000.0, 64));
    EXPECT_EQ(tail->get(vq6.plugin), 0u);
}

namespace
{
// One byte vector serves both streams. Once the written size or read position reaches failAfter,
// calls return −1; maxChunk caps the bytes taken per call, so the plug-in must loop over short
// reads and writes.
struct MemoryStream
{
    std::vector<char> bytes;
    std::size_t readPos = 0;
    std::int64_t failAfter = -1; // negative: never fail
    std::size_t maxChunk = 1000;

    // ctx is this, so a MemoryStream must stay where it was built: a copy would still point its
    // streams at the original.
    clap_ostream_t ostream{this, [](const clap_ostream_t* s, const void* data, std::uint64_t size) -> std::int64_t {
                               auto* self = static_cast<MemoryStream*>(s->ctx);
                               // The check comes before writing: with failAfter 10 and maxChunk 5,
                               // two writes of 5 bytes succeed and the third returns −1.
                               if (self->failAfter >= 0 && static_cast<std::int64_t>(self->bytes.size()) >= self->failAfter)
                                   return -1;
                               const auto n = std::min<std::uint64_t>(size, self->maxChunk);
                               self->bytes.insert(self->bytes.end(), static_cast<const char*>(data),
                                                  static_cast<const char*>(data) + n);
                               return static_cast<std::int64_t>(n);
                           }};
    clap_istream_t istream{this, [](const clap_istream_t* s, void* data, std::uint64_t size) -> std::int64_t {
                               auto* self = static_cast<MemoryStream*>(s->ctx);
                               if (self->failAfter >= 0 && static_cast<std::int64_t>(self->readPos) >= self->failAfter)
                                   return -1;
                               // The smallest of the request, the chunk cap and the bytes left; at
                               // the end of the data this gives 0.
                               const auto n = std::min<std::uint64_t>({size, self->maxChunk, self->bytes.size() - self->readPos});
                               if (n > 0)
                                   std::memcpy(data, self->bytes.data() + self->readPos, n);
                               self->readPos += n;
                               return static_cast<std::int64_t>(n);
                           }};
};
} // namespace

TEST(ClapState, SaveThenLoadIntoAFreshInstanceRestoresEverything)
{
    MemoryStream stream;
    {
        ClapInstance source;
        EventList events, produced;
        events.addParamValue(0, kRateId, 0.8);
        events.addParamValue(0, kWaveId, 0.1);
        events.addParamValue(0, kCalibrationSourceId, 1.0);
        events.addParamValue(0, kCalibrationLevelId, 0.75);
        events.addParamValue(0, kBufferedBypassId, 1.0);
        // Parameters are set with a flush on the inactive instance, then saved.
        source.params()->flush(source.plugin, events.input(), produced.output());
        ASSERT_TRUE(source.ext<clap_plugin_state_t>(CLAP_EXT_STATE)->save(source.plugin, &stream.ostream));
    }
    // The saved state is longer than 9 bytes and opens with the four characters "VC2!".
    ASSERT_GT(stream.bytes.size(), 9u);
    EXPECT_EQ(std::string(stream.bytes.data(), 4), "VC2!");

    ClapInstance restored;
    ASSERT_TRUE(restored.ext<clap_plugin_state_t>(CLAP_EXT_STATE)->load(restored.plugin, &stream.istream));
    EXPECT_NEAR(restored.value(kRateId), 0.8, 1e-4);
    EXPECT_NEAR(restored.value(kWaveId), 0.1, 1e-4);
    EXPECT_NEAR(restored.value(kCalibrationSourceId), 1.0, 1e-6);
    EXPECT_NEAR(restored.value(kCalibrationLevelId), 0.75, 1e-3);
    EXPECT_NEAR(restored.value(kBufferedBypassId), 1.0, 1e-6);
}

TEST(ClapState, FailingStreamsReturnFalseAndChangeNothing)
{
    ClapInstance vq6;
    const auto* state = vq6.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
    MemoryStream empty;
    // An empty stream reads 0 bytes at once, and the load fails.
    EXPECT_FALSE(state->load(vq6.plugin, &empty.istream));

    MemoryStream broken;
    broken.bytes.assign(100, 'x');
    // 100 bytes are present, but any read once 50 have been consumed returns −1.
    broken.failAfter = 50;
    EXPECT_FALSE(state->load(vq6.plugin, &broken.istream));
    // Rate still holds its 0.5 default, so the failed load applied nothing.
    EXPECT_NEAR(vq6.value(kRateId), 0.5, 1e-6);

    MemoryStream full;
    // Writes take at most 5 bytes and fail once 10 are stored, so save must fail.
    full.failAfter = 10;
    full.maxChunk = 5;
    EXPECT_FALSE(state->save(vq6.plugin, &full.ostream));
}

TEST(ClapMisbehaviour, EachReportAndItsOutcome)
{
    // Calls before init are reported on standard error.
    {
        ClapInstance vq6({}, false);
        ::testing::internal::CaptureStderr();
        // The lookup is reported on standard error; init then succeeds, and a second init still
        // returns true but is reported.
        vq6.plugin->get_extension(vq6.plugin, CLAP_EXT_PARAMS);
        const auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("clap_plugin.extension() was called before clap_plugin.init()"), std::string::npos) << err;
        ASSERT_TRUE(vq6.plugin->init(vq6.plugin));
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(vq6.plugin->init(vq6.plugin));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "clap_plugin.init() has been called twice\n");
    }

    ClapInstance vq6;
    auto* p = vq6.plugin;
    const auto expectReport = [&](const std::string& message) {
        // Each report is matched with the "5: " prefix and the log is cleared afterwards, so every
        // check sees only what the call just made produced.
        EXPECT_TRUE(vq6.host.logged("5: " + message)) << "missing report: " << message;
        vq6.host.clearLog();
    };

    // Four refused activations: a 0 Hz rate, a minimum of 0 frames, a maximum of 0x80000000 frames
    // (2147483648), and a minimum above the maximum (64 > 32).
    EXPECT_FALSE(p->activate(p, 0.0, 1, 512));
    expectReport("The plugin was activated with an invalid sample rates: 0");
    EXPECT_FALSE(p->activate(p, 48000.0, 0, 512));
    expectReport("The plugin was activated with an invalid minimum frame count: 0");
    EXPECT_FALSE(p->activate(p, 48000.0, 1, 0x80000000u));
    expectReport("The plugin was activated with an invalid maximum frame count: 2147483648");
    EXPECT_FALSE(p->activate(p, 48000.0, 64, 32));
    expectReport("The plugin was activated with an invalid minmum and maximum frame count: min > max: 64 > 32");

    // The instance was never activated, so this deactivation is reported as a second one.
    p->deactivate(p);
    expectReport("The plugin was deactivated twice.");
    // Between beginAudioThread and endAudioThread these calls count as audio-thread calls, so the
    // only report each gets concerns the deactivated state.
    vq6.host.beginAudioThread();
    EXPECT_FALSE(p->start_processing(p));
    expectReport("Host called clap_plugin.start_processing() on a deactivated plugin");
    p->stop_processing(p);
    expectReport("Host called clap_plugin.stop_processing() on a deactivated plugin");
    p->reset(p);
    expectReport("Host called clap_plugin.reset() on a deactivated plugin");
    clap_process_t empty{};
    EXPECT_EQ(p->process(p, &empty), CLAP_PROCESS_ERROR);
    expectReport("Host called clap_plugin.process() on a deactivated plugin");
    vq6.host.endAudioThread();

    const auto* latency = vq6.ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
    // Before activation the latency still answers 16, with a report.
    EXPECT_EQ(latency->get(p), 16u);
    expectReport("It is wrong to query the latency before the plugin is activated");

    ASSERT_TRUE(p->activate(p, 48000.0, 1, 512));
    // A repeated activation returns true with a report; one at a different rate also returns true,
    // acting as a deactivation followed by activation at 96 kHz.
    EXPECT_TRUE(p->activate(p, 48000.0, 1, 512));
    expectReport("Plugin was activated twice");
    EXPECT_TRUE(p->activate(p, 96000.0, 1, 512));
    expectReport("The plugin was activated twice and with different sample rates: 48000 and 96000. The host must "
                 "deactivate the plugin first.\nSimulating deactivation.");
    EXPECT_EQ(latency->get(p), 227u); // 16·2 + 96 + 48·2 + 3 at 96 kHz

    vq6.host.beginAudioThread();
    // Processing before start_processing returns an error.
    EXPECT_EQ(p->process(p, &empty), CLAP_PROCESS_ERROR);
    expectReport("Host called clap_plugin.process() without calling clap_plugin.start_processing()");
    EXPECT_TRUE(p->start_processing(p));
    // A second start_processing still returns true but is reported.
    EXPECT_TRUE(p->start_processing(p));
    expectReport("Host called clap_plugin.start_processing() twice");
    p->stop_processing(p);
    p->stop_processing(p);
    expectReport("Host called clap_plugin.stop_processing() twice");
    vq6.host.endAudioThread();

    // Wrong threads: the main thread calling audio functions and the reverse.
    EXPECT_TRUE(p->start_processing(p));
    expectReport("Host called the method clap_plugin.start_processing() on wrong thread! It must be called on audio thread!");
    // The count from another thread still answers 8 and is reported as a wrong-thread call.
    std::thread([&] { EXPECT_EQ(vq6.params()->count(p), 8u); }).join();
    expectReport("Host called the method clap_plugin_params.count() on wrong thread! It must be called on main thread!");

    const auto* params = vq6.params();
    clap_param_info_t info{};
    // Index 8 is past the last of the 8 parameters.
    EXPECT_FALSE(params->get_info(p, 8, &info));
    expectReport("called clap_plugin_params.info with an index out of bounds: 8 >= 8");
    double v = 0.0;
    EXPECT_FALSE(params->get_value(p, 7u, &v));
    expectReport("clap_plugin_params.value called with invalid param_id: 7");
    char text[16];
    EXPECT_FALSE(params->value_to_text(p, 7u, 0.5, text, sizeof(text)));
    expectReport("clap_plugin_params.value_to_text called with invalid param_id: 7");
    EXPECT_FALSE(params->value_to_text(p, kRateId, 0.5, nullptr, 16));
    expectReport("clap_plugin_params.value_to_text called with a null display pointer");
    // A 1-byte buffer has no room for any character besides the terminator.
    EXPECT_FALSE(params->value_to_text(p, kRateId, 0.5, text, 1));
    expectReport("clap_plugin_params.value_to_text called with a empty buffer (less than one character)");
    EXPECT_FALSE(params->text_to_value(p, 7u, "1", &v));
    expectReport("clap_plugin_params.text_to_value called with invalid param_id: 7");
    EXPECT_FALSE(params->text_to_value(p, kRateId, nullptr, &v));
    expectReport("clap_plugin_params.text_to_value called with a null display pointer");
    EXPECT_FALSE(params->text_to_value(p, kRateId, "1", nullptr));
    expectReport("clap_plugin_params.text_to_value called with a null value pointer");

    const auto* render = vq6.ext<clap_plugin_render_t>(CLAP_EXT_RENDER);
    // No hard real-time requirement; offline mode is accepted and the unknown mode 7 is refused.
    EXPECT_FALSE(render->has_hard_realtime_requirement(p));
    EXPECT_TRUE(render->set(p, CLAP_RENDER_OFFLINE));
    EXPECT_FALSE(render->set(p, 7));
    expectReport("host called clap_plugin_render.set_mode with an unknown mode : 7");

    const auto* timer = vq6.ext<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    // CLAP_INVALID_ID is never a timer this plug-in registered.
    timer->on_timer(p, CLAP_INVALID_ID);
    expectReport("Host called clap_plugin_timer_support.on_timer with an invalid timer_id");

    const auto* track = vq6.ext<clap_plugin_track_info_t>(CLAP_EXT_TRACK_INFO);
    // The default host offers no complete track-info interface, so the notification is reported.
    track->changed(p);
    expectReport("host called clap_plugin_track_info.changed() but does not provide a complete clap_host_track_info "
                 "interface");

    // Destroying while active deactivates first.
    vq6.destroy();
    // The report is written while the instance is still active at destruction.
    EXPECT_TRUE(vq6.host.logged("host forgot to deactivate the plugin before destroying it"));
}

TEST(ClapMisbehaviour, NullPluginPointersAreReportedNotFollowed)
{
    ClapInstance vq6;
    const auto* params = vq6.params();
    ::testing::internal::CaptureStderr();
    // A null plugin pointer gives 0, with a report on standard error.
    EXPECT_EQ(params->count(nullptr), 0u);
    // Copying the struct keeps its function pointers while only the copy's plugin_data is nulled,
    // leaving the real instance untouched.
    clap_plugin_t copy = *vq6.plugin;
    copy.plugin_data = nullptr;
    EXPECT_FALSE(copy.activate(&copy, 48000.0, 1, 512));
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("called with a null clap_plugin pointer!"), std::string::npos);
    EXPECT_NE(err.find("called with a null clap_plugin->plugin_data pointer! The host must never change this pointer!"),
              std::string::npos);
}

TEST(ClapHostileHosts, NoExtensionsAtAllStillWorks)
{
    // All seven offer flags are false: the host provides no extensions at all.
    ClapHost::Offer nothing{false, false, false, false, false, false, false};
    ClapInstance vq6(nothing);
    vq6.run(44100.0, 128);
    auto in = sineBlock(128), out = sineBlock(128);
    EventList events, produced;
    events.addParamValue(0, kBypassId, 1.0);
    EXPECT_EQ(vq6.process(in, out, events, produced), CLAP_PROCESS_CONTINUE);
    for (float x : out[0])
        EXPECT_TRUE(std::isfinite(x));
}

TEST(ClapHostileHosts, FloodsNonFiniteAudioAndExtremeConfigurations)
{
    struct Case
    {
        double rate;
        std::uint32_t maxFrames, frames;
    };
    // Each case is a rate, the activation's maximum frames and the frames per block; 37 is a
    // partial block, and the last case sends 1024 frames after activating with 512.
    const Case cases[] = {{8000.0, 1, 1}, {44100.0, 8192, 8192}, {384000.0, 4096, 4096}, {96000.0, 64, 37},
                          {22050.0, 256, 256}, {192000.0, 512, 1024}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.frames << " frames");
        ClapInstance vq6;
        vq6.run(c.rate, c.maxFrames);
        EventList events, produced;
        for (int block = 0; block < 20; ++block)
        {
            auto in = sineBlock(c.frames, 0.5f, static_cast<std::uint32_t>(block) * c.frames);
            // Blocks 1, 4, 7 and so on put a NaN at the first left sample and infinity at the last
            // right sample.
            if (block % 3 == 1)
            {
                in[0][0] = std::numeric_limits<float>::quiet_NaN();
                in[1][c.frames - 1] = std::numeric_limits<float>::infinity();
            }
            // Output starts as a copy of the input.
            auto out = in;
            events.clear();
            // Block 4 carries both the poisoned input and 5000 events. Times wrap at k % frames,
            // so with 1 frame they all fall at time 0; ids alternate depth and rate, values step
            // by 0.01 across 0 to 1.
            if (block == 4)
                for (int k = 0; k < 5000; ++k) // a flood in one block, out of order ids
                    events.addParamValue(static_cast<std::uint32_t>(k % c.frames), k % 2 ? kRateId : kDepthId,
                                         (k % 101) / 100.0);
            // ASSERT stops the case at the first bad block instead of repeating the failure for
            // every sample.
            ASSERT_EQ(vq6.process(in, out, events, produced), CLAP_PROCESS_CONTINUE);
            for (const auto& channel : out)
                for (float x : channel)
                    ASSERT_TRUE(std::isfinite(x));
        }
    }
}

// The gui guard: calls out of order are reported and refused, floating
// windows are not offered, and where no display can be opened create fails
// cleanly (no editor, nothing left created).
TEST(ClapGui, RefusesCallsOutOfOrderAndFailsCleanlyWithoutADisplay)
{
    ClapInstance vq6;
    const auto* gui = vq6.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
    ASSERT_NE(gui, nullptr);
    // Embedded X11 windows are supported; floating windows and any other API are not.
    EXPECT_TRUE(gui->is_api_supported(vq6.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(gui->is_api_supported(vq6.plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(gui->is_api_supported(vq6.plugin, "wayland", false));

    std::uint32_t w = 0, h = 0;
    // get_size before create returns false, yet still fills in 1000 × 800.
    EXPECT_FALSE(gui->get_size(vq6.plugin, &w, &h));
    EXPECT_EQ(w, 1000u);
    EXPECT_EQ(h, 800u);
    EXPECT_TRUE(vq6.host.logged("clap_plugin_gui.get_size() was called without a prior call to clap_plugin_gui.create()"));
    EXPECT_FALSE(gui->set_scale(vq6.plugin, 2.0));
    EXPECT_TRUE(vq6.host.logged("clap_plugin_gui.set_scale() was called without a prior call to clap_plugin_gui.create()"));
    clap_window_t window{CLAP_WINDOW_API_X11, {}};
    EXPECT_FALSE(gui->set_parent(vq6.plugin, &window));
    EXPECT_TRUE(vq6.host.logged("clap_plugin_gui.set_parent() was called while the plugin gui was not created"));
    gui->destroy(vq6.plugin);
    EXPECT_TRUE(vq6.host.logged("clap_plugin_gui.destroy() was called while the plugin gui not created"));
    // A null API is refused, and so is a floating X11 window.
    EXPECT_FALSE(gui->create(vq6.plugin, nullptr, false));
    EXPECT_TRUE(vq6.host.logged("clap_plugin_gui.create() was called with a null api and a non floating window"));
    EXPECT_FALSE(gui->create(vq6.plugin, CLAP_WINDOW_API_X11, true));

    // Runs once with DISPLAY unset and once with ":97", relying on no X server answering there, so
    // create must fail both times.
    for (const char* display : {static_cast<const char*>(nullptr), ":97"})
    {
        SCOPED_TRACE(display != nullptr ? display : "unset");
        // DISPLAY is copied into a std::string before any change, since setenv and unsetenv may
        // invalidate the pointer getenv returned.
        const char* saved = std::getenv("DISPLAY");
        const std::string restore = saved != nullptr ? saved : "";
        if (display != nullptr)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_FALSE(gui->create(vq6.plugin, CLAP_WINDOW_API_X11, false));
        // show after a failed create returns false.
        EXPECT_FALSE(gui->show(vq6.plugin)); // nothing was created
        if (saved != nullptr)
            setenv("DISPLAY", restore.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
}
