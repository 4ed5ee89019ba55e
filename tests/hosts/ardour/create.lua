-- Builds a one-track session around VQ-6 for run.py (run by ardour7-lua).
--   create.lua SESSION_DIR NAME FORMAT KIND [CONTROL=VALUE ...]
-- FORMAT is vst3, lv2 or none (the same session without VQ-6, to tell
-- Ardour's own failures from ours). KIND is strict (mono track, strict I/O,
-- Ardour's default for new tracks in its GUI), flex (mono track, flexible
-- I/O, what Lua-made tracks get) or stereo. Each CONTROL is the name Ardour
-- gives a plug-in control: the parameter's label for the VST3, the
-- property-URI for the LV2, whose parameters are patch properties, not ports.
-- The audio region is added afterwards by run.py: Ardour offers no import
-- without its GUI.
local dir, name, format, kind = arg[1], arg[2], arg[3], arg[4]

-- Flushed at once: run.py reads how far a step got from its output.
local function say(...)
  io.stdout:write(string.format(...), "\n")
  io.stdout:flush()
end

ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
assert(create_session(dir, name, 48000), "could not create the session")

-- Region and transport fades would shape the first and last samples of the
-- export; the comparison wants the plug-in's output and nothing else.
Session:cfg():set_use_region_fades(false)
Session:cfg():set_use_transport_fades(false)

local inputs = kind == "stereo" and 2 or 1
local tracks = Session:new_audio_track(inputs, 2, nil, 1, "vq6", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
assert(not track:isnil(), "no track")
track:set_strict_io(kind == "strict")
-- Bypassed panners copy a mono signal to both outputs at unity gain instead
-- of Ardour's -3 dB pan law, so the export can be held against the renderer.
track:panner_shell():set_bypassed(true)
Session:master_out():panner_shell():set_bypassed(true)

if format ~= "none" then
  local id, ty
  if format == "vst3" then
    id, ty = "ABCDEF019182FAEB56656C7456713674", ARDOUR.PluginType.VST3
  else
    id, ty = "urn:veltmoor:vq6", ARDOUR.PluginType.LV2
  end
  local proc = ARDOUR.LuaAPI.new_plugin(Session, id, ty, "")
  assert(not proc:isnil(), "Ardour does not know VQ-6 as " .. format)
  assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "could not insert VQ-6")

  local wanted = {}
  for i = 5, #arg do
    local key, value = arg[i]:match("^(.-)=(.*)$")
    wanted[key] = tonumber(value)
  end
  local auto = proc:to_automatable()
  for param in auto:all_automatable_params():iter() do
    local control = auto:automation_control(param, false)
    local value = wanted[control:name()]
    if value ~= nil then
      control:set_value(value, PBD.GroupControlDisposition.NoGroup)
      wanted[control:name()] = nil
    end
  end
  for key in pairs(wanted) do
    error("VQ-6 has no control named " .. key)
  end
  -- The LV2 hears a property change as a message on its next cycle; let a
  -- few cycles pass so the state saved below already holds the new values.
  assert(ARDOUR.LuaAPI.wait_for_process_callback(4, 5000), "the engine does not run")

  local insert = proc:to_insert()
  say("VQ6 layout in=%d out=%d natural_in=%d natural_out=%d strict=%s",
    insert:input_streams():n_audio(), insert:output_streams():n_audio(),
    insert:natural_input_streams():n_audio(), insert:natural_output_streams():n_audio(),
    tostring(insert:strict_io_configured()))
end

assert(Session:save_state("", false, false, false, false, false) == 0, "could not save")
say("VQ6 created")
close_session()
