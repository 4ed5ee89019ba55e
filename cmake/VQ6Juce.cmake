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

# The framework's VST3 and LV2 wrappers start a message thread when the
# plug-in is loaded, and that thread opens the X display at once: a host that
# never shows an editor (a scanner, a headless render) still connects to
# DISPLAY, or guesses ":0.0" without one, and Xlib ends the whole host when
# that server goes away. The wrappers are built from a copy of the module in
# which only the display opening is left out; the first editor opens it.
set(_vq6_client_module ${VQ6_JUCE_MODULES_DIR}/juce_audio_plugin_client)
set(VQ6_PATCHED_MODULES_DIR ${CMAKE_BINARY_DIR}/juce-patched)
set(_vq6_patched_client ${VQ6_PATCHED_MODULES_DIR}/juce_audio_plugin_client)
file(COPY ${_vq6_client_module} DESTINATION ${VQ6_PATCHED_MODULES_DIR}
     PATTERN juce_LinuxMessageThread.h EXCLUDE)
set(_vq6_thread_header ${_vq6_patched_client}/utility/juce_LinuxMessageThread.h)
file(READ ${_vq6_client_module}/utility/juce_LinuxMessageThread.h _vq6_original)
string(REPLACE "        XWindowSystem::getInstance();\n" "" _vq6_patched "${_vq6_original}")
if(_vq6_patched STREQUAL _vq6_original)
  message(FATAL_ERROR "The framework's plug-in message thread no longer opens the display where expected: "
                      "check ${_vq6_client_module}/utility/juce_LinuxMessageThread.h")
endif()
file(WRITE ${_vq6_thread_header}.new "${_vq6_patched}")
file(COPY_FILE ${_vq6_thread_header}.new ${_vq6_thread_header} ONLY_IF_DIFFERENT)
file(REMOVE ${_vq6_thread_header}.new)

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
