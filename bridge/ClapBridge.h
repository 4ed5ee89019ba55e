#pragma once
// One plug-in instance as a CLAP host sees it: owns a VQ6Processor for the
// instance's whole life and maps every host call onto the processor's
// framework interface — preparation, block processing with the host's
// events, parameters by their CLAP ids, the state blob, latency.
//
// Parameter traffic: host events are applied on the thread that delivers
// them (audio thread, or main thread in flush while inactive); changes made
// on the plug-in side (the bypass link, later the editor) travel to the host
// through a lock-free ring drained at the start of each process or flush.

#include "ClapContextMenu.h"
#include "ClapEditorWindow.h"
#include "ClapParameterIds.h"
#include "ClapPluginBase.h"
#include "HostEventLoop.h"
#include "ParameterEventQueue.h"

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vq6::clap
{
class ClapBridge final : public ClapPluginBase,
                         private juce::AudioProcessorListener,
                         private juce::AudioPlayHead
{
public:
    static const clap_plugin_descriptor_t descriptor;

    explicit ClapBridge(const clap_host_t* host);
    ~ClapBridge() override;

    VQ6Processor& getProcessor() noexcept { return *processor; }

private:
    struct ParameterEntry
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        void* modulation = nullptr; // no parameter of this product is modulatable
    };

    //------------------------------------------------------- ClapPluginBase
    bool init() override;
    bool activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames) override;
    void deactivate() override;
    void reset() override;
    clap_process_status process(const clap_process_t* process) override;
    void onMainThread() override;
    void destroying() override;

    bool implementsAudioPorts() const noexcept override { return true; }
    std::uint32_t audioPortsCount(bool isInput) const noexcept override;
    bool audioPortsInfo(std::uint32_t index, bool isInput, clap_audio_port_info_t* info) const noexcept override;

    bool implementsNotePorts() const noexcept override { return true; }
    std::uint32_t notePortsCount(bool isInput) const noexcept override;
    bool notePortsInfo(std::uint32_t index, bool isInput, clap_note_port_info_t* info) const noexcept override;

    bool implementsNoteName() const noexcept override { return true; }

    bool implementsParams() const noexcept override { return true; }
    std::uint32_t paramsCount() const noexcept override;
    bool paramsInfo(std::uint32_t index, clap_param_info_t* info) const noexcept override;
    bool isValidParamId(clap_id id) const noexcept override;
    bool paramsValue(clap_id id, double* value) noexcept override;
    bool paramsValueToText(clap_id id, double value, char* display, std::uint32_t size) noexcept override;
    bool paramsTextToValue(clap_id id, const char* display, double* value) noexcept override;
    void paramsFlush(const clap_input_events_t* in, const clap_output_events_t* out) noexcept override;

    bool implementsState() const noexcept override { return true; }
    bool stateSave(const clap_ostream_t* stream) noexcept override;
    bool stateLoad(const clap_istream_t* stream) noexcept override;

    bool implementsLatency() const noexcept override { return true; }
    std::uint32_t latencyGet() const noexcept override;

    bool implementsTail() const noexcept override { return true; }
    std::uint32_t tailGet() const noexcept override;

    bool implementsRender() const noexcept override { return true; }
    bool renderHasHardRealtimeRequirement() noexcept override { return false; }
    bool renderSetMode(clap_plugin_render_mode mode) noexcept override;

    bool implementsTrackInfo() const noexcept override { return true; }
    void trackInfoChanged() noexcept override;

    bool implementsTimerSupport() const noexcept override { return true; }
    void onTimer(clap_id id) noexcept override;

    bool implementsPosixFdSupport() const noexcept override { return true; }
    void onFd(int fd, clap_posix_fd_flags_t flags) noexcept override;

    bool implementsGui() const noexcept override { return true; }
    bool guiCreate(const char* api) override;
    void guiDestroy() override;
    bool guiSetScale(double scale) override;
    bool guiGetSize(std::uint32_t* width, std::uint32_t* height) override;
    bool guiCanResize() override;
    bool guiAdjustSize(std::uint32_t* width, std::uint32_t* height) override;
    bool guiSetSize(std::uint32_t width, std::uint32_t height) override;
    bool guiSetParent(const clap_window_t* window) override;
    bool guiShow() override;

    //------------------------------------------------------- processor side
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override;
    juce::Optional<PositionInfo> getPosition() const override;

    //-------------------------------------------------------------- helpers
    juce::AudioProcessorParameter* parameterFor(clap_id id) const noexcept;
    clap_id idFor(juce::AudioProcessorParameter* parameter) const;
    void queueEvent(ParameterEvent::Type type, juce::AudioProcessorParameter* parameter, float value);
    void pushQueueToOutput(const clap_output_events_t* out) noexcept;
    void translateEvent(const clap_event_header_t* event) noexcept;
    void handleParameterChangeEvent(const clap_event_param_value_t* event) noexcept;
    void runOnMainThread(std::function<void()> callback);
    bool hostParamsComplete() const noexcept;

    // The framework's runtime (message manager) lives as long as any instance.
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<VQ6Processor> processor;
    HostEventLoop eventLoop;

    std::unordered_map<clap_id, ParameterEntry> paramsById;
    std::unordered_map<juce::AudioProcessorParameter*, clap_id> idsByParam;
    juce::Array<juce::AudioProcessorParameter*> parameterList;

    ParameterEventQueue uiToHostQueue;
    // The parameter whose host event is being applied, and the thread
    // applying it: only that parameter's echo on that thread is dropped.
    // Changes the processor makes to other parameters in response, and
    // changes made meanwhile on other threads, still reach the host.
    std::atomic<juce::AudioProcessorParameter*> fromHostChange{nullptr};
    std::atomic<std::thread::id> fromHostThread{};
    std::atomic<bool> latencyChangePending{false};

    juce::MidiBuffer midiBuffer;
    const clap_event_transport_t* currentTransport = nullptr;

    std::recursive_mutex stateLock;
    juce::MemoryBlock stateBuffer;

    std::mutex mainThreadQueueLock;
    std::deque<std::function<void()>> mainThreadQueue;

    // The editor in the host's window (between gui create and destroy).
    EditorHostContext editorHostContext;
    std::unique_ptr<EditorWrapperComponent> editorWrapper;
    float guiScale = 1.0f;
    bool guiShown = false;
};
} // namespace vq6::clap
