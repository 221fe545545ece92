// zorbel-harness ort: whether the instrument's model runtime opens here.
#include "Harness.h"

#include "zorbel/capture/OnnxModel.h"

namespace
{
using zorbelharness::print;

const char* const ortUsage = R"(ort
  Opens the model runtime as the instrument does (from the folder of this
  program) and prints ort: loaded <version> or ort: failed <reason>.
)";

int ort (zorbelharness::Arguments& args)
{
    args.finish();
    std::string error;
    if (! zorbel::capture::ort::ensureLoaded (&error))
    {
        print ("ort", "failed " + juce::String::fromUTF8 (error.c_str()));
        return 1;
    }
    print ("ort", "loaded " + juce::String (zorbel::capture::ort::loadedVersion()));
    return 0;
}

const zorbelharness::Registration ortCommand { "ort", ortUsage, ort };
} // namespace
