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
