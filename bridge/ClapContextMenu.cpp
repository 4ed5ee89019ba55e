/*
 * Turns the host's context-menu interface into framework popup menus. getContextMenuForParameter
 * picks a target (the global menu, or a parameter by its CLAP id) and returns an
 * EditorContextMenu. Each time that menu is asked for, it hands the host a builder whose callbacks
 * feed a MenuBuilder. MenuBuilder keeps a stack of menus, one per open submenu, so items land in
 * the innermost open menu and a closed submenu is folded into its parent. Every action item
 * carries a lambda that calls the host's perform with the target and the entry's action id when
 * the user picks it.
 */
#include "ClapContextMenu.h"

#include <vector>

namespace vq6::clap
{
namespace
{
// All four pointers are required, not just the one about to be used, because a host may fill the
// struct only partly and calling through a null pointer would crash.
bool isComplete(const clap_host_context_menu_t* menu)
{
    return menu != nullptr && menu->populate != nullptr && menu->perform != nullptr && menu->can_popup != nullptr
           && menu->popup != nullptr;
}

/** Collects what the host adds into framework menus, submenus nested as they open and close. */
struct MenuBuilder
{
    MenuBuilder(const ClapHostProxy& hostProxy, clap_context_menu_target_t menuTarget)
        : host(hostProxy), target(menuTarget)
    {
    }

    const ClapHostProxy& host;
    clap_context_menu_target_t target;
    // Starts with one element, the top-level menu. Each open submenu pushes one more, so the
    // nesting depth is always menus.size() - 1.
    std::vector<juce::PopupMenu> menus{1};
    // Runs parallel to menus beyond the first: BEGIN_SUBMENU pushes onto both and END_SUBMENU pops
    // both, which keeps submenuHeads.size() == menus.size() - 1.
    std::vector<std::pair<juce::String, bool>> submenuHeads; // label, enabled

    juce::PopupMenu& current() { return menus.back(); }

    juce::PopupMenu::Item actionItem(const char* label, bool enabled, clap_id action)
    {
        juce::PopupMenu::Item item(juce::String::fromUTF8(label != nullptr ? label : ""));
        item.setEnabled(enabled);
        // The action runs when the user picks the entry, after this builder is gone. So the lambda
        // copies the proxy's address, the target and the id instead of referring to members. The
        // proxy must outlive the shown menu.
        const auto* proxy = &host;
        const auto where = target;
        item.setAction([proxy, where, action] {
            // Checked again at click time because the action reads contextMenu through the proxy
            // anew.
            if (isComplete(proxy->contextMenu))
                proxy->contextMenu->perform(proxy->host, &where, action);
        });
        return item;
    }

    bool add(clap_context_menu_item_kind_t kind, const void* data)
    {
        switch (kind)
        {
        case CLAP_CONTEXT_MENU_ITEM_ENTRY:
        {
            const auto* entry = static_cast<const clap_context_menu_entry_t*>(data);
            // A null payload is refused with false, so the host learns that the item was not
            // added.
            if (entry == nullptr)
                return false;
            current().addItem(actionItem(entry->label, entry->is_enabled, entry->action_id));
            return true;
        }
        case CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY:
        {
            const auto* entry = static_cast<const clap_context_menu_check_entry_t*>(data);
            if (entry == nullptr)
                return false;
            auto item = actionItem(entry->label, entry->is_enabled, entry->action_id);
            item.setTicked(entry->is_checked);
            current().addItem(std::move(item));
            return true;
        }
        case CLAP_CONTEXT_MENU_ITEM_SEPARATOR:
            current().addSeparator();
            return true;
        case CLAP_CONTEXT_MENU_ITEM_BEGIN_SUBMENU:
        {
            const auto* submenu = static_cast<const clap_context_menu_submenu_t*>(data);
            if (submenu == nullptr)
                return false;
            // The head waits here until END_SUBMENU, because addSubMenu needs the finished menu.
            // Items added in between go into the freshly pushed menu through current(). For
            // example, BEGIN "A", ENTRY x, BEGIN "B", ENTRY y, END leaves menus as [top, A], with
            // A holding x and submenu B.
            submenuHeads.emplace_back(juce::String::fromUTF8(submenu->label != nullptr ? submenu->label : ""),
                                      submenu->is_enabled);
            menus.emplace_back();
            return true;
        }
        case CLAP_CONTEXT_MENU_ITEM_END_SUBMENU:
        {
            // An END with no matching BEGIN would pop the top-level menu and leave current() with
            // nothing to return, so it is refused.
            if (menus.size() < 2)
                return false;
            auto finished = std::move(menus.back());
            menus.pop_back();
            // The head is copied out before pop_back, so the label outlives the element it came
            // from.
            const auto [label, enabled] = submenuHeads.back();
            submenuHeads.pop_back();
            current().addSubMenu(label, std::move(finished), enabled);
            return true;
        }
        case CLAP_CONTEXT_MENU_ITEM_TITLE:
        {
            const auto* title = static_cast<const clap_context_menu_item_title_t*>(data);
            if (title == nullptr)
                return false;
            current().addSectionHeader(juce::String::fromUTF8(title->title != nullptr ? title->title : ""));
            return true;
        }
        default:
            // Returning false here agrees with supports(), which reports these kinds as
            // unsupported.
            return false; // a kind this version does not know: ignored
        }
    }

    /** The whole menu, closing submenus the host left open. */
    juce::PopupMenu finish()
    {
        // If the host opened two submenus and closed one, menus holds two entries, and one
        // synthetic END folds the open one into the top. The null data is never read for
        // END_SUBMENU.
        while (menus.size() > 1)
            add(CLAP_CONTEXT_MENU_ITEM_END_SUBMENU, nullptr);
        return std::move(menus.front());
    }

    static bool addItem(const clap_context_menu_builder_t* builder, clap_context_menu_item_kind_t kind, const void* data)
    {
        // ctx is the address of the MenuBuilder that getEquivalentPopupMenu placed in the builder.
        return static_cast<MenuBuilder*>(builder->ctx)->add(kind, data);
    }
    static bool supports(const clap_context_menu_builder_t*, clap_context_menu_item_kind_t kind)
    {
        // This relies on the item kinds being consecutive from ENTRY up to TITLE. The kind is
        // unsigned, so any value above TITLE counts as unsupported.
        return kind <= CLAP_CONTEXT_MENU_ITEM_TITLE;
    }
};
} // namespace

EditorContextMenu::EditorContextMenu(const ClapHostProxy& hostProxy, clap_context_menu_target_t menuTarget)
    : host(hostProxy), target(menuTarget)
{
}

juce::PopupMenu EditorContextMenu::getEquivalentPopupMenu() const
{
    MenuBuilder collected(host, target);
    // With no complete interface the editor gets an empty menu and the host is never called.
    if (!isComplete(host.contextMenu))
        return {};
    const clap_context_menu_builder_t builder{&collected, MenuBuilder::addItem, MenuBuilder::supports};
    // The host adds its items through builder.add_item during this call, while collected is still
    // alive on this frame.
    host.contextMenu->populate(host.host, &target, &builder);
    return collected.finish();
}

void EditorContextMenu::showNativeMenu(juce::Point<int> position) const
{
    // can_popup is asked first. A host that answers false shows nothing, and the call returns
    // quietly.
    if (isComplete(host.contextMenu) && host.contextMenu->can_popup(host.host))
        host.contextMenu->popup(host.host, &target, 0, position.x, position.y);
}

EditorHostContext::EditorHostContext(const ClapHostProxy& hostProxy,
                                     std::function<clap_id(const juce::AudioProcessorParameter*)> parameterId)
    : host(hostProxy), idFor(std::move(parameterId))
{
}

std::unique_ptr<juce::HostProvidedContextMenu> EditorHostContext::getContextMenuForParameter(
    const juce::AudioProcessorParameter* parameter) const
{
    // A host with no context-menu interface gets no menu silently. One that offers the interface
    // with some pointers missing gets a warning logged as well.
    if (host.contextMenu == nullptr)
        return nullptr;
    if (!isComplete(host.contextMenu))
    {
        host.log(CLAP_LOG_WARNING, "clap_host_context_menu is partially implemented");
        return nullptr;
    }
    // CLAP_INVALID_ID goes with the global kind, since that target names no parameter.
    clap_context_menu_target_t target{CLAP_CONTEXT_MENU_TARGET_KIND_GLOBAL, CLAP_INVALID_ID};
    if (parameter != nullptr)
        target = {CLAP_CONTEXT_MENU_TARGET_KIND_PARAM, idFor(parameter)};
    return std::make_unique<EditorContextMenu>(host, target);
}
} // namespace vq6::clap
