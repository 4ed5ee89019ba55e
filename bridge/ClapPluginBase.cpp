/*
 * Adapts a C++ instance to the C clap_plugin_t table. The constructor fills the table with static
 * entry points and points plugin_data at the instance. Each entry point recovers the instance
 * through from(), checks the calling thread and the lifecycle order, and reports host misbehaviour
 * through hostProxy before forwarding to the instance's own method of the same role. The flags
 * initialised, active, processing and insideActivate carry the lifecycle init, activate,
 * start_processing, process, stop_processing, deactivate, destroy from call to call. Extension
 * tables are static and shared by every instance; clapExtension hands one out when the matching
 * implements method agrees.
 */
#include "ClapPluginBase.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

namespace vq6::clap
{
namespace
{
std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}
} // namespace

// Only records the host; its extensions are fetched in clapInit, not here.
ClapPluginBase::ClapPluginBase(const clap_plugin_descriptor_t* descriptor, const clap_host_t* host)
    : hostProxy(host)
{
    plugin.desc = descriptor;
    // plugin_data is how from() finds this object again in every static entry point.
    plugin.plugin_data = this;
    plugin.init = clapInit;
    plugin.destroy = clapDestroy;
    plugin.activate = clapActivate;
    plugin.deactivate = clapDeactivate;
    plugin.start_processing = clapStartProcessing;
    plugin.stop_processing = clapStopProcessing;
    plugin.reset = clapReset;
    plugin.process = clapProcess;
    plugin.get_extension = clapExtension;
    plugin.on_main_thread = clapOnMainThread;
}

// The default accepts any activation that passed clapActivate's checks.
bool ClapPluginBase::activate(double, std::uint32_t, std::uint32_t)
{
    return true;
}

ClapPluginBase* ClapPluginBase::from(const clap_plugin_t* plugin)
{
    // With no instance there is no host log to reach, so these two failures go straight to
    // standard error.
    if (plugin == nullptr)
    {
        std::cerr << "called with a null clap_plugin pointer!\n";
        return nullptr;
    }
    if (plugin->plugin_data == nullptr)
    {
        std::cerr << "called with a null clap_plugin->plugin_data pointer! The host must never change this pointer!\n";
        return nullptr;
    }
    return static_cast<ClapPluginBase*>(plugin->plugin_data);
}

void ClapPluginBase::reportBeforeInit(const char* name) const
{
    // Only reports; the call it guards still goes ahead.
    if (!initialised)
        std::cerr << "clap_plugin." << name << "() was called before clap_plugin.init()\n";
}

void ClapPluginBase::ensureMainThread(const char* method) const
{
    // Reports and carries on; a call is never refused for being on the wrong thread.
    if (!hostProxy.isMainThread())
        hostProxy.reportMisbehaviour(std::string("Host called the method ") + method
                                     + "() on wrong thread! It must be called on main thread!");
}

void ClapPluginBase::ensureAudioThread(const char* method) const
{
    if (!hostProxy.isAudioThread())
        hostProxy.reportMisbehaviour(std::string("Host called the method ") + method
                                     + "() on wrong thread! It must be called on audio thread!");
}

void ClapPluginBase::ensureParamFlushThread() const
{
    // Flush belongs to the audio thread while the plugin is active and to the main thread
    // otherwise, so the expected thread follows active.
    if (active)
        ensureAudioThread("clap_plugin_params.flush");
    else
        ensureMainThread("clap_plugin_params.flush");
}

//======================================================================= core

bool ClapPluginBase::clapInit(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    // A second init is logged and answered with success, without calling init() again or
    // refetching extensions.
    if (self->initialised)
    {
        std::cerr << "clap_plugin.init() has been called twice\n";
        return true;
    }
    // Extensions are fetched before the thread check because ensureMainThread relies on the host's
    // thread-check interface, which is only known after this call.
    self->hostProxy.fetchExtensions();
    self->ensureMainThread("clap_plugin.init");
    // Set before init() runs, so it stays set even when init() returns false.
    self->initialised = true;
    return self->init();
}

void ClapPluginBase::clapDestroy(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    self->ensureMainThread("clap_plugin.destroy");
    // Set before destroying() so that code reached from there can tell the instance is going away.
    self->beingDestroyed = true;
    self->destroying();
    // A host that destroys an active plugin gets the same deactivation steps clapDeactivate would
    // run, with processing cleared first.
    if (self->active)
    {
        self->hostProxy.reportMisbehaviour("host forgot to deactivate the plugin before destroying it");
        self->processing = false;
        self->deactivate();
        self->active = false;
        self->activationSampleRate = 0.0;
    }
    // One last onMainThread pass runs before the object is freed.
    self->onMainThread();
    // The instance must have been created with new; p and its plugin_data are dangling after this
    // line.
    delete self;
}

bool ClapPluginBase::clapActivate(const clap_plugin_t* p, double sampleRate, std::uint32_t minFrames,
                                  std::uint32_t maxFrames)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    self->reportBeforeInit("activate");
    self->ensureMainThread("clap_plugin.activate");

    // A second activation at the same rate is only reported and falls through to activate again. A
    // different rate, for example 44100 then 48000, first simulates deactivation.
    if (self->active)
    {
        if (self->activationSampleRate == sampleRate)
            self->hostProxy.reportMisbehaviour("Plugin was activated twice");
        else
        {
            self->hostProxy.reportMisbehaviour(
                "The plugin was activated twice and with different sample rates: " + number(self->activationSampleRate)
                + " and " + number(sampleRate) + ". The host must deactivate the plugin first.\nSimulating deactivation.");
            self->processing = false;
            self->deactivate();
            self->active = false;
            self->activationSampleRate = 0.0;
        }
    }

    // Written as a negated comparison so NaN, which compares false, is rejected along with zero
    // and negative rates.
    if (!(sampleRate > 0.0))
    {
        self->hostProxy.reportMisbehaviour("The plugin was activated with an invalid sample rates: " + number(sampleRate));
        return false;
    }
    if (minFrames == 0)
    {
        self->hostProxy.reportMisbehaviour("The plugin was activated with an invalid minimum frame count: "
                                           + std::to_string(minFrames));
        return false;
    }
    // Frame counts above 0x7FFFFFFF, the largest signed 32-bit value, are rejected.
    if (maxFrames > 0x7FFFFFFFu)
    {
        self->hostProxy.reportMisbehaviour("The plugin was activated with an invalid maximum frame count: "
                                           + std::to_string(maxFrames));
        return false;
    }
    // For example, min 512 with max 256 fails here; min equal to max passes.
    if (minFrames > maxFrames)
    {
        self->hostProxy.reportMisbehaviour("The plugin was activated with an invalid minmum and maximum frame count: "
                                           "min > max: "
                                           + std::to_string(minFrames) + " > " + std::to_string(maxFrames));
        return false;
    }

    // insideActivate lets clapLatencyGet accept a latency query made from within activate, before
    // active is set.
    self->insideActivate = true;
    const bool ok = self->activate(sampleRate, minFrames, maxFrames);
    self->insideActivate = false;
    if (!ok)
        return false;
    // active and the rate are recorded only on success, so a failed activate leaves the plugin
    // inactive.
    self->active = true;
    self->activationSampleRate = sampleRate;
    return true;
}

void ClapPluginBase::clapDeactivate(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    self->reportBeforeInit("deactivate");
    self->ensureMainThread("clap_plugin.deactivate");
    if (!self->active)
    {
        self->hostProxy.reportMisbehaviour("The plugin was deactivated twice.");
        return;
    }
    // processing is cleared here as well, so a host that skipped stop_processing still ends with
    // both flags false.
    self->processing = false;
    self->deactivate();
    self->active = false;
    self->activationSampleRate = 0.0;
}

bool ClapPluginBase::clapStartProcessing(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    self->reportBeforeInit("start_processing");
    self->ensureAudioThread("clap_plugin.start_processing");
    if (!self->active)
    {
        self->hostProxy.reportMisbehaviour("Host called clap_plugin.start_processing() on a deactivated plugin");
        return false;
    }
    // A repeated start is reported but answered with success, without calling startProcessing
    // again.
    if (self->processing)
    {
        self->hostProxy.reportMisbehaviour("Host called clap_plugin.start_processing() twice");
        return true;
    }
    // processing mirrors startProcessing's result, so after a refused start process() keeps
    // rejecting calls.
    self->processing = self->startProcessing();
    return self->processing;
}

void ClapPluginBase::clapStopProcessing(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    self->reportBeforeInit("stop_processing");
    self->ensureAudioThread("clap_plugin.stop_processing");
    if (!self->active)
    {
        self->hostProxy.reportMisbehaviour("Host called clap_plugin.stop_processing() on a deactivated plugin");
        return;
    }
    // A stop without a matching start is reported and the hook is skipped.
    if (!self->processing)
    {
        self->hostProxy.reportMisbehaviour("Host called clap_plugin.stop_processing() twice");
        return;
    }
    self->stopProcessing();
    self->processing = false;
}

void ClapPluginBase::clapReset(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    self->reportBeforeInit("reset");
    self->ensureAudioThread("clap_plugin.reset");
    // reset reaches the instance only while it is active.
    if (!self->active)
    {
        self->hostProxy.reportMisbehaviour("Host called clap_plugin.reset() on a deactivated plugin");
        return;
    }
    self->reset();
}

clap_process_status ClapPluginBase::clapProcess(const clap_plugin_t* p, const clap_process_t* process)
{
    auto* self = from(p);
    if (self == nullptr)
        return CLAP_PROCESS_ERROR;
    self->reportBeforeInit("process");
    self->ensureAudioThread("clap_plugin.process");
    // The state checks come first, so a null process pointer on an active, started plugin is the
    // only failure here with no report.
    if (!self->active)
    {
        self->hostProxy.reportMisbehaviour("Host called clap_plugin.process() on a deactivated plugin");
        return CLAP_PROCESS_ERROR;
    }
    if (!self->processing)
    {
        self->hostProxy.reportMisbehaviour("Host called clap_plugin.process() without calling clap_plugin.start_processing()");
        return CLAP_PROCESS_ERROR;
    }
    if (process == nullptr)
        return CLAP_PROCESS_ERROR;
    return self->process(process);
}

const void* ClapPluginBase::clapExtension(const clap_plugin_t* p, const char* id)
{
    auto* self = from(p);
    // A null id returns null before any comparison.
    if (self == nullptr || id == nullptr)
        return nullptr;
    self->reportBeforeInit("extension");

    // Each id is offered only when the instance's implements method agrees; otherwise the lookup
    // moves on and ends in null.
    const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };
    if (is(CLAP_EXT_AUDIO_PORTS) && self->implementsAudioPorts())
        return &audioPortsExtension;
    if (is(CLAP_EXT_NOTE_PORTS) && self->implementsNotePorts())
        return &notePortsExtension;
    if (is(CLAP_EXT_NOTE_NAME) && self->implementsNoteName())
        return &noteNameExtension;
    if (is(CLAP_EXT_PARAMS) && self->implementsParams())
        return &paramsExtension;
    if (is(CLAP_EXT_STATE) && self->implementsState())
        return &stateExtension;
    if (is(CLAP_EXT_LATENCY) && self->implementsLatency())
        return &latencyExtension;
    if (is(CLAP_EXT_TAIL) && self->implementsTail())
        return &tailExtension;
    if (is(CLAP_EXT_RENDER) && self->implementsRender())
        return &renderExtension;
    // The stable and compat track-info ids both map to the same table.
    if ((is(CLAP_EXT_TRACK_INFO) || is(CLAP_EXT_TRACK_INFO_COMPAT)) && self->implementsTrackInfo())
        return &trackInfoExtension;
    if (is(CLAP_EXT_TIMER_SUPPORT) && self->implementsTimerSupport())
        return &timerSupportExtension;
    if (is(CLAP_EXT_POSIX_FD_SUPPORT) && self->implementsPosixFdSupport())
        return &posixFdSupportExtension;
    if (is(CLAP_EXT_GUI) && self->implementsGui())
        return &guiExtension;
    return nullptr;
}

void ClapPluginBase::clapOnMainThread(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    self->reportBeforeInit("on_maint_thread");
    self->ensureMainThread("clap_plugin.on_main_thread");
    self->onMainThread();
}

//================================================================= extensions

std::uint32_t ClapPluginBase::clapAudioPortsCount(const clap_plugin_t* p, bool isInput)
{
    auto* self = from(p);
    if (self == nullptr)
        return 0;
    self->ensureMainThread("clap_plugin_audio_ports.count");
    return self->audioPortsCount(isInput);
}

bool ClapPluginBase::clapAudioPortsInfo(const clap_plugin_t* p, std::uint32_t index, bool isInput,
                                        clap_audio_port_info_t* info)
{
    auto* self = from(p);
    // A null info pointer fails without a report, unlike the params checks below.
    if (self == nullptr || info == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_audio_ports.get");
    return self->audioPortsInfo(index, isInput, info);
}

std::uint32_t ClapPluginBase::clapNotePortsCount(const clap_plugin_t* p, bool isInput)
{
    auto* self = from(p);
    if (self == nullptr)
        return 0;
    self->ensureMainThread("clap_plugin_note_ports.count");
    return self->notePortsCount(isInput);
}

bool ClapPluginBase::clapNotePortsInfo(const clap_plugin_t* p, std::uint32_t index, bool isInput,
                                       clap_note_port_info_t* info)
{
    auto* self = from(p);
    if (self == nullptr || info == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_note_ports.get");
    return self->notePortsInfo(index, isInput, info);
}

std::uint32_t ClapPluginBase::clapNoteNameCount(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return 0;
    self->ensureMainThread("clap_plugin_note_name.count");
    return self->noteNameCount();
}

bool ClapPluginBase::clapNoteNameGet(const clap_plugin_t* p, std::uint32_t index, clap_note_name_t* name)
{
    auto* self = from(p);
    if (self == nullptr || name == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_note_name.get");
    return self->noteNameGet(index, name);
}

std::uint32_t ClapPluginBase::clapParamsCount(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return 0;
    self->ensureMainThread("clap_plugin_params.count");
    return self->paramsCount();
}

bool ClapPluginBase::clapParamsInfo(const clap_plugin_t* p, std::uint32_t index, clap_param_info_t* info)
{
    auto* self = from(p);
    if (self == nullptr || info == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_params.info");
    // For example, with three parameters index 3 is reported as "3 >= 3" and never reaches
    // paramsInfo.
    const auto count = self->paramsCount();
    if (index >= count)
    {
        self->hostProxy.reportMisbehaviour("called clap_plugin_params.info with an index out of bounds: "
                                           + std::to_string(index) + " >= " + std::to_string(count));
        return false;
    }
    return self->paramsInfo(index, info);
}

bool ClapPluginBase::clapParamsValue(const clap_plugin_t* p, clap_id id, double* value)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_params.value");
    // The id is checked before the value pointer, so an unknown id is reported even when value is
    // null; a null value on its own fails silently.
    if (!self->isValidParamId(id))
    {
        self->hostProxy.reportMisbehaviour("clap_plugin_params.value called with invalid param_id: " + std::to_string(id));
        return false;
    }
    if (value == nullptr)
        return false;
    return self->paramsValue(id, value);
}

bool ClapPluginBase::clapParamsValueToText(const clap_plugin_t* p, clap_id id, double value, char* display,
                                           std::uint32_t size)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_params.value_to_text");
    if (!self->isValidParamId(id))
    {
        self->hostProxy.reportMisbehaviour("clap_plugin_params.value_to_text called with invalid param_id: "
                                           + std::to_string(id));
        return false;
    }
    if (display == nullptr)
    {
        self->hostProxy.reportMisbehaviour("clap_plugin_params.value_to_text called with a null display pointer");
        return false;
    }
    // size counts the terminating NUL, so a size of 1 leaves no room for any character and is
    // rejected along with 0.
    if (size <= 1)
    {
        self->hostProxy.reportMisbehaviour(
            "clap_plugin_params.value_to_text called with a empty buffer (less than one character)");
        return false;
    }
    return self->paramsValueToText(id, value, display, size);
}

bool ClapPluginBase::clapParamsTextToValue(const clap_plugin_t* p, clap_id id, const char* display, double* value)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_params.text_to_value");
    if (!self->isValidParamId(id))
    {
        self->hostProxy.reportMisbehaviour("clap_plugin_params.text_to_value called with invalid param_id: "
                                           + std::to_string(id));
        return false;
    }
    if (display == nullptr)
    {
        self->hostProxy.reportMisbehaviour("clap_plugin_params.text_to_value called with a null display pointer");
        return false;
    }
    if (value == nullptr)
    {
        self->hostProxy.reportMisbehaviour("clap_plugin_params.text_to_value called with a null value pointer");
        return false;
    }
    return self->paramsTextToValue(id, display, value);
}

void ClapPluginBase::clapParamsFlush(const clap_plugin_t* p, const clap_input_events_t* in,
                                     const clap_output_events_t* out)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    // No state check: flush is accepted whether or not the plugin is active, and only the expected
    // thread changes.
    self->ensureParamFlushThread();
    self->paramsFlush(in, out);
}

bool ClapPluginBase::clapStateSave(const clap_plugin_t* p, const clap_ostream_t* stream)
{
    auto* self = from(p);
    // A null stream fails without a report.
    if (self == nullptr || stream == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_state.save");
    return self->stateSave(stream);
}

bool ClapPluginBase::clapStateLoad(const clap_plugin_t* p, const clap_istream_t* stream)
{
    auto* self = from(p);
    if (self == nullptr || stream == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_state.load");
    return self->stateLoad(stream);
}

std::uint32_t ClapPluginBase::clapLatencyGet(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return 0;
    self->ensureMainThread("clap_plugin_latency.get");
    // A query outside activation is reported but still answered from latencyGet; inside activate
    // it is allowed.
    if (!self->active && !self->insideActivate)
        self->hostProxy.reportMisbehaviour(
            "It is wrong to query the latency before the plugin is activated, because if the plugin doesn't know the "
            "sample rate, it can't know the number of samples of latency.");
    return self->latencyGet();
}

std::uint32_t ClapPluginBase::clapTailGet(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return 0;
    self->ensureMainThread("clap_plugin_tail.get");
    // Unlike latency, an inactive query is answered with 0 instead of being forwarded.
    if (!self->active)
    {
        self->hostProxy.reportMisbehaviour(
            "It is wrong to query the tail before the plugin is activated, because if the plugin doesn't know the "
            "sample rate, it can't know the tail length in samples.");
        return 0;
    }
    return self->tailGet();
}

bool ClapPluginBase::clapRenderHasHardRealtimeRequirement(const clap_plugin_t* p)
{
    // No thread check here; only a bad plugin pointer or the instance's own answer makes this
    // false.
    auto* self = from(p);
    return self != nullptr && self->renderHasHardRealtimeRequirement();
}

bool ClapPluginBase::clapRenderSet(const clap_plugin_t* p, clap_plugin_render_mode mode)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_render.set");
    // Only the realtime and offline modes reach renderSetMode.
    if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE)
    {
        self->hostProxy.reportMisbehaviour("host called clap_plugin_render.set_mode with an unknown mode : "
                                           + std::to_string(mode));
        return false;
    }
    return self->renderSetMode(mode);
}

void ClapPluginBase::clapTrackInfoChanged(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    self->ensureMainThread("clap_plugin_track_info.changed");
    const auto* info = self->hostProxy.trackInfo;
    // trackInfoChanged is forwarded only when the host offers a track-info interface with get. An
    // interface that lacks get also gets a warning that it is partial, before the misbehaviour
    // report.
    if (info == nullptr || info->get == nullptr)
    {
        if (info != nullptr)
            self->hostProxy.log(CLAP_LOG_WARNING, "clap_host_track_info is partially implemented");
        self->hostProxy.reportMisbehaviour("host called clap_plugin_track_info.changed() but does not provide a "
                                           "complete clap_host_track_info interface");
        return;
    }
    self->trackInfoChanged();
}

void ClapPluginBase::clapOnTimer(const clap_plugin_t* p, clap_id timerId)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    self->ensureMainThread("clap_plugin_timer_support.on_timer");
    // An invalid id is reported and not forwarded.
    if (timerId == CLAP_INVALID_ID)
    {
        self->hostProxy.reportMisbehaviour("Host called clap_plugin_timer_support.on_timer with an invalid timer_id");
        return;
    }
    self->onTimer(timerId);
}

void ClapPluginBase::clapOnFd(const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    self->ensureMainThread("clap_plugin_posix_fd_support.on_fd");
    // fd and flags are forwarded without checks.
    self->onFd(fd, flags);
}

// Static tables shared by every instance, whose entry points tell instances apart through
// plugin_data. Initialisation is positional, so each list must follow its struct's field order.
const clap_plugin_audio_ports_t ClapPluginBase::audioPortsExtension{clapAudioPortsCount, clapAudioPortsInfo};
const clap_plugin_note_ports_t ClapPluginBase::notePortsExtension{clapNotePortsCount, clapNotePortsInfo};
const clap_plugin_note_name_t ClapPluginBase::noteNameExtension{clapNoteNameCount, clapNoteNameGet};
const clap_plugin_params_t ClapPluginBase::paramsExtension{clapParamsCount,       clapParamsInfo,
                                                           clapParamsValue,       clapParamsValueToText,
                                                           clapParamsTextToValue, clapParamsFlush};
const clap_plugin_state_t ClapPluginBase::stateExtension{clapStateSave, clapStateLoad};
const clap_plugin_latency_t ClapPluginBase::latencyExtension{clapLatencyGet};
const clap_plugin_tail_t ClapPluginBase::tailExtension{clapTailGet};
const clap_plugin_render_t ClapPluginBase::renderExtension{clapRenderHasHardRealtimeRequirement, clapRenderSet};
const clap_plugin_track_info_t ClapPluginBase::trackInfoExtension{clapTrackInfoChanged};
const clap_plugin_timer_support_t ClapPluginBase::timerSupportExtension{clapOnTimer};
const clap_plugin_posix_fd_support_t ClapPluginBase::posixFdSupportExtension{clapOnFd};
} // namespace vq6::clap
