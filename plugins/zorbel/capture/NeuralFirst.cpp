#include "Capture.h"
#include "OnnxModel.h"

namespace zorbel::capture
{
// The whole-song capture's one call into the model runtime: with the runtime
// loaded, the installed separators run first; true when they appended stems.
// Otherwise (no runtime, no models, a refused model) the built-in split runs.
bool CaptureEngine::separateNeuralFirst()
{
    return ort::ensureLoaded() && separateNeural();
}
} // namespace zorbel::capture
