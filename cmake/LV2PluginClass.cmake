# Declares the LV2 plug-in a modulator as well as a plug-in, so LV2 hosts
# file it with tremolos rather than among unsorted plug-ins. The framework's
# description program writes only "a lv2:Plugin".
#   cmake -DBUNDLE=path/VQ-6.lv2 -P LV2PluginClass.cmake
foreach(ttl dsp.ttl manifest.ttl)
  set(file ${BUNDLE}/${ttl})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "No ${file}: the LV2 description was not written")
  endif()
  file(READ ${file} text)
  string(REPLACE "\ta lv2:Plugin ;" "\ta lv2:Plugin , lv2:ModulatorPlugin ;" declared "${text}")
  if(NOT declared STREQUAL text)
    file(WRITE ${file} "${declared}")
  elseif(NOT text MATCHES "lv2:ModulatorPlugin")
    message(FATAL_ERROR "${file} declares no lv2:Plugin class to extend")
  endif()
endforeach()
