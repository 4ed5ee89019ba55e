#pragma once
// EditorWrapperComponent: what a CLAP host's window holds — the processor's
// editor inside an opaque component that becomes a child of the host's
// native window.
//
// The wrapper owns the editor. It takes the editor's size (scaled by the
// host's scale), and when the editor changes its own size it asks the host
// to resize first, then follows. attachToParent() embeds it in the host's
// X11 window and returns only once the window is mapped and the X server has
// seen every request: some hosts never call show, some look for the child
// window at once.
//
// Message thread only.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace vq6::clap
{
class EditorWrapperComponent final : public juce::Component
{
public:
    /** `askHostToResize(width, height)` answers whether the host accepted. */
    explicit EditorWrapperComponent(std::function<bool(int, int)> askHostToResize);
    ~EditorWrapperComponent() override;

    /** Takes ownership of the editor and sizes itself around it. */
    void setEditor(std::unique_ptr<juce::AudioProcessorEditor> editor, float scale);
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    /** Applies the host's scale to the editor and takes the new size. */
    void setScale(float scale);
    float getScale() const noexcept { return scale; }

    /** Makes this the child of the host's X11 window `window`, visible and
        flushed to the server. */
    void attachToParent(std::uintptr_t window);

    void resized() override;
    void childBoundsChanged(juce::Component* child) override;
    void paint(juce::Graphics&) override;

private:
    juce::Rectangle<int> editorAreaInWrapper() const;

    std::function<bool(int, int)> askHostToResize;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool followingEditor = false;
    float scale = 1.0f;
};
} // namespace vq6::clap
