-- ardour7-lua insert.lua COMMON SESSION_DIR NAME FORMAT PLUGIN PROGRAM SUSTAIN FOLDER FRAMES EXPECTATIONS
-- Puts the pedal (FORMAT LV2 or VST3, PLUGIN its URI or name) first on the track, loads the
-- factory program PROGRAM as a preset, then turns Sustain to SUSTAIN (a knob turned after a
-- program keeps the program's other knobs), checking what Ardour shows after each step
-- (@insert, @program, @sustain) and what its generic editor, open from the insert on, shows
-- (@editor-program, @editor-sustain); saves the session and exports it to FOLDER/first.wav.
local pedal = dofile (arg[1])
local dir, name, format, id, program, sustain, folder, frames = arg[2], arg[3], arg[4], arg[5], arg[6], tonumber (arg[7]), arg[8], tonumber (arg[9])
local expected = pedal.expectations (arg, 10)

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

pedal.save ()
pedal.export (folder, "first", frames)
pedal.quit ()
