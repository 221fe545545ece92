// A host saving Ombrel's state on its own thread while the editor writes the
// drawn notes, built under a sanitizer: every save holds one whole graph and
// no access races.
#include "ombrel/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (OmbrelGraphNotes, AHostSavingWhileTheEditorWritesAlwaysGetsOneWholeGraph)
{
    OmbrelLiteProcessor p;
    // A fresh instance saves no graph at all; from the first edit on, every
    // save holds exactly one.
    p.setGraphNotes ({ { 0.0, 1.0, 60 } });
    std::atomic<bool> done { false };
    std::atomic<int> bad { 0 }, saves { 0 };
    std::thread host ([&] {
        for (int i = 0; i < 10000 && ! (done && i > 100); ++i)
        {
            juce::MemoryBlock m;
            p.getStateInformation (m);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (m.getData(), (int) m.getSize());
            int graphs = 0;
            if (xml != nullptr)
                for (const auto* child : xml->getChildIterator())
                    graphs += child->hasTagName ("GRAPH") ? 1 : 0;
            bad += (xml == nullptr || graphs != 1) ? 1 : 0;
            ++saves;
        }
    });
    for (int i = 0; i < 1000; ++i)
        p.setGraphNotes ({ { (double) i, i + 1.0, 60 + i % 12 }, { i + 2.0, i + 3.0, 62 } });
    done = true;
    host.join();
    EXPECT_EQ (bad.load(), 0) << "of " << saves.load() << " saved states";
}

