ardour {
	["type"]    = "dsp",
	name        = "Loop Tone",
	category    = "Utility",
	license     = "MIT",
	author      = "Quorvi",
	description = [[The Ardour loop's input: two tones at -12 dBFS (220 Hz left, 330 Hz right), a function of the transport position alone, so every export of a range gets the same samples; silence while stopped.]]
}

function dsp_ioconfig () return { { audio_in = 2, audio_out = 2 } } end

local rate = 48000
function dsp_init (r) rate = r end

function dsp_run (ins, outs, n_samples)
	local rolling = Session:transport_rolling ()
	local pos = Session:transport_sample ()
	for c = 1, #outs do
		local o = outs[c]:array ()
		local f = c == 1 and 220 or 330
		for s = 1, n_samples do
			o[s] = rolling and 0.25 * math.sin (2 * math.pi * f * (pos + s - 1) / rate) or 0
		end
	end
end
