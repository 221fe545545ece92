#include "Capture.h"

namespace zorbel::capture
{
void CaptureEngine::expandInstrumentLanes() {}
} // namespace zorbel::capture
