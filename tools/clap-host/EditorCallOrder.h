#pragma once
// The orders in which real hosts open a plug-in's embedded editor. Hosts do
// not agree, and an editor must show in all of them:
//   clapHeader   create, set_scale, get_size, set_parent, show  (the order the interface documents)
//   qtractor     create, set_parent, can_resize, get_resize_hints, get_size, show  (no set_scale)
//   withoutShow  create, get_size, set_parent  (hosts that never call show)

#include "ClapExtensions.h"
#include "HostWindow.h"

#include <cstdint>
#include <string>

namespace vq6::host
{
enum class GuiCallOrder
{
    clapHeader,
    qtractor,
    withoutShow,
};

const char* nameOf(GuiCallOrder order) noexcept;

struct OpenedEditor
{
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    std::string failure; ///< the first call that failed
};

/** Opens the plug-in's editor in `parent` in the given order (`scale` is
    passed to set_scale where the order has it), then fits the parent to the
    editor's size as hosts do. */
OpenedEditor openEditor(const clap_plugin_t* plugin, HostWindow& parent, GuiCallOrder order, double scale = 1.0);

/** gui destroy. */
void closeEditor(const clap_plugin_t* plugin);
} // namespace vq6::host
