/*
 * Adds the C records for the log, render, tail, note-name, track-info, POSIX-fd and context-menu
 * extensions beside the core headers, each with its id string. Plug-in records are tables of
 * function pointers that the host calls on the plug-in. Host records are tables the plug-in
 * fetches from the host by id and calls. The enums give the values of the typed integers that
 * cross those pointers. The extern "C" block gives the function-pointer types C language linkage.
 */
#pragma once
// The CLAP interface as the bridge sees it: the 1.1 core headers we build
// against (Debian ships CLAP 1.1.1), plus the records the bridge offers or
// calls that came after them, declared exactly as the published interface
// defines them. The ABI of every record is stable since CLAP 1.0, so hosts of
// any 1.x version agree with it.

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/string-sizes.h>

#ifdef __cplusplus
extern "C" {
#endif

//------------------------------------------------------------------ clap.log
static CLAP_CONSTEXPR const char CLAP_EXT_LOG[] = "clap.log";
enum
{
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
// Severities travel as int32_t rather than as the enum type, so their width on the interface is
// fixed.
typedef int32_t clap_log_severity;
typedef struct clap_host_log
{
    // msg is a null-terminated string, and the host is passed back so it knows which instance
    // logged.
    void(CLAP_ABI* log)(const clap_host_t* host, clap_log_severity severity, const char* msg);
} clap_host_log_t;

//--------------------------------------------------------------- clap.render
static CLAP_CONSTEXPR const char CLAP_EXT_RENDER[] = "clap.render";
enum
{
    CLAP_RENDER_REALTIME = 0,
    CLAP_RENDER_OFFLINE = 1,
};
// The bridge's renderSetMode receives one of these two values through this type.
typedef int32_t clap_plugin_render_mode;
typedef struct clap_plugin_render
{
    bool(CLAP_ABI* has_hard_realtime_requirement)(const clap_plugin_t* plugin);
    bool(CLAP_ABI* set)(const clap_plugin_t* plugin, clap_plugin_render_mode mode);
} clap_plugin_render_t;

//----------------------------------------------------------------- clap.tail
static CLAP_CONSTEXPR const char CLAP_EXT_TAIL[] = "clap.tail";
typedef struct clap_plugin_tail
{
    // The bridge answers this through tailGet.
    uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
} clap_plugin_tail_t;
typedef struct clap_host_tail
{
    void(CLAP_ABI* changed)(const clap_host_t* host);
} clap_host_tail_t;

//------------------------------------------------------------ clap.note-name
static CLAP_CONSTEXPR const char CLAP_EXT_NOTE_NAME[] = "clap.note-name";
typedef struct clap_note_name
{
    // The name is a fixed char array of CLAP_NAME_SIZE, so any text written into it must be cut to
    // fit, terminator included.
    char name[CLAP_NAME_SIZE];
    int16_t port;
    int16_t key;
    int16_t channel;
} clap_note_name_t;
typedef struct clap_plugin_note_name
{
    uint32_t(CLAP_ABI* count)(const clap_plugin_t* plugin);
    bool(CLAP_ABI* get)(const clap_plugin_t* plugin, uint32_t index, clap_note_name_t* note_name);
} clap_plugin_note_name_t;
typedef struct clap_host_note_name
{
    void(CLAP_ABI* changed)(const clap_host_t* host);
} clap_host_note_name_t;

//--------------------------------------------------------------------- color
typedef struct clap_color
{
    // The four bytes keep this order; layout, not names, is what both sides agree on.
    uint8_t alpha;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} clap_color_t;

//----------------------------------------------------------- clap.track-info
static CLAP_CONSTEXPR const char CLAP_EXT_TRACK_INFO[] = "clap.track-info/1";
// The same record can be found under either the stable id or this draft id, so both are kept.
static CLAP_CONSTEXPR const char CLAP_EXT_TRACK_INFO_COMPAT[] = "clap.track-info.draft/1";
enum
{
    // These are bits of the 64-bit flags field. Name, colour and channel count carry meaning only
    // when their HAS bit is set.
    CLAP_TRACK_INFO_HAS_TRACK_NAME = (1 << 0),
    CLAP_TRACK_INFO_HAS_TRACK_COLOR = (1 << 1),
    CLAP_TRACK_INFO_HAS_AUDIO_CHANNEL = (1 << 2),
    CLAP_TRACK_INFO_IS_FOR_RETURN_TRACK = (1 << 3),
    CLAP_TRACK_INFO_IS_FOR_BUS = (1 << 4),
    CLAP_TRACK_INFO_IS_FOR_MASTER = (1 << 5),
};
typedef struct clap_track_info
{
    uint64_t flags;
    char name[CLAP_NAME_SIZE];
    clap_color_t color;
    int32_t audio_channel_count;
    // A pointer into host memory, not a copy.
    const char* audio_port_type;
} clap_track_info_t;
typedef struct clap_plugin_track_info
{
    void(CLAP_ABI* changed)(const clap_plugin_t* plugin);
} clap_plugin_track_info_t;
typedef struct clap_host_track_info
{
    bool(CLAP_ABI* get)(const clap_host_t* host, clap_track_info_t* info);
} clap_host_track_info_t;

//--------------------------------------------------- clap.posix-fd-support
static CLAP_CONSTEXPR const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";
enum
{
    // These are single bits, so they combine; for example READ | ERROR is 1 | 4 = 5.
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;
typedef struct clap_plugin_posix_fd_support
{
    void(CLAP_ABI* on_fd)(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;
typedef struct clap_host_posix_fd_support
{
    // A descriptor registered here with some flags is later reported back through on_fd with the
    // flags that are ready. modify_fd changes the flags and unregister_fd ends the reports.
    bool(CLAP_ABI* register_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool(CLAP_ABI* modify_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool(CLAP_ABI* unregister_fd)(const clap_host_t* host, int fd);
} clap_host_posix_fd_support_t;

//------------------------------------------------------ clap.context-menu
static CLAP_CONSTEXPR const char CLAP_EXT_CONTEXT_MENU[] = "clap.context-menu/1";
static CLAP_CONSTEXPR const char CLAP_EXT_CONTEXT_MENU_COMPAT[] = "clap.context-menu.draft/0";
enum
{
    // The bridge pairs GLOBAL with CLAP_INVALID_ID and PARAM with the parameter's CLAP id.
    CLAP_CONTEXT_MENU_TARGET_KIND_GLOBAL = 0,
    CLAP_CONTEXT_MENU_TARGET_KIND_PARAM = 1,
};
typedef struct clap_context_menu_target
{
    uint32_t kind;
    clap_id id;
} clap_context_menu_target_t;
enum
{
    // The values are implicit, 0 to 5 in this order. MenuBuilder::supports compares kind <= TITLE,
    // so a kind inserted in the middle would shift every later value.
    CLAP_CONTEXT_MENU_ITEM_ENTRY,
    CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY,
    CLAP_CONTEXT_MENU_ITEM_SEPARATOR,
    CLAP_CONTEXT_MENU_ITEM_BEGIN_SUBMENU,
    CLAP_CONTEXT_MENU_ITEM_END_SUBMENU,
    CLAP_CONTEXT_MENU_ITEM_TITLE,
};
typedef uint32_t clap_context_menu_item_kind_t;
typedef struct clap_context_menu_entry
{
    const char* label;
    bool is_enabled;
    clap_id action_id;
} clap_context_menu_entry_t;
typedef struct clap_context_menu_check_entry
{
    const char* label;
    bool is_enabled;
    bool is_checked;
    clap_id action_id;
} clap_context_menu_check_entry_t;
typedef struct clap_context_menu_item_title
{
    const char* title;
    bool is_enabled;
} clap_context_menu_item_title_t;
typedef struct clap_context_menu_submenu
{
    const char* label;
    bool is_enabled;
} clap_context_menu_submenu_t;
typedef struct clap_context_menu_builder
{
    // An opaque pointer handed back unchanged through both callbacks; in the bridge it holds the
    // MenuBuilder.
    void* ctx;
    // item_data points to the record that matches the kind: entry, check entry, submenu or title.
    // SEPARATOR and END_SUBMENU carry no data.
    bool(CLAP_ABI* add_item)(const struct clap_context_menu_builder* builder, clap_context_menu_item_kind_t item_kind,
                             const void* item_data);
    bool(CLAP_ABI* supports)(const struct clap_context_menu_builder* builder, clap_context_menu_item_kind_t item_kind);
} clap_context_menu_builder_t;
typedef struct clap_host_context_menu
{
    // The bridge uses this record only when all four pointers are set.
    bool(CLAP_ABI* populate)(const clap_host_t* host, const clap_context_menu_target_t* target,
                             const clap_context_menu_builder_t* builder);
    bool(CLAP_ABI* perform)(const clap_host_t* host, const clap_context_menu_target_t* target, clap_id action_id);
    bool(CLAP_ABI* can_popup)(const clap_host_t* host);
    // The bridge passes screen 0 together with the editor coordinates it was given.
    bool(CLAP_ABI* popup)(const clap_host_t* host, const clap_context_menu_target_t* target, int32_t screen_index,
                          int32_t x, int32_t y);
} clap_host_context_menu_t;

//------------------------------------------------ ids only kept, not called
static CLAP_CONSTEXPR const char CLAP_EXT_THREAD_POOL[] = "clap.thread-pool";
// Being static, each translation unit that includes this header gets its own copy of these id
// arrays.
static CLAP_CONSTEXPR const char CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";
static CLAP_CONSTEXPR const char CLAP_EXT_RESOURCE_DIRECTORY[] = "clap.resource-directory/1";
static CLAP_CONSTEXPR const char CLAP_EXT_REMOTE_CONTROLS[] = "clap.remote-controls/2";
static CLAP_CONSTEXPR const char CLAP_EXT_REMOTE_CONTROLS_COMPAT[] = "clap.remote-controls.draft/2";
static CLAP_CONSTEXPR const char CLAP_EXT_VOICE_INFO[] = "clap.voice-info";
static CLAP_CONSTEXPR const char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
static CLAP_CONSTEXPR const char CLAP_EXT_UNDO[] = "clap.undo/4";
static CLAP_CONSTEXPR const char CLAP_EXT_SCRATCH_MEMORY[] = "clap.scratch-memory/1";
static CLAP_CONSTEXPR const char CLAP_EXT_MINI_CURVE_DISPLAY[] = "clap.mini-curve-display/3";
static CLAP_CONSTEXPR const char CLAP_EXT_WEBVIEW[] = "clap.webview/3";

#ifdef __cplusplus
}
#endif
