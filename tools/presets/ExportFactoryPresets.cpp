// Writes a product's factory presets as preset files into the folder given on
// the command line, so tools that host the built bundle can pick them by name.
// Built once per product with QUORVI_PRESETS_NAMESPACE and QUORVI_PRODUCT_NAME.
#include "Presets.h"

#include "ui/PresetFiles.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: <product>_factory_presets <output-folder>\n", stderr);
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    for (const auto& preset : QUORVI_PRESETS_NAMESPACE::presets::all())
    {
        const auto file = folder.getChildFile (juce::File::createLegalFileName (preset.name) + nui::presetFileExtension);
        if (! nui::writePresetFile (file, QUORVI_PRODUCT_NAME, preset))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}
