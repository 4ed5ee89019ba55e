// vq6-render as a CLAP host: the plug-in file is loaded and driven the way a
// DAW drives it — a main thread serving request_callback and timers, the
// audio calls on their own thread, parameters sent as events, the latency
// read after activation and a requested restart honoured.

#include "Renderer.h"

#include "ClapHost.h"
#include "ClapParameterIds.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace vq6::render
{
namespace
{
constexpr int kExitIo = 1;
constexpr const char* kPluginId = "com.veltmoorstudio.vq6";
constexpr int kPluginChannels = 2;

// Adapts a MemoryBlock to a clap_istream_t. The stream's ctx points at this struct, so the reader
// must stay where it is while the plug-in reads from it.
struct BlobReader
{
    const juce::MemoryBlock& blob;
    std::size_t position = 0;
    clap_istream_t stream{this, [](const clap_istream_t* s, void* out, std::uint64_t size) -> std::int64_t {
                              auto* self = static_cast<BlobReader*>(s->ctx);
                              // Reads no more than what remains. With a 10-byte blob at position
                              // 8, a request for 4 bytes copies 2 and moves to 10. The next read
                              // returns 0, which CLAP treats as end of stream.
                              const auto n = std::min<std::uint64_t>(size, self->blob.getSize() - self->position);
                              if (n > 0)
                                  std::memcpy(out, static_cast<const char*>(self->blob.getData()) + self->position, n);
                              self->position += n;
                              return static_cast<std::int64_t>(n);
                          }};
};

struct BlobWriter
{
    juce::MemoryBlock& blob;
    // Every write is appended whole and reported as fully written, so the plug-in never has to
    // retry.
    clap_ostream_t stream{this, [](const clap_ostream_t* s, const void* data, std::uint64_t size) -> std::int64_t {
                              static_cast<BlobWriter*>(s->ctx)->blob.append(data, size);
                              return static_cast<std::int64_t>(size);
                          }};
};

/** Destroys the instance however the render ends. */
struct InstanceGuard
{
    const clap_plugin_t* plugin = nullptr;
    bool active = false;
    // An active instance must be deactivated before it is destroyed. The `active` flag is kept in
    // step with every activate and deactivate, so any throw after activation still cleans up in
    // the right order.
    ~InstanceGuard()
    {
        if (plugin == nullptr)
            return;
        if (active)
            plugin->deactivate(plugin);
        plugin->destroy(plugin);
    }
};
} // namespace

// Runs the plug-in the way a host would: load the library, create and init the instance, check the
// extensions, load the state, flush the settings, save the state, activate, read the latency, then
// process on a separate thread while this thread idles. Each later step depends on the ones before
// it, so keep this order.
RenderResult renderThroughClap(const RenderRequest& request, const std::string& pluginPath)
{
    // Declared before the guard, so it is destroyed after the plug-in instance.
    host::ClapLibrary library(pluginPath);
    if (!library.ok())
        throw RenderFailure{kExitIo, library.error()};

    host::ClapHost::Offer offer;
    offer.posixFdSupport = true;
    host::ClapHost host(offer);
    InstanceGuard instance;
    instance.plugin = library.factory->create_plugin(library.factory, host.clapHost(), kPluginId);
    const auto* plugin = instance.plugin;
    // If create_plugin returns null, the guard holds null and its destructor does nothing.
    if (plugin == nullptr || !plugin->init(plugin))
        throw RenderFailure{kExitIo, "'" + pluginPath + "' does not provide VQ-6"};
    host.attach(plugin);

    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    const auto* latencyExt = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
    if (params == nullptr || state == nullptr || latencyExt == nullptr)
        throw RenderFailure{kExitIo, "'" + pluginPath + "' lacks the parameter, state or latency extension"};

    // The state loads before the settings are flushed, so --set values override the saved ones.
    if (request.stateIn != nullptr)
    {
        BlobReader reader{*request.stateIn};
        if (!state->load(plugin, &reader.stream))
            throw RenderFailure{kExitIo, "the plug-in refused the saved state"};
    }

    // While inactive, the host delivers parameter changes through flush on the main thread.
    host::EventList changes, answers;
    for (const auto& [id, normalised] : request.settings)
        changes.addParamValue(0, clap::parameterIdHash(id), normalised);
    // Any events the plug-in sends back land in `answers` and are ignored.
    params->flush(plugin, changes.input(), answers.output());

    RenderResult result;
    // Saved after the flush and before activation, so the blob includes the --set values.
    if (request.saveState)
    {
        BlobWriter writer{result.stateOut};
        if (!state->save(plugin, &writer.stream))
            throw RenderFailure{kExitIo, "the plug-in could not save its state"};
    }

    const auto block = static_cast<std::uint32_t>(request.block);
    // The minimum frame count is 1 and the maximum is `block`. Every process call below passes a
    // length in that range.
    if (!plugin->activate(plugin, request.sampleRate, 1, block))
        throw RenderFailure{kExitIo, "the plug-in refused to activate"};
    instance.active = true;
    if (host.restartRequests.exchange(0) > 0)
    {
        // The latency changed with the rate: restart, as the plug-in asked.
        plugin->deactivate(plugin);
        instance.active = false;
        if (!plugin->activate(plugin, request.sampleRate, 1, block))
            throw RenderFailure{kExitIo, "the plug-in refused to activate"};
        instance.active = true;
    }
    // Read only after the final activation, because the plug-in may report a different latency for
    // the new rate.
    result.latency = static_cast<int>(latencyExt->get(plugin));

    const auto& input = *request.input;
    const int n = input.getNumSamples();
    const int latency = result.latency;
    result.output.setSize(request.outChannels, n);

    // `finished` is polled by this thread. `processFailed` is written by the audio thread and read
    // here only after join().
    std::atomic<bool> finished{false};
    bool processFailed = false;
    std::thread audio([&] {
        host.beginAudioThread();
        if (!plugin->start_processing(plugin))
        {
            processFailed = true;
            host.endAudioThread();
            finished = true;
            return;
        }
        std::vector<std::vector<float>> in(kPluginChannels, std::vector<float>(block)),
            out(kPluginChannels, std::vector<float>(block));
        float* inPtrs[kPluginChannels] = {in[0].data(), in[1].data()};
        float* outPtrs[kPluginChannels] = {out[0].data(), out[1].data()};
        host::EventList noEvents, produced;

        // Runs latency extra samples so the delayed tail comes out. With n = 1000 and latency =
        // 100, the loop covers 1100 positions. A process error ends the loop after the current
        // block has been copied.
        for (int pos = 0; pos < n + latency && !processFailed; pos += request.block)
        {
            const int len = std::min(request.block, n + latency - pos);
            for (int c = 0; c < kPluginChannels; ++c)
            {
                // The whole buffer is zeroed, so input beyond n and the short last block are both
                // silence.
                std::fill(in[static_cast<std::size_t>(c)].begin(), in[static_cast<std::size_t>(c)].end(), 0.0f);
                // A mono file feeds both inputs, as a mono track into a stereo insert.
                const int source = std::min(c, input.getNumChannels() - 1);
                if (pos < n)
                    std::memcpy(in[static_cast<std::size_t>(c)].data(), input.getReadPointer(source, pos),
                                sizeof(float) * static_cast<std::size_t>(std::min(len, n - pos)));
            }
            host::ProcessCall call(inPtrs, kPluginChannels, outPtrs, kPluginChannels, static_cast<std::uint32_t>(len),
                                   noEvents, produced, pos);
            if (plugin->process(plugin, &call.process) == CLAP_PROCESS_ERROR)
                processFailed = true;
            // Output events are discarded after each block so they do not pile up.
            produced.clear();

            // Skips the first `latency` output samples. With latency 100 and block 64: pos 0 gives
            // first = 100 and copies nothing; pos 64 gives first = 36, dest = 0, count 28; pos 128
            // gives first = 0 and dest = 28.
            const int first = std::max(0, latency - pos);
            const int dest = pos + first - latency;
            const int count = std::min(len - first, n - dest);
            for (int c = 0; c < request.outChannels && count > 0; ++c)
                result.output.copyFrom(c, dest, out[static_cast<std::size_t>(c)].data() + first, count);
            // Called on the audio thread, not the caller's thread.
            if (request.progress)
                request.progress(static_cast<double>(pos + len) / (n + latency));
        }
        // Processing must stop before the thread ends its audio role.
        plugin->stop_processing(plugin);
        host.endAudioThread();
        finished = true;
    });

    // The main thread serves the plug-in's timers and callbacks meanwhile.
    while (!finished)
    {
        // Serves timers and request_callback on this thread. The 1 ms sleep stops the loop from
        // spinning.
        host.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Joined before processFailed is read, so the audio thread's write is visible here.
    audio.join();
    if (processFailed)
        throw RenderFailure{kExitIo, "the plug-in failed to process"};
    return result;
}
} // namespace vq6::render
