-- Reads an LV2 plug-in's parameters through Ardour's own controls, headless
-- (ardour7-lua, dummy backend). Run by scripts/ardour_params.py, which
-- compares what Ardour shows with what the plug-in saved.
--
-- Environment: QV_SESSION (folder), QV_MODE ("create" or "reopen"), QV_URI
-- (the plug-in), QV_SETS ("Label=value;..." written through Ardour's controls
-- on create, saved as an Ardour preset, undone, and the preset loaded before
-- the session is saved). Prints one line per control: "<stage>\t<label>\t<value>",
-- the stages "insert", "saved" (create) and "reopen".
AudioEngine:set_backend ("None (Dummy)", "", "")

local dir = os.getenv ("QV_SESSION")
local mode = os.getenv ("QV_MODE")
local uri = os.getenv ("QV_URI")

local function controls (proc)
	local result = {}
	local auto = proc:to_automatable ()
	for param in auto:all_automatable_params ():iter () do
		if param:type () == ARDOUR.AutomationType.PluginAutomation then
			local c = auto:automation_control (param, false)
			if not c:isnil () and c:name () ~= "hidden" then
				result[#result + 1] = c
			end
		end
	end
	return result
end

local function report (stage, proc)
	for _, c in ipairs (controls (proc)) do
		print (string.format ("%s\t%s\t%.9g", stage, c:name (), c:get_value ()))
	end
end

local function plugin_of (route)
	local proc = route:nth_plugin (0)
	assert (not proc:isnil (), "no plug-in on the track")
	return proc
end

-- Plays until the transport has moved `seconds` on from where it stands
-- (however busy the machine), so the plug-in has run with what its controls
-- were given: an LV2 plug-in reads its ports only while it runs.
local function roll (seconds)
	local target = Session:transport_sample () + math.floor (seconds * Session:nominal_sample_rate ())
	local moved = false
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 600 do
		if Session:transport_sample () >= target then
			moved = true
			break
		end
		ARDOUR.LuaAPI.usleep (100000)
	end
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 100 do
		if not Session:transport_rolling () then break end
		ARDOUR.LuaAPI.usleep (100000)
	end
	assert (moved, "the transport did not move")
end

if mode == "create" then
	assert (create_session (dir, "params", 48000), "cannot create a session in " .. dir)
	local tracks = Session:new_audio_track (2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local track = tracks:front ()
	local proc = ARDOUR.LuaAPI.new_plugin (Session, uri, ARDOUR.PluginType.LV2, "")
	assert (not proc:isnil (), "cannot load " .. uri)
	track:add_processor_by_index (proc, 0, nil, true)
	report ("insert", proc)

	local sets = {}
	for label, value in string.gmatch (os.getenv ("QV_SETS") or "", "([^=;]+)=([^;]+)") do
		sets[label] = tonumber (value)
	end
	local inserted = {}
	for _, c in ipairs (controls (proc)) do
		inserted[c:name ()] = c:get_value ()
		if sets[c:name ()] ~= nil then
			c:set_value (sets[c:name ()], PBD.GroupControlDisposition.NoGroup)
		end
	end
	roll (0.5)

	-- An Ardour preset of the written values, loaded after they were undone.
	local plug = proc:to_insert ():plugin (0)
	plug:save_preset ("qv-written")
	for _, c in ipairs (controls (proc)) do
		if sets[c:name ()] ~= nil then
			c:set_value (inserted[c:name ()], PBD.GroupControlDisposition.NoGroup)
		end
	end
	roll (0.5)
	local preset = plug:preset_by_label ("qv-written")
	assert (preset and plug:load_preset (preset), "cannot load the preset")
	roll (0.5)
	Session:save_state ("", false, false, false, false, false)
	report ("saved", proc)
	close_session ()
elseif mode == "reopen" then
	assert (load_session (dir, "params"), "cannot open the session in " .. dir)
	local route = Session:route_by_name ("T")
	assert (not route:isnil (), "no track T")
	report ("reopen", plugin_of (route))
	close_session ()
end
