-- ardour7-lua export.lua COMMON SESSION_DIR NAME FOLDER FRAMES OUT WAY EXPECTATIONS
-- Opens the saved session, checks what Ardour shows for the pedal (@reload), and exports the
-- session to FOLDER/OUT.wav with the pedal played one WAY:
--   as-saved    as the session was saved
--   footswitch  the pedal's own footswitch ("Pedal engaged") off
--   bypass      Ardour's bypass, which a plug-in with a bypass of its own hands to the plug-in
--   deactivate  Ardour's deactivation: the pedal is not run, Ardour passes the signal itself
-- As saved, the mono track alone, where it has the pedal, is exported too, to FOLDER/OUT-mono.wav (@reload checked on
-- its pedal). The session is not saved again.
local pedal = dofile (arg[1])
local dir, name, folder, frames, out, way = arg[2], arg[3], arg[4], tonumber (arg[5]), arg[6], arg[7]
local expected = pedal.expectations (arg, 8)

pedal.open (dir, name)
local proc = pedal.plugin ()
pedal.expect_shown (proc, "after the session was reloaded", pedal.expected (expected, "reload"))

if way == "footswitch" then
    pedal.controls (proc).enabled:set_value (0, PBD.GroupControlDisposition.NoGroup)
elseif way == "bypass" then
    proc:to_insert ():enable (false)
elseif way == "deactivate" then
    proc:deactivate ()
elseif way ~= "as-saved" then
    pedal.fail ("no way to play the pedal called " .. way)
end
-- What was changed reaches the pedal in the engine's next cycles, long before the export's
-- first frame of the take.
pedal.wait_cycles (2)
print ("latency: the pedal " .. proc:signal_latency () .. ", the track " .. pedal.track ():signal_latency () .. ", active " .. tostring (proc:active ()))

pedal.export (folder, out, frames)
if way == "as-saved" and not pedal.mono_track ():nth_plugin (0):isnil () then
    pedal.expect_shown (pedal.plugin (pedal.mono_track ()), "on the mono track after the session was reloaded", pedal.expected (expected, "reload"))
    pedal.export_mono (folder, out .. "-mono", frames)
end
pedal.quit ()
