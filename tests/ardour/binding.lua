-- ardour7-lua binding.lua COMMON SESSION_DIR NAME STEP PLUGIN [EXPECTATIONS]
-- MIDI bindings of the LV2 through a save and a reload, on a MIDI track (Ardour hands a plug-in
-- MIDI only there; an audio track's plug-in gets none):
--   bind    a new session with the MIDI track "Pedal" and the pedal on it; Volume bound to CC 7
--           in Ardour (its control for "Volume MIDI CC" set to 7, as the pedal's editor does
--           when a learn ends with it open); checks what Ardour shows (@bound); saves.
--   reload  opens the saved session, checks what Ardour shows (@reload), sends the pedal CC 5
--           and CC 9 at 0 straight into its MIDI input, and saves again: the test reads what
--           the pedal then holds from the saved state.
local pedal = dofile (arg[1])
local dir, name, step, id = arg[2], arg[3], arg[4], arg[5]
local expected = pedal.expectations (arg, 6)

local function send_controller (proc, number, value)
    local parser = ARDOUR.RawMidiParser ()
    for _, byte in ipairs ({ 0xB0, number, value }) do
        if parser:process_byte (byte) then
            if not proc:to_insert ():write_immediate_event (Evoral.EventType.MIDI_EVENT, parser:buffer_size (), parser:midi_buffer ()) then
                pedal.fail ("Ardour did not take CC " .. number .. " for the pedal")
            end
        end
    end
end

if step == "bind" then
    pedal.start_engine ()
    if not create_session (dir, name, 48000) then pedal.fail ("Ardour could not create the session") end
    local midi, audio = ARDOUR.DataType ("midi"), ARDOUR.DataType ("audio")
    local track = Session:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (audio, 2), true, ARDOUR.PluginInfo (), nil, nil, 1, "Pedal",
                                          ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front ()
    if track == nil or track:isnil () then pedal.fail ("Ardour could not make the MIDI track") end
    local proc = ARDOUR.LuaAPI.new_plugin (Session, id, ARDOUR.PluginType.LV2, "")
    if proc:isnil () then pedal.fail ("Ardour does not know the LV2 plug-in " .. id) end
    if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then pedal.fail ("Ardour could not insert the pedal") end
    if proc:to_insert ():input_streams ():n_midi () ~= 1 then pedal.fail ("the pedal gets no MIDI on the MIDI track") end
    pedal.controls (proc).cc0:set_value (7, PBD.GroupControlDisposition.NoGroup)
    pedal.expect_shown (proc, "with Volume bound to CC 7 in Ardour", pedal.expected (expected, "bound"))
    pedal.save ()
elseif step == "reload" then
    pedal.open (dir, name)
    local track = Session:route_by_name ("Pedal")
    if track:isnil () then pedal.fail ("no track named Pedal") end
    local proc = pedal.plugin (track)
    pedal.expect_shown (proc, "after the session was reloaded", pedal.expected (expected, "reload"))
    send_controller (proc, 5, 0)
    send_controller (proc, 9, 0)
    pedal.wait_cycles (4)
    pedal.expect_shown (proc, "after CC 5 and CC 9 at 0", pedal.expected (expected, "reload"))
    pedal.save ()
else
    pedal.fail ("no step " .. step)
end
pedal.quit ()
