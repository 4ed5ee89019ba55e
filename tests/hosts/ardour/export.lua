-- Opens a session made by create.lua (with run.py's region) and exports its
-- session range through the master bus (run by ardour7-lua).
--   export.lua SESSION_DIR NAME OUT_DIR OUT_NAME PRESET_ID BLOCK [CONTROL ...]
-- Prints the layout Ardour configured and the named plug-in controls as the
-- opened session has them, saves the session, then exports with the float
-- WAV preset run.py installed. The save comes first: Ardour 7.3 sometimes
-- corrupts its heap while exporting and then dies in whatever allocates
-- next, and a result printed before that still counts.
local dir, name, out_dir, out_name, preset, block = arg[1], arg[2], arg[3], arg[4], arg[5], tonumber(arg[6])

-- Every line is flushed at once: run.py reads how far a step got from its
-- output, and a crash would lose whatever stdio still buffered.
local function say(...)
  io.stdout:write(string.format(...), "\n")
  io.stdout:flush()
end

ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
-- The dummy backend's period is the block size every plug-in sees.
assert(AudioEngine:set_buffer_size(block) == 0, "cannot set the buffer size")
assert(load_session(dir, name), "could not open the session")
say("VQ6 block=%d rate=%d", Session:get_block_size(), Session:nominal_sample_rate())

local wanted = {}
for i = 7, #arg do wanted[arg[i]] = true end
for route in Session:get_tracks():iter() do
  local n = 0
  while true do
    local proc = route:nth_plugin(n)
    if proc:isnil() then break end
    local insert = proc:to_insert()
    say("VQ6 plugin %s in=%d out=%d natural_in=%d natural_out=%d strict=%s latency=%d",
      proc:display_name(), insert:input_streams():n_audio(), insert:output_streams():n_audio(),
      insert:natural_input_streams():n_audio(), insert:natural_output_streams():n_audio(),
      tostring(insert:strict_io_configured()), proc:signal_latency())
    local auto = proc:to_automatable()
    for param in auto:all_automatable_params():iter() do
      local control = auto:automation_control(param, false)
      if wanted[control:name()] then
        say("VQ6 control %s=%.9g", control:name(), control:get_value())
      end
    end
    n = n + 1
  end
end

-- A few cycles first, so what is saved is the state of a plug-in that ran.
assert(ARDOUR.LuaAPI.wait_for_process_callback(4, 5000), "the engine does not run")
assert(Session:save_state("", false, false, false, false, false) == 0, "could not save")
say("VQ6 saved")

local range = Session:locations():session_range_location()
assert(range, "the session has no range to export")
local export = Session:simple_export()
export:set_name(out_name)
export:set_folder(out_dir)
export:set_range(range:start():samples(), range:_end():samples())
assert(export:set_preset(preset), "unknown export preset " .. preset)
assert(export:check_outputs(), "nothing to export from")
assert(export:run_export(), "the export failed")
say("VQ6 exported")
close_session()
say("VQ6 closed")
