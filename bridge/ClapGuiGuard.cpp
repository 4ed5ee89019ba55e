// The "clap.gui" entry points of ClapPluginBase: order and argument checks,
// with the host-misbehaviour reports, before the instance's editor code runs.

#include "ClapPluginBase.h"

#include <cstring>

namespace vq6::clap
{
namespace
{
// What get_size reports while there is no editor.
constexpr std::uint32_t kNoEditorWidth = 1000, kNoEditorHeight = 800;

// True only for a non-null name equal to one of the X11, Win32 or Cocoa window API ids; a null
// name yields false before any strcmp runs.
bool isSupportedApi(const char* api)
{
    return api != nullptr
           && (std::strcmp(api, CLAP_WINDOW_API_X11) == 0 || std::strcmp(api, CLAP_WINDOW_API_WIN32) == 0
               || std::strcmp(api, CLAP_WINDOW_API_COCOA) == 0);
}
} // namespace

// Shared prologue for the entry points that need an existing editor. It checks the calling thread,
// then returns null for a bad plugin pointer. It also returns null when create() has not
// succeeded, adding a misbehaviour report that names the function, so each caller treats null as
// failure.
ClapPluginBase* ClapPluginBase::withGui(const clap_plugin_t* p, const char* function)
{
    auto* self = from(p);
    if (self == nullptr)
        return nullptr;
    self->ensureMainThread((std::string("clap_plugin_gui.") + function).c_str());
    if (!self->guiCreated)
    {
        self->hostProxy.reportMisbehaviour(std::string("clap_plugin_gui.") + function
                                           + "() was called without a prior call to clap_plugin_gui.create()");
        return nullptr;
    }
    return self;
}

bool ClapPluginBase::clapGuiIsApiSupported(const clap_plugin_t* p, const char* api, bool isFloating)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_gui.is_api_supported");
    // Floating windows are never offered; only embedded windows on the three APIs are.
    return !isFloating && isSupportedApi(api);
}

// Names no preferred API and leaves both out-parameters untouched.
bool ClapPluginBase::clapGuiGetPreferredApi(const clap_plugin_t*, const char**, bool*)
{
    return false;
}

bool ClapPluginBase::clapGuiCreate(const clap_plugin_t* p, const char* api, bool isFloating)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_gui.create");
    // Checks run in this order: a repeated create is reported, a floating request fails quietly, a
    // null API is reported, and an unsupported API fails quietly.
    if (self->guiCreated)
    {
        self->hostProxy.reportMisbehaviour("clap_plugin_gui.create() was called while the plugin gui was already created");
        return false;
    }
    if (isFloating)
        return false;
    if (api == nullptr)
    {
        self->hostProxy.reportMisbehaviour("clap_plugin_gui.create() was called with a null api and a non floating window");
        return false;
    }
    if (!isSupportedApi(api))
        return false;
    // guiCreated follows the editor's own result, so a failed create keeps later calls rejected by
    // withGui and leaves create open to another try.
    self->guiCreated = self->guiCreate(api);
    return self->guiCreated;
}

void ClapPluginBase::clapGuiDestroy(const clap_plugin_t* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    self->ensureMainThread("clap_plugin_gui.destroy");
    if (!self->guiCreated)
    {
        self->hostProxy.reportMisbehaviour("clap_plugin_gui.destroy() was called while the plugin gui not created");
        return;
    }
    self->guiDestroy();
    // Cleared only after guiDestroy, so a second destroy() is reported rather than tearing the
    // editor down twice.
    self->guiCreated = false;
}

bool ClapPluginBase::clapGuiSetScale(const clap_plugin_t* p, double scale)
{
    auto* self = withGui(p, "set_scale");
    return self != nullptr && self->guiSetScale(scale);
}

bool ClapPluginBase::clapGuiGetSize(const clap_plugin_t* p, std::uint32_t* width, std::uint32_t* height)
{
    auto* self = withGui(p, "get_size");
    // Falls through to the default when there is no editor, an out-pointer is null or the editor
    // cannot give its size.
    if (self != nullptr && width != nullptr && height != nullptr && self->guiGetSize(width, height))
        return true;
    // For example, before create() the host gets 1000x800 written back together with false; with a
    // null pointer nothing is written.
    if (width != nullptr && height != nullptr)
    {
        *width = kNoEditorWidth;
        *height = kNoEditorHeight;
    }
    return false;
}

bool ClapPluginBase::clapGuiCanResize(const clap_plugin_t* p)
{
    auto* self = withGui(p, "can_resize");
    return self != nullptr && self->guiCanResize();
}

bool ClapPluginBase::clapGuiGetResizeHints(const clap_plugin_t* p, clap_gui_resize_hints_t*)
{
    withGui(p, "get_resize_hints");
    return false;
}

bool ClapPluginBase::clapGuiAdjustSize(const clap_plugin_t* p, std::uint32_t* width, std::uint32_t* height)
{
    auto* self = withGui(p, "adjust_size");
    return self != nullptr && width != nullptr && height != nullptr && self->guiAdjustSize(width, height);
}

bool ClapPluginBase::clapGuiSetSize(const clap_plugin_t* p, std::uint32_t width, std::uint32_t height)
{
    auto* self = withGui(p, "set_size");
    if (self == nullptr)
        return false;
    // A fixed-size editor never has set_size forwarded to it.
    if (!self->guiCanResize())
    {
        self->hostProxy.reportMisbehaviour("clap_plugin_gui.set_size() was called but the gui is not resizable");
        return false;
    }
    // Runs the host's size through adjust_size on copies. If guiAdjustSize would turn 1001x800
    // into 1000x800, the mismatch is reported, yet guiSetSize still receives the size the host
    // asked for.
    std::uint32_t adjustedWidth = width, adjustedHeight = height;
    if (self->guiAdjustSize(&adjustedWidth, &adjustedHeight) && (adjustedWidth != width || adjustedHeight != height))
        self->hostProxy.reportMisbehaviour(
            "clap_plugin_gui.set_size() was called with a size which was not adjusted by clap_plugin_gui.adjust_size(): "
            + std::to_string(width) + "x" + std::to_string(height) + " vs " + std::to_string(adjustedWidth) + "x"
            + std::to_string(adjustedHeight));
    return self->guiSetSize(width, height);
}

bool ClapPluginBase::clapGuiSetParent(const clap_plugin_t* p, const clap_window_t* window)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    self->ensureMainThread("clap_plugin_gui.set_parent");
    // Repeats withGui's checks inline with its own message; a null window then fails without a
    // report.
    if (!self->guiCreated)
    {
        self->hostProxy.reportMisbehaviour("clap_plugin_gui.set_parent() was called while the plugin gui was not created");
        return false;
    }
    if (window == nullptr)
        return false;
    return self->guiSetParent(window);
}

bool ClapPluginBase::clapGuiSetTransient(const clap_plugin_t* p, const clap_window_t*)
{
    // Only the thread and create-order checks run, and the call always answers false.
    withGui(p, "set_transient");
    return false;
}

void ClapPluginBase::clapGuiSuggestTitle(const clap_plugin_t* p, const char*)
{
    // The suggested title is ignored after the same checks.
    withGui(p, "suggest_title");
}

bool ClapPluginBase::clapGuiShow(const clap_plugin_t* p)
{
    auto* self = withGui(p, "show");
    return self != nullptr && self->guiShow();
}

bool ClapPluginBase::clapGuiHide(const clap_plugin_t* p)
{
    // Only the checks run; nothing reaches the editor and the answer is false.
    withGui(p, "hide");
    return false;
}

// Aggregate initialisation is positional, so the functions must stay in the field order of
// clap_plugin_gui_t. clapExtension hands out this one table for every instance.
const clap_plugin_gui_t ClapPluginBase::guiExtension{
    clapGuiIsApiSupported, clapGuiGetPreferredApi, clapGuiCreate,   clapGuiDestroy,
    clapGuiSetScale,       clapGuiGetSize,         clapGuiCanResize, clapGuiGetResizeHints,
    clapGuiAdjustSize,     clapGuiSetSize,         clapGuiSetParent, clapGuiSetTransient,
    clapGuiSuggestTitle,   clapGuiShow,            clapGuiHide,
};
} // namespace vq6::clap
