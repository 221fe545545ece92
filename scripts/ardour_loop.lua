-- One process of a run of scripts/ardour_loop.sh inside ardour7-lua (dummy
-- backend). Phase "create": a new session with a stereo track fed by the
-- loop's tone, the plug-in inserted, two of its parameters set, a 2 s export,
-- save, close. Phase "reopen" (a second process: Ardour 7.3's Lua session
-- cannot load a session after closing one): the session loaded and exported
-- again. Every step prints a line first, so a run that aborts shows where.
-- The shell script reads the lines starting "LOOP ".
--
-- Environment: LOOP_SESSION (folder to create), LOOP_KIND (none, lv2, vst3),
-- LOOP_PLUGIN (LV2 URI or VST3 name), LOOP_PRESET (export preset id),
-- LOOP_PHASE (create, reopen or probe), LOOP_INSTRUMENT (1: the plug-in is an
-- instrument, on a MIDI track fed by the loop's notes instead of the tone).

local sessionDir = assert (os.getenv ("LOOP_SESSION"), "LOOP_SESSION")
local kind = os.getenv ("LOOP_KIND") or "none"
local plugin = os.getenv ("LOOP_PLUGIN") or ""
local preset = assert (os.getenv ("LOOP_PRESET"), "LOOP_PRESET")
local phase = os.getenv ("LOOP_PHASE") or "create"
local instrument = os.getenv ("LOOP_INSTRUMENT") == "1"
local name = "loop"
local length = 96000 -- 2 s at 48 kHz

local function say (...)
	print ("LOOP " .. table.concat ({ ... }, " "))
	io.stdout:flush ()
end

local function fail (what)
	say ("fail", what)
	os.exit (3)
end

local function trackOf ()
	for r in Session:get_routes ():iter () do
		if not r:to_track ():isnil () then return r end
	end
	fail ("no track")
end

-- The plug-in under test: the processor after the tone or the notes.
local function pluginOf (route)
	local i = 0
	while true do
		local p = route:nth_plugin (i)
		if p:isnil () then return nil end
		if p:display_name () ~= "Loop Tone" and p:display_name () ~= "Loop Notes" then return p end
		i = i + 1
	end
end

-- The controls a user sees in the generic editor: the plug-in's own
-- parameters, as control ports (what the automation list offers) and as LV2
-- properties (patch:writable; Ardour 7.3 keeps their controls out of that
-- list, so they are found by their URID, which is small: Ardour numbers the
-- URIs it maps from 1).
local pluginAutomation, propertyAutomation = 7, 8 -- ARDOUR::AutomationType
local function controlsOf (proc)
	local list = {}
	local a = proc:to_automatable ()
	for prm in a:all_automatable_params ():iter () do
		if prm:type () == pluginAutomation then
			local ac = a:automation_control (prm, false)
			if not ac:isnil () then list[#list + 1] = ac end
		end
	end
	for id = 1, 8191 do
		local ac = a:automation_control (Evoral.Parameter (propertyAutomation, 0, id), false)
		if not ac:isnil () then list[#list + 1] = ac end
	end
	return list
end

local function printControls (stage, proc)
	for _, ac in ipairs (controlsOf (proc)) do
		say ("param", stage, string.format ("%.9g", ac:get_value ()), string.format ("%.9g", ac:lower ()),
		     string.format ("%.9g", ac:upper ()), ac:name ())
	end
end

-- Two continuous parameters moved to 70 % of their range (plain, as a user
-- dragging a generic slider would).
local function setTwo (proc)
	local n = 0
	for _, ac in ipairs (controlsOf (proc)) do
		local d = ac:desc ()
		if n < 2 and not d.toggled and not d.integer_step and not d.enumeration and ac:upper () > ac:lower () then
			local v = ac:lower () + 0.7 * (ac:upper () - ac:lower ())
			ac:set_value (v, PBD.GroupControlDisposition.NoGroup)
			say ("set", string.format ("%.9g", v), ac:name ())
			n = n + 1
		end
	end
end

local function export (file)
	say ("step", "export", file)
	local e = Session:simple_export ()
	if not e:check_outputs () then fail ("export outputs") end
	e:set_name (file)
	e:set_folder (sessionDir .. "/export")
	e:set_range (0, length)
	if not e:set_preset (preset) then fail ("export preset") end
	if not e:run_export () then fail ("export " .. file) end
	say ("exported", file)
end

local function save (snapshot)
	say ("step", "save", snapshot)
	if Session:save_state (snapshot, false, false, false, false, false) ~= 0 then fail ("save " .. snapshot) end
end

-- The probe (phase "probe", once per VST3 bundle and batch): every control
-- set to a quarter, half and three quarters of its range, the session saved
-- after each, so the checker reads what the plug-in makes of a normalised
-- value (a skewed range) from the plug-in's own saved state.
local probePoints = { 0.25, 0.5, 0.75 }
local function probe (proc)
	for k, x in ipairs (probePoints) do
		say ("step", "probe", k)
		for _, ac in ipairs (controlsOf (proc)) do
			ac:set_value (ac:lower () + x * (ac:upper () - ac:lower ()), PBD.GroupControlDisposition.NoGroup)
		end
		-- A few process cycles, so the plug-in has taken every value.
		ARDOUR.LuaAPI.usleep (300000)
		save ("probe-" .. k)
		say ("probed", k, string.format ("%.9g", x))
	end
end

local function run ()
	if phase == "reopen" then
		say ("step", "reopen")
		AudioEngine:set_backend ("None (Dummy)", "", "")
		if not load_session (sessionDir, name) then fail ("reopen") end
		if kind ~= "none" then
			local reopened = pluginOf (trackOf ())
			if reopened == nil then fail ("plug-in missing after reopen") end
			printControls ("reopen", reopened)
		end
		export ("after")
		say ("step", "close")
		close_session ()
		say ("done")
		return
	end

	say ("step", "start")
	AudioEngine:set_backend ("None (Dummy)", "", "")
	if not create_session (sessionDir, name, 48000) then fail ("create session") end

	say ("step", "track")
	local tracks, source
	if instrument then
		tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		                                 ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (),
		                                 nil, nil, 1, "Keys", ARDOUR.PresentationInfo.max_order,
		                                 ARDOUR.TrackMode.Normal, true)
		source = "Loop Notes"
	else
		tracks = Session:new_audio_track (2, 2, nil, 1, "Vocal", ARDOUR.PresentationInfo.max_order,
		                                  ARDOUR.TrackMode.Normal, true)
		source = "Loop Tone"
	end
	local track = tracks:front ()
	local feed = ARDOUR.LuaAPI.new_luaproc (Session, source)
	if feed:isnil () then fail ("no " .. source) end
	track:add_processor_by_index (feed, 0, nil, true)

	if kind ~= "none" then
		say ("step", "insert")
		local types = { lv2 = ARDOUR.PluginType.LV2, vst3 = ARDOUR.PluginType.VST3 }
		local p = ARDOUR.LuaAPI.new_plugin (Session, plugin, types[kind], "")
		if p:isnil () then fail ("plug-in not found: " .. plugin) end
		if track:add_processor_by_index (p, 1, nil, true) ~= 0 then fail ("insert") end
		say ("inserted", p:display_name ())
		if phase == "probe" then
			probe (p)
			say ("step", "close")
			close_session ()
			say ("done")
			return
		end
		-- What the plug-in holds on insert, as it saves it, beside what Ardour shows.
		save ("inserted")
		printControls ("insert", p)
		setTwo (p)
		printControls ("saved", p)
	end

	export ("before")
	save (name)
	say ("step", "close")
	close_session ()
	say ("done")
end

-- A script error ends the run as a failed step, not as a clean exit.
local ok, err = pcall (run)
if not ok then fail ("script: " .. tostring (err)) end
