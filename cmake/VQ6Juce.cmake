# Framework settings shared by every target that compiles JUCE modules.

# Debian strips the framework's bundled codec and image libraries; its module
# sources include the system headers instead, so the system libraries link here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VQ6_SYSTEM_CODECS REQUIRED IMPORTED_TARGET
  flac vorbisenc vorbisfile vorbis ogg libpng libjpeg zlib)

set(VQ6_JUCE_MODULES_DIR "${JUCE_MODULES_DIR}")
if(NOT VQ6_JUCE_MODULES_DIR)
  set(VQ6_JUCE_MODULES_DIR /usr/share/juce/modules)
endif()

function(vq6_juce_defaults target)
  target_compile_definitions(${target} PUBLIC
    JUCER_ENABLE_GPL_MODE=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    # Tests and the CLAP bridge run the message loop for a while at a time.
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
  # The framework's headers are system headers to us: their warnings are not ours.
  target_include_directories(${target} SYSTEM PRIVATE ${VQ6_JUCE_MODULES_DIR})
  target_link_libraries(${target} PRIVATE PkgConfig::VQ6_SYSTEM_CODECS)
endfunction()

# Behaviours of the framework that break plug-ins inside Linux hosts are
# mended in a copy of the affected module, built instead of Debian's:
#   vq6_patch_juce_module(MODULE FILE SEARCH REPLACE [TARGETS...])
# copies MODULE to the build folder with FILE's SEARCH text replaced (a
# configure error if the text is gone, so a framework update cannot silently
# undo a mend), and points the given module targets' sources at the copy.
# Several mends of one file are applied one after the other.
# The folder's name carries a hash of these mends: a compiler cache that
# remembers which headers a file used would otherwise not notice a mended
# header newly placed ahead of the original, and hand back an unmended object.
file(SHA1 ${CMAKE_CURRENT_LIST_FILE} _vq6_mends_hash)
string(SUBSTRING ${_vq6_mends_hash} 0 10 _vq6_mends_hash)
set(VQ6_PATCHED_MODULES_DIR ${CMAKE_BINARY_DIR}/juce-patched-${_vq6_mends_hash})
function(vq6_patch_juce_module module file search replace)
  set(original ${VQ6_JUCE_MODULES_DIR}/${module})
  set(copy ${VQ6_PATCHED_MODULES_DIR}/${module})
  get_property(mended GLOBAL PROPERTY VQ6_MENDED_FILES_${module})
  if(file IN_LIST mended)
    file(READ ${copy}/${file} text) # already mended once in this configure run
  else()
    set_property(GLOBAL APPEND PROPERTY VQ6_MENDED_FILES_${module} ${file})
    # Files mended for this module are never copied over.
    set(exclusions)
    foreach(name ${mended} ${file})
      get_filename_component(base ${name} NAME)
      list(APPEND exclusions PATTERN ${base} EXCLUDE)
    endforeach()
    file(COPY ${original} DESTINATION ${VQ6_PATCHED_MODULES_DIR} ${exclusions})
    file(READ ${original}/${file} text)
  endif()
  string(REPLACE "${search}" "${replace}" patched "${text}")
  if(patched STREQUAL text)
    message(FATAL_ERROR "${original}/${file} no longer holds the text VQ-6 mends: check the framework update")
  endif()
  file(WRITE ${copy}/${file}.new "${patched}")
  file(COPY_FILE ${copy}/${file}.new ${copy}/${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${copy}/${file}.new)
  foreach(target ${ARGN})
    get_target_property(sources ${target} INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE "^${original}/" "${copy}/")
    set_target_properties(${target} PROPERTIES INTERFACE_SOURCES "${sources}")
  endforeach()
endfunction()

# The VST3 and LV2 wrappers start a message thread when the plug-in is
# loaded, and that thread opened the X display at once: a host that never
# shows an editor (a scanner, a headless render) still connected to DISPLAY,
# or guessed ":0.0" without one, and Xlib ends the whole host when that
# server goes away. Without that call the first editor opens the display.
vq6_patch_juce_module(juce_audio_plugin_client utility/juce_LinuxMessageThread.h
  "        XWindowSystem::getInstance();\n" ""
  juce_audio_plugin_client_VST3 juce_audio_plugin_client_LV2)

# Every click in a window took the X keyboard focus, so one click in an
# editor embedded in a host stopped the host's shortcuts (its space bar, F9)
# from reaching it. An embedded window now takes the focus only when one of
# its components asks for the keyboard; top-level windows are unchanged.
vq6_patch_juce_module(juce_gui_basics native/x11/juce_linux_XWindowSystem.cpp
  "    peer->toFront (true);\n    peer->handleMouseEvent"
  "    peer->toFront (peer->getParentWindow() == 0);\n    peer->handleMouseEvent"
  juce_gui_basics)

# The LV2 wrapper forced the bypass parameter from the host's "enabled" port
# on every block. Hosts hold that port at 1, so the footswitch (which moves
# the bypass with it) could never switch the pedal off: the next block put
# it back. The port now acts like a host's bypass button: applied when the
# host changes it (and at the first block), never in between.
vq6_patch_juce_module(juce_audio_plugin_client LV2/juce_LV2_Client.cpp
  "    float* enabled = nullptr;\n"
  "    float* enabled = nullptr;\npublic:\n    bool enabledChanged() noexcept\n    {\n        const auto now = isEnabled();\n        const auto changed = ! enabledSeen || now != lastEnabled;\n        enabledSeen = true;\n        lastEnabled = now;\n        return changed;\n    }\nprivate:\n    bool enabledSeen = false, lastEnabled = true;\n")
vq6_patch_juce_module(juce_audio_plugin_client LV2/juce_LV2_Client.cpp
  "                    param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);\n"
  "                    if (ports.enabledChanged())\n                        param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);\n")

# The LV2 wrapper prepares the processor when the host instantiates it and
# ignores LV2's deactivate and activate, so the processor never learns that
# the host stopped it (no releaseResources, no "RELEASE" in the diagnostics
# log). Deactivate releases; an activate after it prepares again at the rate
# and block size the instance was made with.
vq6_patch_juce_module(juce_audio_plugin_client LV2/juce_LV2_Client.cpp
  "    void activate() {}\n"
  "    void activate()\n    {\n        if (std::exchange (released, false))\n            prepare (processor->getSampleRate(), processor->getBlockSize());\n    }\n")
vq6_patch_juce_module(juce_audio_plugin_client LV2/juce_LV2_Client.cpp
  "    void deactivate() {}\n"
  "    void deactivate()\n    {\n        processor->releaseResources();\n        released = true;\n    }\n")
vq6_patch_juce_module(juce_audio_plugin_client LV2/juce_LV2_Client.cpp
  "    std::atomic<bool> shouldSendStateChange { false };\n"
  "    std::atomic<bool> shouldSendStateChange { false };\n    bool released = false;\n")

# The VST3 wrapper silenced the plug-in (input cleared, output cleared)
# whenever a host's buffers had another channel count than the layout it had
# negotiated. Ardour negotiates stereo in, mono out for a mono track with
# strict I/O, then hands two buffers each way: exact silence. The host's
# channels are now mapped as far as they go: a missing input channel repeats
# the last one the host gave, an extra output channel repeats the last one
# the plug-in filled, so every host hears the processed signal.
set(_vst3_common format_types/juce_VST3Common.h)
vq6_patch_juce_module(juce_audio_processors ${_vst3_common}
  "        if (mapIterator->isHostActive() && (anyChannelIsNull || (int) mapIterator->size() != it->numChannels))"
  "        if (mapIterator->isHostActive() && anyChannelIsNull)")
vq6_patch_juce_module(juce_audio_processors ${_vst3_common}
  "                auto** busPtr = getAudioBusPointer (detail::Tag<FloatType>{}, data.inputs[busIndex]);

                for (size_t channelIndex = 0; channelIndex < mapping.size(); ++channelIndex)
                {
                    FloatVectorOperations::copy (channels[(size_t) mapping.getJuceChannelForVst3Channel ((int) channelIndex) + originalSize],
                                                 busPtr[channelIndex],
                                                 (size_t) data.numSamples);
                }"
  "                auto** busPtr = getAudioBusPointer (detail::Tag<FloatType>{}, data.inputs[busIndex]);
                const auto hostChannels = (size_t) jmax (0, (int) data.inputs[busIndex].numChannels);

                for (size_t channelIndex = 0; channelIndex < mapping.size(); ++channelIndex)
                {
                    auto* destination = channels[(size_t) mapping.getJuceChannelForVst3Channel ((int) channelIndex) + originalSize];

                    if (hostChannels == 0)
                        FloatVectorOperations::clear (destination, (size_t) data.numSamples);
                    else
                        FloatVectorOperations::copy (destination, busPtr[jmin (channelIndex, hostChannels - 1)], (size_t) data.numSamples);
                }")
vq6_patch_juce_module(juce_audio_processors ${_vst3_common}
  "                if (mapping.isClientActive())
                {
                    for (size_t j = 0; j < mapping.size(); ++j)
                    {
                        auto* hostChannel = getAudioBusPointer (detail::Tag<FloatType>{}, bus)[j];
                        const auto juceChannel = juceBusOffset + (size_t) mapping.getJuceChannelForVst3Channel ((int) j);"
  "                if (mapping.isClientActive() && mapping.size() > 0)
                {
                    for (size_t j = 0; j < (size_t) jmax (0, (int) bus.numChannels); ++j)
                    {
                        auto* hostChannel = getAudioBusPointer (detail::Tag<FloatType>{}, bus)[j];
                        const auto juceChannel = juceBusOffset + (size_t) mapping.getJuceChannelForVst3Channel ((int) jmin (j, mapping.size() - 1));")
vq6_patch_juce_module(juce_audio_processors ${_vst3_common}
  "                else
                {
                    for (size_t j = 0; j < mapping.size(); ++j)
                    {
                        auto* hostChannel = getAudioBusPointer (detail::Tag<FloatType>{}, bus)[j];
                        FloatVectorOperations::clear (hostChannel, (size_t) data.numSamples);"
  "                else
                {
                    for (size_t j = 0; j < (size_t) jmax (0, (int) bus.numChannels); ++j)
                    {
                        auto* hostChannel = getAudioBusPointer (detail::Tag<FloatType>{}, bus)[j];
                        FloatVectorOperations::clear (hostChannel, (size_t) data.numSamples);")

# The LV2 wrapper includes the message thread by module path: format targets
# find the patched module first.
function(vq6_use_patched_plugin_client target)
  target_include_directories(${target} BEFORE PRIVATE ${VQ6_PATCHED_MODULES_DIR})
endfunction()
