/*
 * Adapts a JUCE AudioProcessor to the CLAP plug-in interface and owns that processor for its whole
 * life. Host events arrive through process or paramsFlush, where translateEvent sets parameter
 * values. The processor's listener callbacks go the other way: they queue ParameterEvents in
 * uiToHostQueue, and pushQueueToOutput drains them into the host's output events. Host calls that
 * must run on the host's main thread go through runOnMainThread and are drained by onMainThread.
 * currentTransport is set only while process runs, and getPosition reads it when the processor
 * asks for the play head. The state and GUI calls serialise on stateLock and on the message
 * manager lock.
 */
#include "ClapBridge.h"

#include "TextParameters.h"

#include <cmath>
#include <cstring>

namespace vq6::clap
{
namespace
{
// "tremolo" files VQ-6 where hosts look for it; "chorus" stays for hosts that matched it before.
const char* kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_TREMOLO, CLAP_PLUGIN_FEATURE_CHORUS,
                           nullptr};

// The capacity midiBuffer gets in activate, before any block is processed.
constexpr std::size_t kMidiReserveBytes = 2048;
// Size of the stack buffer stateLoad reads the host stream into; a larger state simply takes more
// reads.
constexpr std::size_t kStateChunkBytes = 4096;
// Upper bound on the channel pointers process can gather from all ports together; any channels
// past it are left out of the buffer.
constexpr int kMaxChannels = 128;
// A fixed-point beat or second in a CLAP transport is value / 2³¹.
constexpr double kFixedPointFactor = 2147483648.0;

// Writes text as UTF-8 into a fixed-size host field, bounded by size. A size of zero leaves dest
// untouched.
void copyString(char* dest, std::size_t size, const juce::String& text)
{
    if (size == 0)
        return;
    text.copyToUTF8(dest, size);
}
} // namespace

// The descriptor the factory hands out. factoryCreate compares requested ids against its id, and
// its feature list ends in nullptr.
const clap_plugin_descriptor_t ClapBridge::descriptor{
    {1, 2, 7},
    "com.veltmoorstudio.vq6",
    "VQ-6",
    "Veltmoor Studio LLC",
    "",
    "",
    "",
    "1.0.2",
    "VQ-6",
    kFeatures,
};

// The host-context lambda lets the editor ask for a parameter's CLAP id, which idFor supplies.
ClapBridge::ClapBridge(const clap_host_t* host)
    : ClapPluginBase(&descriptor, host), processor(std::make_unique<VQ6Processor>()), eventLoop(hostProxy),
      editorHostContext(hostProxy, [this](const juce::AudioProcessorParameter* parameter) {
          return idFor(const_cast<juce::AudioProcessorParameter*>(parameter));
      })
{
    processor->addListener(this);
    processor->setPlayHead(this);

    // A parameter with a JUCE parameter ID gets the hash of that ID; any other parameter gets its
    // index. Every parameter goes into parameterList, but only the first one to claim an id enters
    // the two maps. If two parameters hash to the same id, paramsCount reports one fewer than
    // parameterList holds.
    for (auto* parameter : processor->getParameters())
    {
        parameterList.add(parameter);
        clap_id id = 0;
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            id = parameterIdHash(withId->getParameterID().toStdString());
        else
            id = static_cast<clap_id>(parameter->getParameterIndex());
        if (paramsById.count(id) == 0)
        {
            paramsById.emplace(id, ParameterEntry{parameter, nullptr});
            idsByParam.emplace(parameter, id);
        }
    }
}

// The listener and play head are removed before the processor is destroyed, so no callback can
// arrive mid-teardown.
ClapBridge::~ClapBridge()
{
    eventLoop.detach();
    processor->removeListener(this);
    processor->setPlayHead(nullptr);
    processor.reset();
}

//================================================================ lifecycle

bool ClapBridge::init()
{
    // The processor starts in whatever layout its buses were built with; the
    // host is told the default layouts, so make sure that is what it gets.
    auto defaults = processor->getBusesLayout();
    // dir 0 covers the input buses and dir 1 the output buses.
    for (int dir = 0; dir < 2; ++dir)
    {
        const bool isInput = dir == 0;
        auto& buses = isInput ? defaults.inputBuses : defaults.outputBuses;
        for (int i = 0; i < processor->getBusCount(isInput); ++i)
            buses.getReference(i) = processor->getBus(isInput, i)->getDefaultLayout();
    }
    // The layout changes only when it differs from the current one and the processor accepts it.
    if (defaults != processor->getBusesLayout() && processor->checkBusesLayoutSupported(defaults))
        processor->setBusesLayout(defaults);

    eventLoop.attach();
    return true;
}

bool ClapBridge::activate(double sampleRate, std::uint32_t, std::uint32_t maxFrames)
{
    // audioProcessorChanged sets the flag and asks for a restart. The host is told on the next
    // activate, which the restart brings about. If the host lacks changed, the flag stays set and
    // the warning repeats on every activation.
    if (latencyChangePending.load() && hostProxy.latency != nullptr)
    {
        if (hostProxy.latency->changed != nullptr)
        {
            hostProxy.latency->changed(hostProxy.host);
            latencyChangePending = false;
        }
        else
            hostProxy.log(CLAP_LOG_WARNING, "clap_host_latency is partially implemented");
    }

    // maxFrames is the block size the processor is prepared for. The minimum frame count is not
    // used.
    const int block = static_cast<int>(maxFrames);
    processor->setRateAndBufferSizeDetails(sampleRate, block);
    processor->prepareToPlay(sampleRate, block);

    // Reserving here means clearing midiBuffer in process does not have to grow it.
    midiBuffer.ensureSize(kMidiReserveBytes);
    midiBuffer.clear();
    return true;
}

void ClapBridge::deactivate()
{
    processor->releaseResources();
}

void ClapBridge::reset()
{
    processor->reset();
}

// The editor is torn down through guiDestroy, so it also dismisses menus and resets guiShown.
void ClapBridge::destroying()
{
    // A host that destroys the instance with its editor open: close it first,
    // while the processor it shows still exists.
    if (editorWrapper != nullptr)
        guiDestroy();
}

void ClapBridge::onMainThread()
{
    // Only the main thread may drain the queue; a call from any other thread is logged and does
    // nothing.
    if (!hostProxy.isMainThread())
    {
        hostProxy.log(CLAP_LOG_PLUGIN_MISBEHAVING,
                      "plugin called runCallbacksOnMainThread(), but not on the main thread!");
        return;
    }
    for (;;)
    {
        // Each callback runs after the lock is released, so it can queue further work. The loop
        // then picks that work up before returning.
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> lock(mainThreadQueueLock);
            if (mainThreadQueue.empty())
                break;
            callback = std::move(mainThreadQueue.front());
            mainThreadQueue.pop_front();
        }
        callback();
    }
}

void ClapBridge::runOnMainThread(std::function<void()> callback)
{
    // On the main thread the callback runs at once, ahead of anything still queued.
    if (hostProxy.knownToBeMainThread())
    {
        callback();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mainThreadQueueLock);
        mainThreadQueue.push_back(std::move(callback));
    }
    hostProxy.requestCallback();
}

//================================================================= process

clap_process_status ClapBridge::process(const clap_process_t* p)
{
    // The pointer is valid only for this call, and it is cleared before returning. getPosition
    // therefore reports nothing outside process.
    currentTransport = p->transport;
    // Parameter changes queued since the last block go out first.
    pushQueueToOutput(p->out_events);

    const std::uint32_t frames = p->frames_count;
    const clap_input_events_t* in = p->in_events;
    const std::uint32_t eventCount = (in != nullptr && in->size != nullptr) ? in->size(in) : 0;
    std::uint32_t next = 0;
    for (; next < eventCount; ++next)
    {
        const auto* event = in->get(in, next);
        if (event == nullptr)
            continue;
        // Events are assumed ordered by time. The first one at or past the block end stops the
        // loop, and it and any later events are applied after processBlock. With frames = 512, an
        // event at time 600 only takes effect for the next block; in-block events are not
        // sample-accurate.
        if (event->time >= frames)
            break;
        translateEvent(event);
    }

    // Outputs first, then inputs: an input channel with an output of the same
    // number is copied there (unless the host already processes in place);
    // inputs beyond the outputs become extra channels.
    float* channels[kMaxChannels];
    // Gathers every non-null output channel across all output ports, in port order.
    int outCount = 0;
    for (std::uint32_t port = 0; p->audio_outputs != nullptr && port < p->audio_outputs_count; ++port)
        for (std::uint32_t c = 0; c < p->audio_outputs[port].channel_count && outCount < kMaxChannels; ++c)
            if (p->audio_outputs[port].data32 != nullptr && p->audio_outputs[port].data32[c] != nullptr)
                channels[outCount++] = p->audio_outputs[port].data32[c];

    // inIndex counts input channels across all ports, including null ones, so input channel k
    // pairs with output channel k.
    int total = outCount;
    int inIndex = 0;
    for (std::uint32_t port = 0; p->audio_inputs != nullptr && port < p->audio_inputs_count; ++port)
    {
        for (std::uint32_t c = 0; c < p->audio_inputs[port].channel_count; ++c, ++inIndex)
        {
            float* input = p->audio_inputs[port].data32 != nullptr ? p->audio_inputs[port].data32[c] : nullptr;
            if (input == nullptr)
                continue;
            // When the host processes in place, both pointers are the same and no copy is made.
            if (inIndex < outCount)
            {
                if (channels[inIndex] != input)
                    std::memcpy(channels[inIndex], input, sizeof(float) * frames);
            }
            else if (total < kMaxChannels)
                channels[total++] = input;
        }
    }

    // A block with no usable channel skips the processor entirely.
    if (total > 0)
    {
        juce::AudioBuffer<float> buffer(channels, total, static_cast<int>(frames));
        // While suspended the output is silenced rather than left holding the copied input.
        if (processor->isSuspended())
            buffer.clear();
        else
            processor->processBlock(buffer, midiBuffer);
    }
    // Cleared each block so nothing carries over into the next one.
    midiBuffer.clear();

    // Events from the end of the block onward are applied now, so the next block sees them.
    for (; next < eventCount; ++next)
        if (const auto* event = in->get(in, next))
            translateEvent(event);

    currentTransport = nullptr;
    return CLAP_PROCESS_CONTINUE;
}

// Only core-space events are handled, and only parameter values act; every other type is dropped.
void ClapBridge::translateEvent(const clap_event_header_t* event) noexcept
{
    if (event->space_id != CLAP_CORE_EVENT_SPACE_ID)
        return;
    switch (event->type)
    {
    case CLAP_EVENT_PARAM_VALUE:
        // Too small an event for a parameter value is ignored rather than read past its end.
        if (event->size >= sizeof(clap_event_param_value_t))
            handleParameterChangeEvent(reinterpret_cast<const clap_event_param_value_t*>(event));
        break;
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_MIDI:
    case CLAP_EVENT_MIDI_SYSEX:
        // The processor takes no MIDI; filling a buffer nobody reads could
        // only allocate on the audio thread.
        break;
    default:
        break;
    }
}

// The cookie handed out in paramsInfo skips the map lookup. Without one, or when its parameter is
// null, the id is looked up instead.
void ClapBridge::handleParameterChangeEvent(const clap_event_param_value_t* event) noexcept
{
    juce::AudioProcessorParameter* parameter = nullptr;
    if (event->cookie != nullptr)
        parameter = static_cast<const ParameterEntry*>(event->cookie)->parameter;
    if (parameter == nullptr)
        parameter = parameterFor(event->param_id);
    if (parameter == nullptr)
        return;

    const auto value = static_cast<float>(event->value);
    // Non-finite values and values equal to the current one are dropped. Anything else is clamped
    // to 0..1, so 1.3 sets 1.0.
    if (!std::isfinite(value) || value == parameter->getValue())
        return;
    parameter->setValue(juce::jlimit(0.0f, 1.0f, value));

    // Marks this parameter as host-set on this thread. audioProcessorParameterChanged then does
    // not echo the change back to the host. Restoring the previous values afterwards keeps nested
    // calls correct.
    auto* const previous = fromHostChange.exchange(parameter);
    const auto previousThread = fromHostThread.exchange(std::this_thread::get_id());
    parameter->sendValueChangedMessageToListeners(parameter->getValue());
    fromHostThread = previousThread;
    fromHostChange = previous;
}

//==================================================================== ports

std::uint32_t ClapBridge::audioPortsCount(bool isInput) const noexcept
{
    return static_cast<std::uint32_t>(processor->getBusCount(isInput));
}

bool ClapBridge::audioPortsInfo(std::uint32_t index, bool isInput, clap_audio_port_info_t* info) const noexcept
{
    // An index past the last bus reports false.
    const auto* bus = processor->getBus(isInput, static_cast<int>(index));
    if (bus == nullptr)
        return false;
    std::memset(info, 0, sizeof(*info));
    // Inputs get 0x8000 + index and outputs get index + 1, so input 0 is 0x8000 and output 0 is 1.
    // in_place_pair applies the opposite formula to name the bus of the same index on the other
    // side.
    info->id = isInput ? 0x8000u + index : index + 1u;
    copyString(info->name, sizeof(info->name), bus->getName());
    // Only the first port is flagged as main.
    info->flags = index == 0 ? static_cast<std::uint32_t>(CLAP_AUDIO_PORT_IS_MAIN) : 0u;
    const auto layout = bus->getDefaultLayout();
    info->channel_count = static_cast<std::uint32_t>(layout.size());
    // For other channel counts port_type stays null from the memset.
    if (layout.size() == 1)
        info->port_type = CLAP_PORT_MONO;
    else if (layout.size() == 2)
        info->port_type = CLAP_PORT_STEREO;
    // A port is paired only when the other direction has a bus at the same index.
    const bool pairExists = processor->getBus(!isInput, static_cast<int>(index)) != nullptr;
    info->in_place_pair = pairExists ? (isInput ? index + 1u : 0x8000u + index) : CLAP_INVALID_ID;
    return true;
}

std::uint32_t ClapBridge::notePortsCount(bool isInput) const noexcept
{
    // At most one note port each way, present only if the processor takes or makes MIDI.
    return (isInput ? processor->acceptsMidi() : processor->producesMidi()) ? 1u : 0u;
}

bool ClapBridge::notePortsInfo(std::uint32_t index, bool isInput, clap_note_port_info_t* info) const noexcept
{
    if (index >= notePortsCount(isInput))
        return false;
    std::memset(info, 0, sizeof(*info));
    // Fixed ids, as there is at most one port per direction.
    info->id = isInput ? 32u : 4u;
    info->supported_dialects = CLAP_NOTE_DIALECT_MIDI;
    info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
    std::snprintf(info->name, sizeof(info->name), "%s", isInput ? "Note Input" : "Note Output");
    return true;
}

//=============================================================== parameters

juce::AudioProcessorParameter* ClapBridge::parameterFor(clap_id id) const noexcept
{
    const auto it = paramsById.find(id);
    return it != paramsById.end() ? it->second.parameter : nullptr;
}

// The map wins. For a parameter that lost an id collision in the constructor, the hash is
// recomputed and so names the other parameter. Parameters without a JUCE ID fall back to their
// index.
clap_id ClapBridge::idFor(juce::AudioProcessorParameter* parameter) const
{
    if (const auto it = idsByParam.find(parameter); it != idsByParam.end())
        return it->second;
    if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
        return parameterIdHash(withId->getParameterID().toStdString());
    return static_cast<clap_id>(parameter->getParameterIndex());
}

std::uint32_t ClapBridge::paramsCount() const noexcept
{
    // Counts only the parameters that won an id, not parameterList.
    return static_cast<std::uint32_t>(paramsById.size());
}

bool ClapBridge::paramsInfo(std::uint32_t index, clap_param_info_t* info) const noexcept
{
    // Indexes parameterList, the same order the constructor read the processor's parameters in.
    if (static_cast<int>(index) >= parameterList.size())
        return false;
    auto* parameter = parameterList[static_cast<int>(index)];
    std::memset(info, 0, sizeof(*info));
    info->id = idFor(parameter);
    if (parameter->isAutomatable())
        info->flags |= CLAP_PARAM_IS_AUTOMATABLE;
    if (parameter->isBoolean())
        info->flags |= CLAP_PARAM_IS_STEPPED;
    if (const auto it = paramsById.find(info->id); it != paramsById.end())
        info->cookie = const_cast<ParameterEntry*>(&it->second);
    copyString(info->name, sizeof(info->name), parameter->getName(CLAP_NAME_SIZE));
    juce::String module;
    // The module is the names of the parameter's groups joined with "/", and it is empty for an
    // ungrouped parameter.
    if (const auto* group = processor->getParameterTree().getGroupsForParameter(parameter).getFirst(); group != nullptr)
    {
        juce::StringArray names;
        for (auto* g : processor->getParameterTree().getGroupsForParameter(parameter))
            names.add(g->getName());
        module = names.joinIntoString("/");
    }
    copyString(info->module, sizeof(info->module), module);
    // Every parameter is exposed in JUCE's normalised 0..1 range, which is the range setValue and
    // getValue use.
    info->min_value = 0.0;
    info->max_value = 1.0;
    info->default_value = parameter->getDefaultValue();
    return true;
}

bool ClapBridge::isValidParamId(clap_id id) const noexcept
{
    return paramsById.count(id) != 0;
}

bool ClapBridge::paramsValue(clap_id id, double* value) noexcept
{
    *value = parameterFor(id)->getValue();
    return true;
}

bool ClapBridge::paramsValueToText(clap_id id, double value, char* display, std::uint32_t size) noexcept
{
    // CLAP hosts show no separate label: the unit travels in the text.
    const auto* parameter = parameterFor(id);
    const auto normalised = static_cast<float>(value);
    // With ParameterText the unit is appended; otherwise the parameter's own text is used.
    const auto* text = ParameterText::of(parameter);
    copyString(display, size, text != nullptr ? text->textWithUnit(normalised, 0) : parameter->getText(normalised, 0));
    return true;
}

bool ClapBridge::paramsTextToValue(clap_id id, const char* display, double* value) noexcept
{
    const auto* parameter = parameterFor(id);
    const auto typed = juce::String::fromUTF8(display);
    if (const auto* text = ParameterText::of(parameter))
    {
        // A text that names no value is refused, so a typo never moves the parameter.
        const auto parsed = text->normalisedForText(typed);
        if (!parsed)
            return false;
        *value = *parsed;
        return true;
    }
    *value = parameter->getValueForText(typed);
    return true;
}

// Lets the host exchange parameter events while no block is being processed.
void ClapBridge::paramsFlush(const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    pushQueueToOutput(out);
    const std::uint32_t count = (in != nullptr && in->size != nullptr) ? in->size(in) : 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (const auto* event = in->get(in, i))
            translateEvent(event);
    // What the processor changed in response (the bypass link running on the
    // main thread while inactive) goes out in the same flush.
    pushQueueToOutput(out);
}

// All three callbacks must be present before the host params extension is used.
bool ClapBridge::hostParamsComplete() const noexcept
{
    const auto* p = hostProxy.params;
    return p != nullptr && p->rescan != nullptr && p->clear != nullptr && p->request_flush != nullptr;
}

// After queuing, the host is asked to flush, so the event leaves through paramsFlush or the next
// process.
void ClapBridge::queueEvent(ParameterEvent::Type type, juce::AudioProcessorParameter* parameter, float value)
{
    ParameterEvent event;
    event.type = type;
    event.paramId = idFor(parameter);
    event.value = value;
    // The event is queued even when the host has no params extension, and it then waits for the
    // next block.
    uiToHostQueue.push(event);
    if (hostProxy.params == nullptr)
        return;
    if (hostParamsComplete())
        hostProxy.params->request_flush(hostProxy.host);
    else
        hostProxy.log(CLAP_LOG_WARNING, "clap_host_params is partially implemented");
}

// Each event is stamped at time 0. If out or try_push is null the queue is still drained, so those
// events are lost, and try_push's result is not checked.
void ClapBridge::pushQueueToOutput(const clap_output_events_t* out) noexcept
{
    uiToHostQueue.drain([&](const ParameterEvent& e) {
        if (out == nullptr || out->try_push == nullptr)
            return;
        if (e.type == ParameterEvent::paramValue)
        {
            clap_event_param_value_t event{};
            event.header.size = sizeof(event);
            event.header.time = 0;
            event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            event.header.type = CLAP_EVENT_PARAM_VALUE;
            event.header.flags = 0;
            event.param_id = e.paramId;
            event.cookie = nullptr;
            event.note_id = 0;
            event.port_index = 0;
            event.channel = 0;
            event.key = 0;
            event.value = e.value;
            out->try_push(out, &event.header);
        }
        else if (e.type == ParameterEvent::gestureBegin || e.type == ParameterEvent::gestureEnd)
        {
            clap_event_param_gesture_t event{};
            event.header.size = sizeof(event);
            event.header.time = 0;
            event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            event.header.type = e.type == ParameterEvent::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                       : CLAP_EVENT_PARAM_GESTURE_END;
            event.header.flags = 0;
            event.param_id = e.paramId;
            out->try_push(out, &event.header);
        }
    });
}

// JUCE notifies by index into the processor's parameters, which matches parameterList's order.
void ClapBridge::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue)
{
    auto* parameter = parameterList[index];
    // A change the host itself just made on this thread is not sent back.
    if (parameter == nullptr
        || (parameter == fromHostChange.load() && fromHostThread.load() == std::this_thread::get_id()))
        return;
    queueEvent(ParameterEvent::paramValue, parameter, newValue);
}

void ClapBridge::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    if (auto* parameter = parameterList[index])
        queueEvent(ParameterEvent::gestureBegin, parameter, parameter->getValue());
}

void ClapBridge::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    if (auto* parameter = parameterList[index])
        queueEvent(ParameterEvent::gestureEnd, parameter, parameter->getValue());
}

// Each kind of change is forwarded to the main thread separately, and several can arrive in one
// call.
void ClapBridge::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.latencyChanged)
        runOnMainThread([this] {
            // The callback may run after destruction has begun, so every lambda checks
            // isBeingDestroyed first.
            if (isBeingDestroyed() || hostProxy.latency == nullptr)
                return;
            if (hostProxy.latency->changed == nullptr)
            {
                hostProxy.log(CLAP_LOG_WARNING, "clap_host_latency is partially implemented");
                return;
            }
            // The host learns the new latency in activate after the restart.
            latencyChangePending = true;
            hostProxy.requestRestart();
        });
    if (details.programChanged)
        runOnMainThread([this] {
            if (isBeingDestroyed() || hostProxy.params == nullptr)
                return;
            if (hostParamsComplete())
                hostProxy.params->rescan(hostProxy.host, CLAP_PARAM_RESCAN_VALUES);
            else
                hostProxy.log(CLAP_LOG_WARNING, "clap_host_params is partially implemented");
        });
    if (details.nonParameterStateChanged)
        runOnMainThread([this] {
            if (isBeingDestroyed() || hostProxy.state == nullptr)
                return;
            if (hostProxy.state->mark_dirty != nullptr)
                hostProxy.state->mark_dirty(hostProxy.host);
            else
                hostProxy.log(CLAP_LOG_WARNING, "clap_host_state is partially implemented");
        });
    if (details.parameterInfoChanged)
        runOnMainThread([this] {
            if (isBeingDestroyed() || hostProxy.params == nullptr)
                return;
            if (hostParamsComplete())
                hostProxy.params->rescan(hostProxy.host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT
                                                             | CLAP_PARAM_RESCAN_INFO);
            else
                hostProxy.log(CLAP_LOG_WARNING, "clap_host_params is partially implemented");
        });
}

//==================================================================== state

bool ClapBridge::stateSave(const clap_ostream_t* stream) noexcept
{
    // All host state calls serialise on this lock, and the shared stateBuffer relies on that.
    std::lock_guard<std::recursive_mutex> lock(stateLock);
    if (processor == nullptr || stream->write == nullptr)
        return false;
    stateBuffer.reset();
    processor->getStateInformation(stateBuffer);

    const auto* data = static_cast<const char*>(stateBuffer.getData());
    std::uint64_t written = 0;
    // Host streams may take part of the data per call, so writing continues until all of it is
    // written.
    while (written < stateBuffer.getSize())
    {
        const auto n = stream->write(stream, data + written, stateBuffer.getSize() - written);
        if (n < 0)
            return false;
        if (n == 0)
            return false; // a stream that accepts nothing would loop forever
        written += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool ClapBridge::stateLoad(const clap_istream_t* stream) noexcept
{
    std::lock_guard<std::recursive_mutex> lock(stateLock);
    if (processor == nullptr || stream->read == nullptr)
        return false;
    stateBuffer.reset();
    // An allocation failure while growing the buffer becomes a refused load instead of an
    // exception escaping to the host.
    try
    {
        char chunk[kStateChunkBytes];
        for (;;)
        {
            const auto n = stream->read(stream, chunk, sizeof(chunk));
            if (n < 0)
            {
                stateBuffer.reset();
                return false;
            }
            if (n == 0)
                break;
            stateBuffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    catch (const std::bad_alloc&)
    {
        stateBuffer.reset();
        return false;
    }
    // An empty stream is refused, and so is one too large for the int size setStateInformation
    // takes.
    if (stateBuffer.getSize() == 0 || stateBuffer.getSize() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    processor->setStateInformation(stateBuffer.getData(), static_cast<int>(stateBuffer.getSize()));
    stateBuffer.reset();
    return true;
}

//=============================================================== small ones

std::uint32_t ClapBridge::latencyGet() const noexcept
{
    // A negative latency is reported as 0.
    return static_cast<std::uint32_t>(std::max(0, processor->getLatencySamples()));
}

std::uint32_t ClapBridge::tailGet() const noexcept
{
    if (!isActive())
        return 0;
    // The tail is rounded to whole samples at the activation rate; 0.25 s at 48000 Hz gives 12000.
    return static_cast<std::uint32_t>(
        std::lround(activationSampleRate * processor->getTailLengthSeconds() + 1.5e-8));
}

bool ClapBridge::renderSetMode(clap_plugin_render_mode mode) noexcept
{
    // Offline and other non-realtime render modes switch the processor to non-realtime.
    processor->setNonRealtime(mode != CLAP_RENDER_REALTIME);
    return true;
}

void ClapBridge::trackInfoChanged() noexcept
{
    clap_track_info_t info{};
    // A host that reports no track info leaves the processor's properties as they were.
    if (!hostProxy.trackInfo->get(hostProxy.host, &info))
        return;
    juce::AudioProcessor::TrackProperties properties;
    if ((info.flags & CLAP_TRACK_INFO_HAS_TRACK_NAME) != 0)
        properties.name = juce::String::fromUTF8(info.name, static_cast<int>(strnlen(info.name, sizeof(info.name))));
    if ((info.flags & CLAP_TRACK_INFO_HAS_TRACK_COLOR) != 0)
        properties.colour = juce::Colour(info.color.red, info.color.green, info.color.blue, info.color.alpha);
    processor->updateTrackProperties(properties);
}

void ClapBridge::onTimer(clap_id id) noexcept
{
    // Timer ids the event loop did not register are ignored.
    if (eventLoop.ownsTimer(id))
        eventLoop.onTimer(id);
}

void ClapBridge::onFd(int fd, clap_posix_fd_flags_t) noexcept
{
    eventLoop.onFd(fd);
}

// The processor calls this as its play head. Only the fields whose flags the host set are filled
// in.
juce::Optional<juce::AudioPlayHead::PositionInfo> ClapBridge::getPosition() const
{
    const auto* t = currentTransport;
    if (t == nullptr)
        return {};
    PositionInfo info;
    if ((t->flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
        info.setBpm(t->tempo);
    if ((t->flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0)
        info.setTimeSignature(TimeSignature{t->tsig_num, t->tsig_denom});
    if ((t->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
    {
        info.setBarCount(t->bar_number);
        // CLAP beats are fixed point, so 3 × 2³¹ becomes 3.0 quarter notes.
        info.setPpqPosition(static_cast<double>(t->song_pos_beats) / kFixedPointFactor);
        info.setPpqPositionOfLastBarStart(static_cast<double>(t->bar_start) / kFixedPointFactor);
        info.setLoopPoints(LoopPoints{static_cast<double>(t->loop_start_beats) / kFixedPointFactor,
                                      static_cast<double>(t->loop_end_beats) / kFixedPointFactor});
    }
    if ((t->flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
    {
        const double seconds = static_cast<double>(t->song_pos_seconds) / kFixedPointFactor;
        info.setTimeInSeconds(seconds);
        // Samples come from seconds at the activation rate; 1.5 s at 48000 Hz gives 72000.
        info.setTimeInSamples(static_cast<std::int64_t>(std::llround(seconds * activationSampleRate)));
    }
    info.setIsPlaying((t->flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
    info.setIsRecording((t->flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
    info.setIsLooping((t->flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);
    return info;
}
} // namespace vq6::clap

namespace vq6::clap
{
namespace
{
// A host scale above this is a percentage (150 means 1.5).
constexpr double kScaleIsPercentAbove = 50.0;
} // namespace

// The wrapper and editor are each created at most once, so a repeated call keeps the existing
// editor.
bool ClapBridge::guiCreate(const char*)
{
    const juce::MessageManagerLock lock;
    if (editorWrapper == nullptr)
        editorWrapper = std::make_unique<EditorWrapperComponent>([this](int width, int height) {
            return hostProxy.gui != nullptr && hostProxy.gui->request_resize != nullptr
                   && hostProxy.gui->request_resize(hostProxy.host, static_cast<std::uint32_t>(width),
                                                    static_cast<std::uint32_t>(height));
        });
    if (editorWrapper->getEditor() == nullptr)
    {
        // Null where no display can be opened: the host gets no editor.
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
        if (editor == nullptr)
        {
            // Without an editor the wrapper is dropped too, so the size and show calls report
            // failure.
            editorWrapper.reset();
            return false;
        }
        editor->setHostContext(&editorHostContext);
        editor->setVisible(true);
        editorWrapper->setEditor(std::move(editor), guiScale);
    }
    return true;
}

void ClapBridge::guiDestroy()
{
    const juce::MessageManagerLock lock;
    // Open popup menus are dismissed before the editor they belong to goes away.
    juce::PopupMenu::dismissAllActiveMenus();
    editorWrapper.reset();
    guiShown = false;
}

bool ClapBridge::guiSetScale(double scale)
{
    // Values above the threshold are percentages, so 150 becomes 1.5 while 2.0 stays 2.0.
    guiScale = static_cast<float>(scale > kScaleIsPercentAbove ? scale * 0.01 : scale);
    const juce::MessageManagerLock lock;
    if (editorWrapper != nullptr)
        editorWrapper->setScale(guiScale);
    return true;
}

bool ClapBridge::guiGetSize(std::uint32_t* width, std::uint32_t* height)
{
    const juce::MessageManagerLock lock;
    if (editorWrapper == nullptr || editorWrapper->getEditor() == nullptr)
        return false;
    *width = static_cast<std::uint32_t>(editorWrapper->getWidth());
    *height = static_cast<std::uint32_t>(editorWrapper->getHeight());
    return true;
}

bool ClapBridge::guiCanResize()
{
    const juce::MessageManagerLock lock;
    // With no editor yet, resizing is reported as allowed.
    return editorWrapper == nullptr || editorWrapper->getEditor() == nullptr || editorWrapper->getEditor()->isResizable();
}

bool ClapBridge::guiAdjustSize(std::uint32_t* width, std::uint32_t* height)
{
    const juce::MessageManagerLock lock;
    auto* editor = editorWrapper != nullptr ? editorWrapper->getEditor() : nullptr;
    if (editor == nullptr || !editor->isResizable())
        return false;
    auto* constrainer = editor->getConstrainer();
    // With no constrainer, the host's size is accepted unchanged.
    if (constrainer == nullptr)
        return true;
    // The constrainer's limits are in editor units and are scaled to the wrapper's size. At scale
    // 1.5, heights 200..800 become 300..1200.
    const float scale = editorWrapper->getScale();
    const auto toWrapper = [scale](int v) { return static_cast<double>(v) * scale; };
    const double h = juce::jlimit(toWrapper(constrainer->getMinimumHeight()), toWrapper(constrainer->getMaximumHeight()),
                                  static_cast<double>(*height));
    const double aspect = constrainer->getFixedAspectRatio();
    // Height is clamped first. A fixed aspect ratio then derives the width from it, so aspect 2
    // with a height of 1200 gives a width of 2400.
    const double w = aspect > 0.0 ? aspect * h
                                  : juce::jlimit(toWrapper(constrainer->getMinimumWidth()),
                                                 toWrapper(constrainer->getMaximumWidth()), static_cast<double>(*width));
    *width = static_cast<std::uint32_t>(std::round(w));
    *height = static_cast<std::uint32_t>(std::round(h));
    return true;
}

bool ClapBridge::guiSetSize(std::uint32_t width, std::uint32_t height)
{
    const juce::MessageManagerLock lock;
    auto* editor = editorWrapper != nullptr ? editorWrapper->getEditor() : nullptr;
    if (editor == nullptr || !editor->isResizable())
        return false;
    editorWrapper->setSize(static_cast<int>(width), static_cast<int>(height));
    return true;
}

bool ClapBridge::guiSetParent(const clap_window_t* window)
{
    // Set before the null check, so guiShow also requires the wrapper and editor to exist.
    guiShown = true;
    const juce::MessageManagerLock lock;
    if (editorWrapper == nullptr)
        return false;
    // The X connection the editor opens is registered with the host as the
    // framework announces it (HostEventLoop follows every descriptor change).
    editorWrapper->attachToParent(static_cast<std::uintptr_t>(window->x11));
    return true;
}

bool ClapBridge::guiShow()
{
    // True only after a parent was set and an editor exists.
    return guiShown && editorWrapper != nullptr && editorWrapper->getEditor() != nullptr;
}
} // namespace vq6::clap
