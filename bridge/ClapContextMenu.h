#pragma once
// The host's context menu for a parameter, offered to the editor.
//
// The editor asks its host context for a parameter's menu on a right-click;
// in a CLAP host that menu is the host's ("clap.context-menu"): the host
// fills a builder with its entries (automation, MIDI learn, ...), and
// choosing one calls the host's perform with the entry's action id. The
// editor draws the equivalent menu itself, over its own window.
//
// Main thread only, like every context-menu call.

#include "ClapHostProxy.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace vq6::clap
{
class EditorContextMenu final : public juce::HostProvidedContextMenu
{
public:
    EditorContextMenu(const ClapHostProxy& host, clap_context_menu_target_t target);

    /** Built anew from the host's populate each time. */
    juce::PopupMenu getEquivalentPopupMenu() const override;
    /** Asks the host to show its own menu at `position` (editor coordinates). */
    void showNativeMenu(juce::Point<int> position) const override;

private:
    const ClapHostProxy& host;
    clap_context_menu_target_t target;
};

class EditorHostContext final : public juce::AudioProcessorEditorHostContext
{
public:
    /** `idFor` maps a parameter to its CLAP id. */
    EditorHostContext(const ClapHostProxy& host, std::function<clap_id(const juce::AudioProcessorParameter*)> idFor);

    /** The host's menu for the parameter (the global menu for null), or null
        when the host offers no complete context-menu interface. */
    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter(
        const juce::AudioProcessorParameter* parameter) const override;

private:
    const ClapHostProxy& host;
    std::function<clap_id(const juce::AudioProcessorParameter*)> idFor;
};
} // namespace vq6::clap
