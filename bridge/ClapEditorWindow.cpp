// The framework's X11 window system is declared only with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ClapEditorWindow.h"

namespace vq6::clap
{
EditorWrapperComponent::EditorWrapperComponent(std::function<bool(int, int)> resizeHost)
    : askHostToResize(std::move(resizeHost))
{
    setOpaque(true);
    // The host keeps the keyboard unless a component asks for it (a text field).
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

EditorWrapperComponent::~EditorWrapperComponent()
{
    // Menus drawn over the editor go first, while it still exists.
    juce::PopupMenu::dismissAllActiveMenus();
    editor.reset();
    if (isOnDesktop())
        removeFromDesktop();
}

void EditorWrapperComponent::setEditor(std::unique_ptr<juce::AudioProcessorEditor> newEditor, float newScale)
{
    editor = std::move(newEditor);
    scale = newScale;
    if (editor == nullptr)
        return;
    editor->setScaleFactor(scale);
    editor->setTopLeftPosition(0, 0);
    addAndMakeVisible(*editor);
    const juce::ScopedValueSetter<bool> following(followingEditor, true);
    setSize(editorAreaInWrapper().getWidth(), editorAreaInWrapper().getHeight());
}

void EditorWrapperComponent::setScale(float newScale)
{
    scale = newScale;
    if (editor == nullptr)
        return;
    editor->setScaleFactor(scale);
    childBoundsChanged(editor.get());
}

juce::Rectangle<int> EditorWrapperComponent::editorAreaInWrapper() const
{
    return editor != nullptr ? editor->getBoundsInParent() : juce::Rectangle<int>();
}

void EditorWrapperComponent::resized()
{
    // The host resized us: the editor fills the wrapper (unless we are the
    // ones following the editor's own size).
    if (editor == nullptr || followingEditor || !editor->isResizable())
        return;
    editor->setBounds(0, 0, juce::roundToInt(static_cast<float>(getWidth()) / scale),
                      juce::roundToInt(static_cast<float>(getHeight()) / scale));
}

void EditorWrapperComponent::childBoundsChanged(juce::Component* child)
{
    if (child != editor.get() || followingEditor)
        return;
    const auto area = editorAreaInWrapper();
    if (area.getWidth() == getWidth() && area.getHeight() == getHeight())
        return;
    const juce::ScopedValueSetter<bool> following(followingEditor, true);
    if (askHostToResize)
        askHostToResize(area.getWidth(), area.getHeight());
    setSize(area.getWidth(), area.getHeight());
    repaint();
}

void EditorWrapperComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void EditorWrapperComponent::attachToParent(std::uintptr_t window)
{
    setVisible(true);
    addToDesktop(0, reinterpret_cast<void*>(window));
#if JUCE_LINUX || JUCE_BSD
    if (auto* peer = getPeer())
        peer->setVisible(true);
    // Every request (create, map) reaches the server before we return.
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windowSystem->getDisplay())
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            juce::X11Symbols::getInstance()->xSync(display, False);
        }
#endif
}
} // namespace vq6::clap
