# Warnings are errors for our own sources only; framework and library headers
# are included as system headers so their warnings never fail our build.
function(vq6_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# For targets that compile framework sources too (JUCE module .cpp files are
# part of the plug-in's shared-code target), apply the flags to our files only.
function(vq6_warnings_on_sources)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Werror")
endfunction()
