-- ardour7-lua insert.lua COMMON SESSION_DIR NAME FORMAT PLUGIN PROGRAM SUSTAIN FOLDER FRAMES MONO_PLUGIN EXPECTATIONS
-- Puts the pedal (FORMAT LV2 or VST3, PLUGIN its URI or name) first on the track, loads the
-- factory program PROGRAM as a preset, then turns Sustain to SUSTAIN (a knob turned after a
-- program keeps the program's other knobs), checking what Ardour shows after each step
-- (@insert, @program, @sustain) and what its generic editor, open from the insert on, shows
-- (@editor-program, @editor-sustain). The mono track gets the pedal too (MONO_PLUGIN, the
-- same program and Sustain, @sustain checked), unless MONO_PLUGIN is empty. Saves the session and exports it to
-- FOLDER/first.wav, and the mono track alone to FOLDER/first-mono.wav.
local pedal = dofile (arg[1])
local dir, name, format, id, program, sustain, folder, frames = arg[2], arg[3], arg[4], arg[5], arg[6], tonumber (arg[7]), arg[8], tonumber (arg[9])
local mono_id = arg[10]
local expected = pedal.expectations (arg, 11)

pedal.open (dir, name)
local types = { LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }
local proc = ARDOUR.LuaAPI.new_plugin (Session, id, types[format], "")
if proc:isnil () then pedal.fail ("Ardour does not know the " .. format .. " plug-in " .. id) end
if pedal.track ():add_processor_by_index (proc, 0, nil, true) ~= 0 then pedal.fail ("Ardour could not insert the pedal") end
pedal.expect_shown (proc, "at insert", pedal.expected (expected, "insert"))
local editor = pedal.open_editor (proc)

local plugin = proc:to_insert ():plugin (0)
local preset = plugin:preset_by_label (program)
if not preset.valid then pedal.fail ("Ardour lists no preset " .. program) end
if not plugin:load_preset (preset) then pedal.fail ("Ardour could not load the preset " .. program) end
pedal.expect_shown (proc, "after the preset " .. program, pedal.expected (expected, "program"))
pedal.expect_in_editor (editor, "after the preset " .. program, pedal.expected (expected, "editor-program"))

pedal.controls (proc).c:set_value (sustain, PBD.GroupControlDisposition.NoGroup)
pedal.expect_shown (proc, "with Sustain turned", pedal.expected (expected, "sustain"))
pedal.expect_in_editor (editor, "with Sustain turned", pedal.expected (expected, "editor-sustain"))
pedal.close_editor (editor)
print ("latency: the pedal " .. proc:signal_latency () .. ", the track " .. pedal.track ():signal_latency ())

if mono_id ~= "" then
    local mono_proc = ARDOUR.LuaAPI.new_plugin (Session, mono_id, types[format], "")
    if mono_proc:isnil () then pedal.fail ("Ardour does not know the " .. format .. " plug-in " .. mono_id) end
    if pedal.mono_track ():add_processor_by_index (mono_proc, 0, nil, true) ~= 0 then pedal.fail ("Ardour could not insert the pedal on the mono track") end
    local mono_plugin = mono_proc:to_insert ():plugin (0)
    if not mono_plugin:load_preset (mono_plugin:preset_by_label (program)) then pedal.fail ("Ardour could not load the preset " .. program .. " on the mono track") end
    pedal.expect_shown (mono_proc, "on the mono track after the preset " .. program, pedal.expected (expected, "program"))
    pedal.controls (mono_proc).c:set_value (sustain, PBD.GroupControlDisposition.NoGroup)
    pedal.expect_shown (mono_proc, "on the mono track with Sustain turned", pedal.expected (expected, "sustain"))
    print ("latency: the mono pedal " .. mono_proc:signal_latency ())
end

pedal.save ()
pedal.export (folder, "first", frames)
if mono_id ~= "" then pedal.export_mono (folder, "first-mono", frames) end
pedal.quit ()
