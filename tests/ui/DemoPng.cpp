// Renders the kit's demo editor to a PNG, so the look can be checked without a host:
//     ui_demo_png out.png [bypass]
#include "DemoEditor.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: ui_demo_png <out.png> [bypass]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    uidemo::DemoProcessor processor;
    const auto bypassed = argc > 2 && juce::String (argv[2]) == "bypass";
    // Set before the editor is built, so the veil opens fully shown instead of fading in;
    // runTicks() does not step it.
    if (bypassed)
        processor.tree.getParameter ("bypass")->setValueNotifyingHost (1.0f);

    // The scope destroys the editor before the file is written; the image lives on.
    auto image = [&] {
        uidemo::DemoEditor editor (processor);
        editor.runTicks (60);
        return uidemo::renderDemo (editor);
    }();

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // FileOutputStream appends to an existing file, so an old picture would stay in front of the
    // new one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "wrote " << file.getFullPathName() << " (" << image.getWidth() << "x" << image.getHeight() << ")\n";
    return 0;
}
