/*
 * Loads the plug-in library once, creates one plug-in instance through its factory against an
 * in-repo ClapHost, and forwards the calls tests need. Construction creates, attaches and by
 * default inits the plug-in; a test then activates and starts processing, usually through run,
 * before calling process, and destroy or the destructor tears it down and detaches the host.
 * Audio-thread calls are bracketed by the host's begin/end markers. Free helpers build stereo sine
 * input and pick output events by type.
 */
#pragma once
// One VQ-6 instance created through the built VQ-6.clap by the in-repo host.

#include "ClapHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace testsupport
{
inline vq6::host::ClapLibrary& vq6Library()
{
    // Function-local static: the library is opened on first use and shared by every instance in
    // the test binary.
    static vq6::host::ClapLibrary library(VQ6_CLAP_PATH);
    return library;
}

inline constexpr const char* kPluginId = "com.veltmoorstudio.vq6";

// The CLAP ids hosts store in projects, computed by hand from h = 31·h + c.
inline constexpr clap_id kRateId = 3493088u;
inline constexpr clap_id kWaveId = 3642105u;
inline constexpr clap_id kDepthId = 95472323u;
inline constexpr clap_id kFootswitchId = 1826634018u;
inline constexpr clap_id kBypassId = 2920836328u;
inline constexpr clap_id kBufferedBypassId = 1634109095u;
inline constexpr clap_id kCalibrationSourceId = 927487653u;
inline constexpr clap_id kCalibrationLevelId = 2932650938u;

class ClapInstance
{
public:
    // With initialise false the plug-in is created and attached but init is left to the test. If
    // the library failed to load, plugin stays null and the host is never attached.
    explicit ClapInstance(vq6::host::ClapHost::Offer offer = {}, bool initialise = true) : host(offer)
    {
        auto& library = vq6Library();
        EXPECT_TRUE(library.ok()) << library.error();
        if (!library.ok())
            return;
        plugin = library.factory->create_plugin(library.factory, host.clapHost(), kPluginId);
        EXPECT_NE(plugin, nullptr);
        host.attach(plugin);
        if (plugin != nullptr && initialise)
        {
            EXPECT_TRUE(plugin->init(plugin));
        }
    }
    ~ClapInstance() { destroy(); }
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    // Nulls plugin after destroying it, so a later call, including the destructor's, only detaches
    // the host again.
    void destroy()
    {
        if (plugin != nullptr)
            plugin->destroy(plugin);
        plugin = nullptr;
        host.attach(nullptr);
    }

    // The methods below dereference plugin, so they need a construction that produced one.
    template <typename T>
    const T* ext(const char* id) const
    {
        return static_cast<const T*>(plugin->get_extension(plugin, id));
    }
    const clap_plugin_params_t* params() const { return ext<clap_plugin_params_t>(CLAP_EXT_PARAMS); }

    // Takes maxFrames before minFrames, while the CLAP activate call receives min then max;
    // minFrames defaults to 1.
    bool activate(double rate, std::uint32_t maxFrames, std::uint32_t minFrames = 1)
    {
        return plugin->activate(plugin, rate, minFrames, maxFrames);
    }

    bool startProcessing()
    {
        host.beginAudioThread();
        const bool ok = plugin->start_processing(plugin);
        host.endAudioThread();
        return ok;
    }

    /** Activates and starts processing in one go. */
    void run(double rate, std::uint32_t maxFrames)
    {
        // ASSERT_TRUE returns from run on failure, so processing is never started after a failed
        // activate.
        ASSERT_TRUE(activate(rate, maxFrames));
        ASSERT_TRUE(startProcessing());
    }

    /** One process call on this thread acting as the audio thread. Stereo in and out;
        inPlace makes the output buffers the input buffers. */
    clap_process_status process(std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out,
                                const vq6::host::EventList& inEvents, vq6::host::EventList& outEvents, bool inPlace = false)
    {
        // The frame count comes from the first input channel; no input channels give a zero-frame
        // call.
        const auto frames = static_cast<std::uint32_t>(in.empty() ? 0 : in[0].size());
        // Fixed arrays: the host side of the call must not allocate either.
        std::array<float*, 64> inPtrs{}, outPtrs{};
        const auto inCount = std::min<std::size_t>(in.size(), inPtrs.size());
        // Channel counts are capped at the 64 pointer slots; with inPlace the output count follows
        // the input and out is not read.
        const auto outCount = std::min<std::size_t>(inPlace ? in.size() : out.size(), outPtrs.size());
        for (std::size_t c = 0; c < inCount; ++c)
            inPtrs[c] = in[c].data();
        for (std::size_t c = 0; c < outCount; ++c)
            outPtrs[c] = inPlace ? in[c].data() : out[c].data();

        vq6::host::ProcessCall call(inPtrs.data(), static_cast<std::uint32_t>(inCount), outPtrs.data(),
                                    static_cast<std::uint32_t>(outCount), frames, inEvents, outEvents);
        host.beginAudioThread();
        const auto status = plugin->process(plugin, &call.process);
        host.endAudioThread();
        return status;
    }

    /** Runs the host's main loop (timers, callbacks) for a while. */
    void idleFor(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end)
        {
            host.idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    double value(clap_id id) const
    {
        // Starts at -1 so a failed get_value, also recorded as a test failure, returns -1.
        double v = -1.0;
        EXPECT_TRUE(params()->get_value(plugin, id, &v));
        return v;
    }

    vq6::host::ClapHost host;
    const clap_plugin_t* plugin = nullptr;
};

// Two identical channels of a sine stepping 0.037 radians per frame; offset continues the wave
// across blocks, e.g. a 256-frame block followed by one with offset 256.
inline std::vector<std::vector<float>> sineBlock(std::uint32_t frames, float amplitude = 0.25f, std::uint32_t offset = 0)
{
    std::vector<std::vector<float>> block(2, std::vector<float>(frames));
    for (std::uint32_t i = 0; i < frames; ++i)
        block[0][i] = block[1][i] = amplitude * std::sin(0.037f * static_cast<float>(i + offset));
    return block;
}

/** The output events of one type, in order. */
inline std::vector<const clap_event_header_t*> eventsOfType(const vq6::host::EventList& list, std::uint16_t type)
{
    // The pointers refer into list and stay valid only while it lives.
    std::vector<const clap_event_header_t*> found;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list.at(i)->type == type)
            found.push_back(list.at(i));
    return found;
}
} // namespace testsupport
