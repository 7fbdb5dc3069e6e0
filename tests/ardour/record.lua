-- ardour7-lua record.lua COMMON SESSION_DIR NAME FRAMES
-- A new session with a stereo track "Guitar" and a mono track "Mono" (one input, two outputs,
-- strict I/O, muted) and one take on each, FRAMES long at least, recorded from the dummy backend. The headless Lua API cannot import a file, so the test then replaces
-- the take's files with its own signal. The region starts 0.5 s in (an export declicks the very
-- start of the session) and has no fades, so the pedal hears the signal as it is. Prints the
-- take's files, left channel first, then the mono take's file, and the region's length.
local pedal = dofile (arg[1])
local dir, name, frames = arg[2], arg[3], tonumber (arg[4])
local lead_in = 24000

pedal.start_engine ()
if not create_session (dir, name, 48000) then pedal.fail ("Ardour could not create the session") end
local tracks = Session:new_audio_track (2, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
local mono = Session:new_audio_track (1, 2, nil, 1, "Mono", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
-- Strict I/O, as Ardour's Add Track dialog makes a track: a plug-in on it keeps the track mono.
mono:set_strict_io (true)
mono:mute_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
mono:panner_shell ():set_bypassed (true)

track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
mono:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
local deadline = os.time () + 120
while Session:transport_sample () < frames do
    if os.time () > deadline then pedal.fail ("the transport did not reach " .. frames .. " frames") end
    sleep (0.01)
end
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
while Session:transport_rolling () or Session:actively_recording () do
    if os.time () > deadline then pedal.fail ("the transport did not stop") end
    sleep (0.01)
end
Session:disable_record (false, false)
track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
mono:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)

-- A take's region appears once Ardour's butler has finished the capture, after the stop.
local function take (track, channels)
    local regions = track:playlist ():region_list ():table ()
    while #regions == 0 do
        if os.time () > deadline then pedal.fail ("the take on " .. track:name () .. " made no region") end
        sleep (0.01)
        regions = track:playlist ():region_list ():table ()
    end
    if #regions ~= 1 then pedal.fail ("the take on " .. track:name () .. " made " .. #regions .. " regions") end
    local region = regions[1]
    local audio = region:to_audioregion ()
    if audio:n_channels () ~= channels then pedal.fail ("the take on " .. track:name () .. " has " .. audio:n_channels () .. " channels") end
    region:set_position (Temporal.timepos_t (lead_in))
    audio:set_fade_in_active (false)
    audio:set_fade_out_active (false)
    return region
end
local region = take (track, 2)
for c = 0, 1 do print ("take file: " .. region:source (c):to_filesource ():path ()) end
local mono_region = take (mono, 1)
print ("mono take file: " .. mono_region:source (0):to_filesource ():path ())
if mono_region:length ():samples () ~= region:length ():samples () then pedal.fail ("the takes differ in length") end
print ("take frames: " .. region:length ():samples ())
pedal.save ()
pedal.quit ()
