/*
 * Drives a plug-in's clap.gui extension through one of three host call orders to embed its editor
 * in an X11 parent window, and destroys it again. openEditor stops at the first call that returns
 * false, records that call's name in failure and leaves ok false. On success it resizes the parent
 * to the width and height the editor reported.
 */
#include "EditorCallOrder.h"

namespace vq6::host
{
const char* nameOf(GuiCallOrder order) noexcept
{
    switch (order)
    {
    case GuiCallOrder::clapHeader: return "clapHeader";
    case GuiCallOrder::qtractor: return "qtractor";
    case GuiCallOrder::withoutShow: return "withoutShow";
    }
    // Reached only for a value outside the enum's three cases.
    return "?";
}

OpenedEditor openEditor(const clap_plugin_t* plugin, HostWindow& parent, GuiCallOrder order, double scale)
{
    OpenedEditor result;
    const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    if (gui == nullptr)
    {
        result.failure = "no clap.gui";
        return result;
    }
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent.id();

    // fail returns the partly filled result, so width and height may already hold the size when a
    // later call fails; the created editor is not destroyed here and is left for closeEditor.
    const auto fail = [&](const char* call) {
        result.failure = call;
        return result;
    };
    if (!gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false))
        return fail("is_api_supported");
    if (!gui->create(plugin, CLAP_WINDOW_API_X11, false))
        return fail("create");

    switch (order)
    {
    case GuiCallOrder::clapHeader:
        if (!gui->set_scale(plugin, scale))
            return fail("set_scale");
        if (!gui->get_size(plugin, &result.width, &result.height))
            return fail("get_size");
        if (!gui->set_parent(plugin, &window))
            return fail("set_parent");
        if (!gui->show(plugin))
            return fail("show");
        break;
    case GuiCallOrder::qtractor:
    {
        if (!gui->set_parent(plugin, &window))
            return fail("set_parent");
        // The resize answers are requested, as this order does, but their results are ignored.
        gui->can_resize(plugin);
        clap_gui_resize_hints_t hints{};
        gui->get_resize_hints(plugin, &hints);
        if (!gui->get_size(plugin, &result.width, &result.height))
            return fail("get_size");
        if (!gui->show(plugin))
            return fail("show");
        break;
    }
    // show is never called in this order.
    case GuiCallOrder::withoutShow:
        if (!gui->get_size(plugin, &result.width, &result.height))
            return fail("get_size");
        if (!gui->set_parent(plugin, &window))
            return fail("set_parent");
        break;
    }
    // Hosts fit their window to the editor's size.
    parent.resize(result.width, result.height);
    result.ok = true;
    return result;
}

void closeEditor(const clap_plugin_t* plugin)
{
    // Does nothing when the plug-in offers no clap.gui.
    if (const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI)))
        gui->destroy(plugin);
}
} // namespace vq6::host
