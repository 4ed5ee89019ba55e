/*
 * Wraps the host's clap_host_t. fetchExtensions looks up each host extension the bridge knows once
 * and keeps it as a pointer, which stays null when the host lacks that extension. Every helper
 * below checks those pointers before calling through them, so a host without an interface falls
 * back to a default. Logging falls back to the standard streams when the host has no log. The
 * thread queries answer optimistically or pessimistically when the host cannot tell.
 */
#include "ClapHostProxy.h"

#include <iostream>

namespace vq6::clap
{
const void* ClapHostProxy::extension(const char* id) const
{
    // Guards both a null host and a host without get_extension, so every extension stays null for
    // such a host.
    if (host == nullptr || host->get_extension == nullptr)
        return nullptr;
    return host->get_extension(host, id);
}

void ClapHostProxy::fetchExtensions()
{
    // Tries the stable id first and falls back to the compat id only when the host returns null
    // for the stable one.
    const auto either = [this](const char* id, const char* compat) {
        const void* found = extension(id);
        return found != nullptr ? found : extension(compat);
    };
    hostLog = static_cast<const clap_host_log_t*>(extension(CLAP_EXT_LOG));
    threadCheck = static_cast<const clap_host_thread_check_t*>(extension(CLAP_EXT_THREAD_CHECK));
    threadPool = extension(CLAP_EXT_THREAD_POOL);
    audioPorts = static_cast<const clap_host_audio_ports_t*>(extension(CLAP_EXT_AUDIO_PORTS));
    audioPortsConfig = extension(CLAP_EXT_AUDIO_PORTS_CONFIG);
    notePorts = static_cast<const clap_host_note_ports_t*>(extension(CLAP_EXT_NOTE_PORTS));
    timerSupport = static_cast<const clap_host_timer_support_t*>(extension(CLAP_EXT_TIMER_SUPPORT));
    posixFdSupport = static_cast<const clap_host_posix_fd_support_t*>(extension(CLAP_EXT_POSIX_FD_SUPPORT));
    resourceDirectory = extension(CLAP_EXT_RESOURCE_DIRECTORY);
    latency = static_cast<const clap_host_latency_t*>(extension(CLAP_EXT_LATENCY));
    gui = static_cast<const clap_host_gui_t*>(extension(CLAP_EXT_GUI));
    params = static_cast<const clap_host_params_t*>(extension(CLAP_EXT_PARAMS));
    trackInfo = static_cast<const clap_host_track_info_t*>(either(CLAP_EXT_TRACK_INFO, CLAP_EXT_TRACK_INFO_COMPAT));
    state = static_cast<const clap_host_state_t*>(extension(CLAP_EXT_STATE));
    noteName = static_cast<const clap_host_note_name_t*>(extension(CLAP_EXT_NOTE_NAME));
    remoteControls = either(CLAP_EXT_REMOTE_CONTROLS, CLAP_EXT_REMOTE_CONTROLS_COMPAT);
    voiceInfo = extension(CLAP_EXT_VOICE_INFO);
    contextMenu = static_cast<const clap_host_context_menu_t*>(either(CLAP_EXT_CONTEXT_MENU, CLAP_EXT_CONTEXT_MENU_COMPAT));
    presetLoad = extension(CLAP_EXT_PRESET_LOAD);
    undo = extension(CLAP_EXT_UNDO);
    scratchMemory = extension(CLAP_EXT_SCRATCH_MEMORY);
    miniCurveDisplay = extension(CLAP_EXT_MINI_CURVE_DISPLAY);
    webview = extension(CLAP_EXT_WEBVIEW);
}

void ClapHostProxy::log(clap_log_severity severity, const std::string& message) const
{
    if (hostLog != nullptr && hostLog->log != nullptr)
    {
        hostLog->log(host, severity, message.c_str());
        return;
    }
    (severity == CLAP_LOG_HOST_MISBEHAVING ? std::cerr : std::clog) << message << "\n";
}

bool ClapHostProxy::isMainThread() const
{
    // Optimistic: with no thread-check interface or no is_main_thread, the call is assumed to be
    // on the right thread, so ensureMainThread reports nothing.
    return threadCheck == nullptr || threadCheck->is_main_thread == nullptr || threadCheck->is_main_thread(host);
}

bool ClapHostProxy::isAudioThread() const
{
    return threadCheck == nullptr || threadCheck->is_audio_thread == nullptr || threadCheck->is_audio_thread(host);
}

bool ClapHostProxy::knownToBeMainThread() const
{
    // Pessimistic counterpart of isMainThread: false whenever the host cannot answer.
    return threadCheck != nullptr && threadCheck->is_main_thread != nullptr && threadCheck->is_main_thread(host);
}

void ClapHostProxy::requestRestart() const
{
    // Does nothing when the host lacks the callback.
    if (host != nullptr && host->request_restart != nullptr)
        host->request_restart(host);
}

void ClapHostProxy::requestCallback() const
{
    if (host != nullptr && host->request_callback != nullptr)
        host->request_callback(host);
}
} // namespace vq6::clap
