#include "Capture.h"

namespace zorbel::capture
{
// Step 8.1 of the whole-song capture (Part 5.102), its one call into the model
// runtime: when ort::ensureLoaded (Part 5.109) reports the runtime loaded,
// stage "Finding instruments..." at 0.15, then separateNeural (Part 5.110);
// true when that appended stems. No model runtime is built in yet, so it
// reports not loaded and the built-in split runs.
bool CaptureEngine::separateNeuralFirst()
{
    return false;
}
} // namespace zorbel::capture
