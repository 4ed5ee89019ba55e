#pragma once
// The host as the plug-in sees it: the host record and the host's extension
// interfaces fetched once at init, with the two services every entry point
// needs — reporting misbehaviour and checking the calling thread.

#include "ClapExtensions.h"

#include <string>

namespace vq6::clap
{
class ClapHostProxy
{
public:
    explicit ClapHostProxy(const clap_host_t* host) : host(host) {}

    /** Fetches every host extension the bridge uses or keeps. Main thread, at init. */
    void fetchExtensions();

    /** To the host's log when it has one, else standard error (severity 5) or the log stream. */
    void log(clap_log_severity severity, const std::string& message) const;
    void reportMisbehaviour(const std::string& message) const { log(CLAP_LOG_HOST_MISBEHAVING, message); }

    /** True when the host cannot tell (no thread-check interface). */
    bool isMainThread() const;
    bool isAudioThread() const;
    /** True only when the host has a thread check and it says "main". */
    bool knownToBeMainThread() const;

    void requestRestart() const;
    void requestCallback() const;

    const clap_host_t* host;
    const clap_host_log_t* hostLog = nullptr;
    const clap_host_thread_check_t* threadCheck = nullptr;
    const void* threadPool = nullptr;
    const clap_host_audio_ports_t* audioPorts = nullptr;
    const void* audioPortsConfig = nullptr;
    const clap_host_note_ports_t* notePorts = nullptr;
    const clap_host_timer_support_t* timerSupport = nullptr;
    const clap_host_posix_fd_support_t* posixFdSupport = nullptr;
    const void* resourceDirectory = nullptr;
    const clap_host_latency_t* latency = nullptr;
    const clap_host_gui_t* gui = nullptr;
    const clap_host_params_t* params = nullptr;
    const clap_host_track_info_t* trackInfo = nullptr;
    const clap_host_state_t* state = nullptr;
    const clap_host_note_name_t* noteName = nullptr;
    const void* remoteControls = nullptr;
    const void* voiceInfo = nullptr;
    const clap_host_context_menu_t* contextMenu = nullptr;
    const void* presetLoad = nullptr;
    const void* undo = nullptr;
    const void* scratchMemory = nullptr;
    const void* miniCurveDisplay = nullptr;
    const void* webview = nullptr;

private:
    const void* extension(const char* id) const;
};
} // namespace vq6::clap
