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

# The wrappers are built from a copy of the framework's plug-in client module
# with two local fixes (below). Each replaced text is checked: a framework
# update that moved it stops the configure instead of building unpatched.
set(_vq6_client_module ${VQ6_JUCE_MODULES_DIR}/juce_audio_plugin_client)
set(VQ6_PATCHED_MODULES_DIR ${CMAKE_BINARY_DIR}/juce-patched)
set(_vq6_patched_client ${VQ6_PATCHED_MODULES_DIR}/juce_audio_plugin_client)
file(COPY ${_vq6_client_module} DESTINATION ${VQ6_PATCHED_MODULES_DIR}
     PATTERN juce_LinuxMessageThread.h EXCLUDE
     PATTERN juce_LV2_Client.cpp EXCLUDE)

# Replaces `from` by `to` in the text held by the variable `var`.
function(_vq6_replace var from to)
  set(_original "${${var}}")
  string(REPLACE "${from}" "${to}" _patched "${_original}")
  if(_patched STREQUAL _original)
    message(FATAL_ERROR "The framework's plug-in client no longer has the text a local fix replaces:\n${from}")
  endif()
  set(${var} "${_patched}" PARENT_SCOPE)
endfunction()

# Writes a patched file, touching it only when its text changed (no rebuild on reconfigure).
function(_vq6_write_patched relative text)
  set(_target ${_vq6_patched_client}/${relative})
  file(WRITE ${_target}.new "${text}")
  file(COPY_FILE ${_target}.new ${_target} ONLY_IF_DIFFERENT)
  file(REMOVE ${_target}.new)
endfunction()

# The VST3 and LV2 wrappers start a message thread when the plug-in is loaded,
# and that thread opens the X display at once: a host that never shows an
# editor (a scanner, a headless render) still connects to DISPLAY, or guesses
# ":0.0" without one, and Xlib ends the whole host when that server goes away.
# The display opening is left out; the first editor opens it.
file(READ ${_vq6_client_module}/utility/juce_LinuxMessageThread.h _vq6_thread)
_vq6_replace(_vq6_thread "        XWindowSystem::getInstance();\n" "")
_vq6_write_patched(utility/juce_LinuxMessageThread.h "${_vq6_thread}")

# The LV2 wrapper prepares the processor when the host instantiates it and
# ignores LV2's deactivate and activate, so the processor never learns that
# the host stopped it (no releaseResources, no "RELEASE" in the diagnostics
# log). Deactivate releases; an activate after it prepares again at the rate
# and block size the instance was made with.
file(READ ${_vq6_client_module}/LV2/juce_LV2_Client.cpp _vq6_lv2)
_vq6_replace(_vq6_lv2 "    void activate() {}\n" "    void activate()
    {
        if (std::exchange (released, false))
            prepare (processor->getSampleRate(), processor->getBlockSize());
    }
")
_vq6_replace(_vq6_lv2 "    void deactivate() {}\n" "    void deactivate()
    {
        processor->releaseResources();
        released = true;
    }
")
_vq6_replace(_vq6_lv2 "    std::atomic<bool> shouldSendStateChange { false };\n"
                      "    std::atomic<bool> shouldSendStateChange { false };\n    bool released = false;\n")
_vq6_write_patched(LV2/juce_LV2_Client.cpp "${_vq6_lv2}")

foreach(_vq6_format VST3 LV2)
  get_target_property(_vq6_sources juce_audio_plugin_client_${_vq6_format} INTERFACE_SOURCES)
  list(TRANSFORM _vq6_sources REPLACE "^${_vq6_client_module}/" "${_vq6_patched_client}/")
  set_target_properties(juce_audio_plugin_client_${_vq6_format} PROPERTIES INTERFACE_SOURCES "${_vq6_sources}")
endforeach()

# Format targets find the patched module first for the headers they include
# by module path (the LV2 wrapper includes the message thread that way).
function(vq6_use_patched_plugin_client target)
  target_include_directories(${target} BEFORE PRIVATE ${VQ6_PATCHED_MODULES_DIR})
endfunction()
