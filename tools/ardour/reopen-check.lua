-- Save and re-open checks for Copper Newt in Ardour 7, run by reopen-check.sh through Ardour's
-- headless Lua interpreter (/usr/lib/ardour7/luasession) on the dummy audio back end.
--
--   luasession reopen-check.lua create SESSION_DIR CASE VALUES_FILE
--       makes a session with one stereo track and the plug-in, does what CASE does to it, checks
--       that what the case set holds, writes every parameter's value to VALUES_FILE and saves.
--   luasession reopen-check.lua reopen SESSION_DIR VALUES_FILE
--       opens the session, lets it run, compares every parameter with VALUES_FILE and saves again.
--
-- Values are the host's normalised values (Ardour shows a VST3 parameter as 0..1). The last line
-- is "RESULT ok" or "RESULT fail"; the exit status is not reliable, so the caller reads that line.

local action, dir, a3, a4 = arg[1], arg[2], arg[3], arg[4]
local name = "reopen"
local tolerance = 1.0e-4
local failures = 0

local function say (text) io.stdout:write (text .. "\n"); io.stdout:flush () end
local function fail (text) failures = failures + 1; say ("FAIL " .. text) end
local function wait_ms (ms) ARDOUR.LuaAPI.usleep (ms * 1000) end

local function start_engine ()
	AudioEngine:set_backend ("None (Dummy)", "", "")
	AudioEngine:set_sample_rate (48000)
	AudioEngine:set_buffer_size (1024)
	assert (AudioEngine:start (false) == 0, "the dummy audio back end does not start")
end

local function the_plugin ()
	local route
	for t in Session:get_tracks ():iter () do route = route or t end
	assert (route, "the session holds no track")
	local proc = route:nth_plugin (0)
	assert (not proc:isnil (), "the track has no plug-in")
	return proc, proc:to_insert ():plugin (0)
end

-- Parameter label -> control port index, for the plug-in's controls.
local function ports (plug)
	local t = {}
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_control (i) and plug:parameter_is_input (i) then
			t[plug:parameter_label (i)] = i
		end
	end
	return t
end

local function values (proc, plug)
	local v = {}
	for label, i in pairs (ports (plug)) do
		v[label] = ARDOUR.LuaAPI.get_processor_param (proc, i)
	end
	return v
end

local function set (proc, plug, label, value)
	local i = ports (plug)[label]
	assert (i, "no parameter " .. label)
	ARDOUR.LuaAPI.set_processor_param (proc, i, value)
end

local function choose_program (plug, label)
	local ps = plug:preset_by_label (label)
	assert (ps and ps.valid, "no program " .. label)
	assert (plug:load_preset (ps), "the program " .. label .. " does not load")
end

local function expect (what, v, label, want)
	if v[label] == nil then
		fail (what .. ": no parameter " .. label)
	elseif math.abs (v[label] - want) > tolerance then
		fail (string.format ("%s: %s is %.6f, expected %.6f", what, label, v[label], want))
	end
end

-- Chooses the program "Smoky Kick" (Drive 4.5), then after gap_ms sets Drive to 7.
local function program_then_drive (proc, plug, gap_ms)
	choose_program (plug, "Smoky Kick")
	wait_ms (gap_ms)
	set (proc, plug, "Drive", 0.7)
	wait_ms (300)
	return { Drive = 0.7 }
end

-- What each case does to a fresh instance, and the values it set (label -> normalised value),
-- which must hold once the session has settled.
local cases = {
	-- no program chosen, several knobs and both choice parameters set
	plain = function (proc, plug)
		local set_values = { Style = 0.5, Drive = 0.7, Tone = 0.8, Quality = 1.0, Mix = 0.6, Thump = 1.0 }
		for label, value in pairs (set_values) do set (proc, plug, label, value) end
		wait_ms (300)
		return set_values
	end,
	-- a program, then a knob set well after it
	program = function (proc, plug) return program_then_drive (proc, plug, 300) end,
	-- a knob set 2 ms after a program change: usually before the next block (1024 samples, 21 ms)
	quick = function (proc, plug) return program_then_drive (proc, plug, 2) end,
}

-- How Ardour sees the choices: one step per choice. (Ardour 7.3 drops the list flag of a VST3
-- parameter, since it asks VST3 plug-ins for no named values: it shows them as 0..1 sliders.)
local function check_choices (plug)
	local p = ports (plug)
	for label, steps in pairs ({ Style = 5, Quality = 3, Drive = 0 }) do
		local _, pd = plug:get_parameter_descriptor (p[label], ARDOUR.ParameterDescriptor ())
		if pd[2].rangesteps ~= steps then
			fail (string.format ("%s: %d steps, expected %d", label, pd[2].rangesteps, steps))
		end
	end
end

local function write_values (file, v)
	local f = assert (io.open (file, "w"))
	local labels = {}
	for label in pairs (v) do labels[#labels + 1] = label end
	table.sort (labels)
	for _, label in ipairs (labels) do f:write (string.format ("%s\t%.8f\n", label, v[label])) end
	f:close ()
end

local function read_values (file)
	local v = {}
	for line in io.lines (file) do
		local label, value = line:match ("^(.-)\t(.+)$")
		if label then v[label] = tonumber (value) end
	end
	return v
end

local function save () Session:save_state ("", false, false, false, false, false) end

start_engine ()

if action == "create" then
	local case, file = a3, a4
	assert (cases[case], "unknown case " .. tostring (case))
	os.execute ("rm -rf '" .. dir .. "'")
	assert (create_session (dir, name, 48000), "cannot create a session in " .. dir)
	local tracks = Session:new_audio_track (2, 2, nil, 1, "Audio", -1, ARDOUR.TrackMode.Normal, true)
	assert (tracks:size () == 1, "no track")
	local proc = ARDOUR.LuaAPI.new_plugin (Session, "Copper Newt", ARDOUR.PluginType.VST3, "")
	assert (not proc:isnil (), "Copper Newt is not found (scan it first)")
	tracks:front ():add_processor_by_index (proc, 0, nil, true)
	wait_ms (200)
	local plug = proc:to_insert ():plugin (0)
	check_choices (plug)
	local set_values = cases[case] (proc, plug)
	local v = values (proc, plug)
	for label, want in pairs (set_values) do expect ("before saving", v, label, want) end
	write_values (file, v)
	save ()
elseif action == "reopen" then
	local file = a3
	assert (load_session (dir, name), "cannot open the session in " .. dir)
	wait_ms (500)
	local proc, plug = the_plugin ()
	local want = read_values (file)
	local v = values (proc, plug)
	for label, value in pairs (want) do expect ("after re-opening", v, label, value) end
	save ()
else
	error ("usage: reopen-check.lua create DIR CASE FILE | reopen DIR FILE")
end

close_session ()
say (failures == 0 and "RESULT ok" or "RESULT fail")
