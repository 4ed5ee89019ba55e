/*
 * Defines the base whose embedded clap_plugin_t record is what the host sees: clapPlugin() hands
 * out its address, and each private static thunk receives that address back, which from() maps to
 * the instance before a protected virtual is called. The twelve static extension tables, one per
 * implements* query, are shared by all instances and have the CLAP function-table types whose
 * entries match the thunks' signatures. The lifecycle flags are private, so derived classes can
 * read the call order through the is* getters but cannot change it.
 */
#pragma once
// The plug-in record handed to a CLAP host, and the guard around it.
//
// Every host callback lands in a static thunk that finds the instance,
// checks call order and calling thread, reports host misbehaviour (to the
// host's log, else the standard streams) and then calls a virtual method.
// Misbehaviour is reported and, unless the call cannot be served, the call
// proceeds. Each virtual has a default that declares the matching extension
// absent; ClapBridge overrides what VQ-6 offers.

#include "ClapHostProxy.h"

#include <cstdint>
#include <string>

namespace vq6::clap
{
// The host can reach the protected virtuals only through the private static thunks.
class ClapPluginBase
{
public:
    ClapPluginBase(const clap_plugin_descriptor_t* descriptor, const clap_host_t* host);
    // Virtual so that deleting through a base pointer also runs a derived class's destructor.
    virtual ~ClapPluginBase() = default;
    // Deleting the copy operations also suppresses the implicit move, so an instance is never
    // relocated and the record address held by the host stays valid.
    ClapPluginBase(const ClapPluginBase&) = delete;
    ClapPluginBase& operator=(const ClapPluginBase&) = delete;

    // Valid for the object's whole lifetime; every static thunk takes this pointer as its first
    // argument.
    const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }

    // Only the base's own members can change these flags; derived classes and other callers can
    // only read them.
    bool isInitialised() const noexcept { return initialised; }
    bool isActive() const noexcept { return active; }
    bool isProcessing() const noexcept { return processing; }
    bool isBeingDestroyed() const noexcept { return beingDestroyed; }

protected:
    //--------------------------------------------------------------- lifecycle
    virtual bool init() { return true; }
    // minFrames and maxFrames bound the frame count of each process call until deactivate, as CLAP
    // defines; among the virtuals only this one has its default body outside the class.
    virtual bool activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    virtual void deactivate() {}
    virtual bool startProcessing() { return true; }
    virtual void stopProcessing() {}
    virtual void reset() {}
    // The default reports CLAP_PROCESS_SLEEP, which in CLAP lets the host stop calling process
    // while the inputs stay quiet.
    virtual clap_process_status process(const clap_process_t*) { return CLAP_PROCESS_SLEEP; }
    // In CLAP this answers the host's request_callback and runs on the main thread.
    virtual void onMainThread() {}
    /** Runs first in destroy, while the instance is still whole. */
    virtual void destroying() {}

    //-------------------------------------------------------------- extensions
    virtual bool implementsAudioPorts() const noexcept { return false; }
    // The bool is CLAP's is_input flag, choosing the input ports when true and the output ports
    // when false; info indices run from zero to that count minus one.
    virtual std::uint32_t audioPortsCount(bool) const noexcept { return 0; }
    virtual bool audioPortsInfo(std::uint32_t, bool, clap_audio_port_info_t*) const noexcept { return false; }

    virtual bool implementsNotePorts() const noexcept { return false; }
    virtual std::uint32_t notePortsCount(bool) const noexcept { return 0; }
    virtual bool notePortsInfo(std::uint32_t, bool, clap_note_port_info_t*) const noexcept { return false; }

    virtual bool implementsNoteName() const noexcept { return false; }
    // Unlike the port counts, these two are not const.
    virtual std::uint32_t noteNameCount() noexcept { return 0; }
    virtual bool noteNameGet(std::uint32_t, clap_note_name_t*) noexcept { return false; }

    virtual bool implementsParams() const noexcept { return false; }
    virtual std::uint32_t paramsCount() const noexcept { return 0; }
    virtual bool paramsInfo(std::uint32_t, clap_param_info_t*) const noexcept { return false; }
    // The default rejects every id, consistent with a parameter count of zero.
    virtual bool isValidParamId(clap_id) const noexcept { return false; }
    virtual bool paramsValue(clap_id, double*) noexcept { return false; }
    // The char pointer and count are the host's text buffer and its capacity in bytes.
    virtual bool paramsValueToText(clap_id, double, char*, std::uint32_t) noexcept { return false; }
    virtual bool paramsTextToValue(clap_id, const char*, double*) noexcept { return false; }
    virtual void paramsFlush(const clap_input_events_t*, const clap_output_events_t*) noexcept {}

    virtual bool implementsState() const noexcept { return false; }
    virtual bool stateSave(const clap_ostream_t*) noexcept { return false; }
    virtual bool stateLoad(const clap_istream_t*) noexcept { return false; }

    virtual bool implementsLatency() const noexcept { return false; }
    // Reported in samples, per CLAP's latency extension.
    virtual std::uint32_t latencyGet() const noexcept { return 0; }

    virtual bool implementsTail() const noexcept { return false; }
    virtual std::uint32_t tailGet() const noexcept { return 0; }

    virtual bool implementsRender() const noexcept { return false; }
    virtual bool renderHasHardRealtimeRequirement() noexcept { return false; }
    // The default refuses every mode change.
    virtual bool renderSetMode(clap_plugin_render_mode) noexcept { return false; }

    virtual bool implementsTrackInfo() const noexcept { return false; }
    virtual void trackInfoChanged() noexcept {}

    virtual bool implementsTimerSupport() const noexcept { return false; }
    // The id tells which registered timer fired; HostEventLoop::ownsTimer recognises the one it
    // registered and never matches CLAP_INVALID_ID.
    virtual void onTimer(clap_id) noexcept {}

    virtual bool implementsPosixFdSupport() const noexcept { return false; }
    // The flags say which readiness conditions (read, write, error) the descriptor reports.
    virtual void onFd(int, clap_posix_fd_flags_t) noexcept {}

    // "clap.gui", embedded windows only. The guard answers floating windows,
    // calls out of order and the preferred api itself; these run only
    // between a successful create and destroy (create: to make the editor).
    virtual bool implementsGui() const noexcept { return false; }
    /** The editor for an embedded window of `api`; false when there is none. */
    virtual bool guiCreate(const char* /*api*/) { return false; }
    virtual void guiDestroy() {}
    virtual bool guiSetScale(double) { return false; }
    virtual bool guiGetSize(std::uint32_t*, std::uint32_t*) { return false; }
    virtual bool guiCanResize() { return false; }
    // Width and height come in as the host's proposed size and go back as the closest size the
    // editor can use.
    virtual bool guiAdjustSize(std::uint32_t*, std::uint32_t*) { return false; }
    virtual bool guiSetSize(std::uint32_t, std::uint32_t) { return false; }
    // The clap_window_t names the host's native parent window for the embedded editor.
    virtual bool guiSetParent(const clap_window_t*) { return false; }
    virtual bool guiShow() { return false; }

    //------------------------------------------------------------------ checks
    void ensureMainThread(const char* method) const;
    void ensureAudioThread(const char* method) const;
    /** Params flush runs on the audio thread while active, on the main thread while inactive. */
    void ensureParamFlushThread() const;

    // HostEventLoop keeps a reference to the proxy it is constructed with, so this member must
    // outlive any loop built from it.
    ClapHostProxy hostProxy;
    // Zero before any activation.
    double activationSampleRate = 0.0;
    bool insideActivate = false;

private:
    /** The instance behind a plug-in pointer, or null after reporting a broken host. */
    static ClapPluginBase* from(const clap_plugin_t* plugin);

    // Each thunk's signature matches the clap_plugin_t slot it serves, and each takes the record
    // pointer first.
    static bool clapInit(const clap_plugin_t*);
    static void clapDestroy(const clap_plugin_t*);
    static bool clapActivate(const clap_plugin_t*, double, std::uint32_t, std::uint32_t);
    static void clapDeactivate(const clap_plugin_t*);
    static bool clapStartProcessing(const clap_plugin_t*);
    static void clapStopProcessing(const clap_plugin_t*);
    static void clapReset(const clap_plugin_t*);
    static clap_process_status clapProcess(const clap_plugin_t*, const clap_process_t*);
    static const void* clapExtension(const clap_plugin_t*, const char*);
    static void clapOnMainThread(const clap_plugin_t*);

    static std::uint32_t clapAudioPortsCount(const clap_plugin_t*, bool);
    static bool clapAudioPortsInfo(const clap_plugin_t*, std::uint32_t, bool, clap_audio_port_info_t*);
    static std::uint32_t clapNotePortsCount(const clap_plugin_t*, bool);
    static bool clapNotePortsInfo(const clap_plugin_t*, std::uint32_t, bool, clap_note_port_info_t*);
    static std::uint32_t clapNoteNameCount(const clap_plugin_t*);
    static bool clapNoteNameGet(const clap_plugin_t*, std::uint32_t, clap_note_name_t*);
    static std::uint32_t clapParamsCount(const clap_plugin_t*);
    static bool clapParamsInfo(const clap_plugin_t*, std::uint32_t, clap_param_info_t*);
    static bool clapParamsValue(const clap_plugin_t*, clap_id, double*);
    static bool clapParamsValueToText(const clap_plugin_t*, clap_id, double, char*, std::uint32_t);
    static bool clapParamsTextToValue(const clap_plugin_t*, clap_id, const char*, double*);
    static void clapParamsFlush(const clap_plugin_t*, const clap_input_events_t*, const clap_output_events_t*);
    static bool clapStateSave(const clap_plugin_t*, const clap_ostream_t*);
    static bool clapStateLoad(const clap_plugin_t*, const clap_istream_t*);
    static std::uint32_t clapLatencyGet(const clap_plugin_t*);
    static std::uint32_t clapTailGet(const clap_plugin_t*);
    static bool clapRenderHasHardRealtimeRequirement(const clap_plugin_t*);
    static bool clapRenderSet(const clap_plugin_t*, clap_plugin_render_mode);
    static void clapTrackInfoChanged(const clap_plugin_t*);
    static void clapOnTimer(const clap_plugin_t*, clap_id);
    static void clapOnFd(const clap_plugin_t*, int, clap_posix_fd_flags_t);
    // Of these, is-api-supported, get-preferred-api, get-resize-hints, set-transient,
    // suggest-title and hide have no virtual of their own.
    static bool clapGuiIsApiSupported(const clap_plugin_t*, const char*, bool);
    static bool clapGuiGetPreferredApi(const clap_plugin_t*, const char**, bool*);
    static bool clapGuiCreate(const clap_plugin_t*, const char*, bool);
    static void clapGuiDestroy(const clap_plugin_t*);
    static bool clapGuiSetScale(const clap_plugin_t*, double);
    static bool clapGuiGetSize(const clap_plugin_t*, std::uint32_t*, std::uint32_t*);
    static bool clapGuiCanResize(const clap_plugin_t*);
    static bool clapGuiGetResizeHints(const clap_plugin_t*, clap_gui_resize_hints_t*);
    static bool clapGuiAdjustSize(const clap_plugin_t*, std::uint32_t*, std::uint32_t*);
    static bool clapGuiSetSize(const clap_plugin_t*, std::uint32_t, std::uint32_t);
    static bool clapGuiSetParent(const clap_plugin_t*, const clap_window_t*);
    static bool clapGuiSetTransient(const clap_plugin_t*, const clap_window_t*);
    static void clapGuiSuggestTitle(const clap_plugin_t*, const char*);
    static bool clapGuiShow(const clap_plugin_t*);
    static bool clapGuiHide(const clap_plugin_t*);
    /** The instance for a gui call made after create, or null after reporting one made before. */
    static ClapPluginBase* withGui(const clap_plugin_t*, const char* function);

    // Being static, one table per extension serves every instance; per-instance state is reached
    // only through the record pointer each call receives.
    static const clap_plugin_audio_ports_t audioPortsExtension;
    static const clap_plugin_note_ports_t notePortsExtension;
    static const clap_plugin_note_name_t noteNameExtension;
    static const clap_plugin_params_t paramsExtension;
    static const clap_plugin_state_t stateExtension;
    static const clap_plugin_latency_t latencyExtension;
    static const clap_plugin_tail_t tailExtension;
    static const clap_plugin_render_t renderExtension;
    static const clap_plugin_track_info_t trackInfoExtension;
    static const clap_plugin_timer_support_t timerSupportExtension;
    static const clap_plugin_posix_fd_support_t posixFdSupportExtension;
    static const clap_plugin_gui_t guiExtension;

    void reportBeforeInit(const char* name) const;

    // The record handed to the host; from() maps its address back to this object.
    clap_plugin_t plugin;
    bool initialised = false;
    bool active = false;
    bool processing = false;
    bool beingDestroyed = false;
    // Private with no getter, unlike the four lifecycle flags.
    bool guiCreated = false;
};
} // namespace vq6::clap
