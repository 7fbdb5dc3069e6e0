-- Shared by the Ardour test's scripts (loaded with dofile): the engine as the test runs it,
-- the pedal's parameters as Ardour shows them, and exports. Each script prints what it saw;
-- a failed check ends it with an error, which ardour7-lua reports and exits on.

local pedal = {}

-- The eight parameters by the ids the pedal declares. Ardour names the controls after the
-- parameter's name (VST3) or the control port's (LV2), which are the same.
pedal.ids = { "a", "cc0", "b", "cc1", "c", "cc2", "enabled", "ccBypass" }
local vst3_names = {
    ["Volume"] = "a", ["Volume MIDI CC"] = "cc0", ["Tone"] = "b", ["Tone MIDI CC"] = "cc1",
    ["Sustain"] = "c", ["Sustain MIDI CC"] = "cc2", ["Pedal engaged"] = "enabled",
    ["Bypass MIDI CC"] = "ccBypass",
}

-- How long the engine may take for a few cycles on a loaded machine, and the plug-in to answer
-- a change; only reached when something is wrong.
local patience = 60
local answer_time = 10

function pedal.fail (message)
    error ("FAIL: " .. message, 0)
end

-- The dummy backend at 48 kHz in blocks of 512, as a guitarist's session would run.
function pedal.start_engine ()
    AudioEngine:set_backend ("None (Dummy)", "", "")
    AudioEngine:set_buffer_size (512)
end

function pedal.open (dir, name)
    pedal.start_engine ()
    if not load_session (dir, name) then pedal.fail ("Ardour could not load the session " .. dir) end
    if Session:sample_rate () ~= 48000 or Session:get_block_size () ~= 512 then
        pedal.fail ("the engine runs at " .. Session:sample_rate () .. " Hz in blocks of " .. Session:get_block_size ())
    end
end

function pedal.track ()
    local track = Session:route_by_name ("Guitar")
    if track:isnil () then pedal.fail ("no track named Guitar") end
    return track
end

-- The mono track, muted but for its own export: one input, the pedal mono, and its panner
-- bypassed, so that both outputs carry the pedal's output unchanged.
function pedal.mono_track ()
    local track = Session:route_by_name ("Mono")
    if track:isnil () then pedal.fail ("no track named Mono") end
    return track
end

function pedal.plugin (track)
    local proc = (track or pedal.track ()):nth_plugin (0)
    if proc:isnil () then pedal.fail ("the pedal is not on the track") end
    return proc
end

-- Ardour's control for each of the pedal's parameters, by id.
function pedal.controls (proc)
    local controls = {}
    local automatable = proc:to_automatable ()
    for param in automatable:all_automatable_params ():iter () do
        local control = automatable:automation_control (param, false)
        local name = control:name ()
        local id = vst3_names[name] or name:match ("^property%-.*:([%w]+)$")
        if id then controls[id] = control end
    end
    for _, id in ipairs (pedal.ids) do
        if not controls[id] then pedal.fail ("Ardour shows no control for the parameter " .. id) end
    end
    return controls
end

-- Waits until the engine has run `cycles` more cycles: a change queued for the plug-in (a
-- property, a preset) reaches it in the next cycle it runs, and its answer in the one after.
function pedal.wait_cycles (cycles)
    local target = AudioEngine:processed_samples () + cycles * 512
    local deadline = os.time () + patience
    while AudioEngine:processed_samples () < target do
        if os.time () > deadline then pedal.fail ("the engine stopped running") end
        sleep (0.01)
    end
end

-- Prints every value Ardour shows, then checks them against `expected` (id to value, in the
-- units Ardour shows them in), waiting for the plug-in's answers to arrive. A value that does
-- not arrive is printed as a "WRONG:" line for the test to report; the script goes on, so that
-- one run shows everything that is wrong.
function pedal.expect_shown (proc, when, expected)
    local controls = pedal.controls (proc)
    local function wrong ()
        for _, id in ipairs (pedal.ids) do
            if expected[id] and math.abs (controls[id]:get_value () - expected[id]) > 1e-6 then return id end
        end
        return nil
    end
    local deadline = os.time () + answer_time
    pedal.wait_cycles (2)
    while wrong () and os.time () < deadline do sleep (0.01) end
    local shown = {}
    for _, id in ipairs (pedal.ids) do
        shown[#shown + 1] = string.format ("%s=%.6g", id, controls[id]:get_value ())
    end
    print ("Ardour shows " .. when .. ": " .. table.concat (shown, " "))
    for _, id in ipairs (pedal.ids) do
        if expected[id] and math.abs (controls[id]:get_value () - expected[id]) > 1e-6 then
            print (string.format ("WRONG: %s, Ardour shows %s=%.6g, expected %.6g", when, id, controls[id]:get_value (), expected[id]))
        end
    end
end

-- Ardour's generic editor draws each control at the value the control itself holds, which
-- changes only when Ardour is told of a change (a knob set in Ardour, a plug-in's edit); Lua's
-- get_value reads the plug-in instead. This stands in for that editor: with a control's
-- automation in Write and the transport stopped, every value Ardour is told is written to its
-- list at the playhead, so the list holds the last one; a control told nothing since the
-- editor opened still shows what it read then. Closed before the session is saved, so the
-- session keeps no automation.
function pedal.open_editor (proc)
    local editor = { controls = pedal.controls (proc), opened = {} }
    for _, id in ipairs (pedal.ids) do
        local control = editor.controls[id]
        control:set_automation_state (ARDOUR.AutoState.Write)
        control:alist ():clear_list ()
        editor.opened[id] = control:get_value ()
    end
    return editor
end

function pedal.editor_shows (editor, id)
    local list = editor.controls[id]:alist ()
    if list:size () == 0 then return editor.opened[id] end
    return list:eval (Temporal.timepos_t (0))
end

function pedal.close_editor (editor)
    for _, id in ipairs (pedal.ids) do
        editor.controls[id]:set_automation_state (ARDOUR.AutoState.Off)
        editor.controls[id]:alist ():clear_list ()
    end
end

-- Prints what the editor shows and checks it against `expected`, as expect_shown does (call
-- it after expect_shown, which waits for the plug-in's answers).
function pedal.expect_in_editor (editor, when, expected)
    local shown = {}
    for _, id in ipairs (pedal.ids) do
        shown[#shown + 1] = string.format ("%s=%.6g", id, pedal.editor_shows (editor, id))
    end
    print ("Ardour's editor shows " .. when .. ": " .. table.concat (shown, " "))
    for _, id in ipairs (pedal.ids) do
        local value = pedal.editor_shows (editor, id)
        if expected[id] and math.abs (value - expected[id]) > 1e-6 then
            print (string.format ("WRONG: %s, Ardour's editor shows %s=%.6g, expected %.6g", when, id, value, expected[id]))
        end
    end
end

-- The expectations from the command line, from argument `first` on: "@when" starts a group of
-- "id=value" (what Ardour should show then). Returns a table by "when".
function pedal.expectations (args, first)
    local groups, current = {}, nil
    for i = first, #args do
        local when = args[i]:match ("^@(.+)$")
        local id, value = args[i]:match ("^([%w]+)=(.+)$")
        if when then
            current = {}
            groups[when] = current
        elseif id and current and tonumber (value) then
            current[id] = tonumber (value)
        else
            pedal.fail ("not @when or id=value after one: " .. args[i])
        end
    end
    return groups
end

function pedal.expected (groups, when)
    return groups[when] or pedal.fail ("nothing to expect " .. when)
end

-- The session from 0 to `frames`, through the master bus, into a 32-bit float WAV in `folder`
-- named `name`.wav, with the float WAV preset the test installs in its Ardour configuration.
function pedal.export (folder, name, frames)
    local export = Session:simple_export ()
    if not export:set_preset ("6d4b8a61-2f0e-4c51-9a57-0b0e5d3c7a21") then pedal.fail ("no float WAV export preset") end
    export:set_folder (folder)
    export:set_name (name)
    export:set_range (0, frames)
    local exported = export:run_export ()
    -- An exporter Lua collects while the session closes is destroyed after the ports it reads,
    -- which crashes Ardour 7.3; collected earlier, it crashes now and then all the same. Kept
    -- to the end, it is never destroyed: pedal.quit ends the process without that.
    pedal.exporters[#pedal.exporters + 1] = export
    if not exported then pedal.fail ("the export of " .. name .. " failed") end
end

pedal.exporters = {}

-- The export with only the mono track heard, the session's mutes put back after it.
function pedal.export_mono (folder, name, frames)
    local guitar, mono = pedal.track ():mute_control (), pedal.mono_track ():mute_control ()
    guitar:set_value (1, PBD.GroupControlDisposition.NoGroup)
    mono:set_value (0, PBD.GroupControlDisposition.NoGroup)
    pedal.wait_cycles (2)
    pedal.export (folder, name, frames)
    guitar:set_value (0, PBD.GroupControlDisposition.NoGroup)
    mono:set_value (1, PBD.GroupControlDisposition.NoGroup)
    pedal.wait_cycles (2)
end

-- Says the script has done its work, closes the session, stops the engine and ends the process
-- without destroying Lua's state and the exporters it holds.
function pedal.quit ()
    print ("step complete")
    io.stdout:flush ()
    close_session ()
    AudioEngine:stop (false)
    io.stdout:flush ()
    os.exit (0, false)
end

function pedal.save ()
    if Session:save_state ("", false, false, false, false, false) ~= 0 then pedal.fail ("Ardour could not save the session") end
end

return pedal
