ardour {
	["type"]    = "dsp",
	name        = "Loop Notes",
	category    = "Utility",
	license     = "MIT",
	author      = "Quorvi",
	description = [[The Ardour loop's notes for an instrument: a note every quarter second, a function of the transport position alone; nothing while stopped.]]
}

function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end

local rate = 48000
function dsp_init (r) rate = r end

local pitches = { 60, 64, 67, 72 }
function dsp_run (_, _, n_samples)
	local cnt = 1
	if not Session:transport_rolling () then return end
	local pos = Session:transport_sample ()
	local step = rate // 4
	local len = step * 3 // 4
	for s = 0, n_samples - 1 do
		local t = pos + s
		local k = t // step
		local r = t % step
		local note = pitches[k % #pitches + 1]
		if r == 0 then
			midiout[cnt] = { time = s + 1, data = { 0x90, note, 100 } }
			cnt = cnt + 1
		elseif r == len then
			midiout[cnt] = { time = s + 1, data = { 0x80, note, 0 } }
			cnt = cnt + 1
		end
	end
end
