#pragma once

// Tiny stand-in model files, written at test time by models/standin.py with
// Debian's python3-onnx into a temporary folder: tests never ship model files.
#include "RunTool.h"

#include <gtest/gtest.h>

namespace zorbeltest
{
struct ModelFolder
{
    ModelFolder()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zorbel-models-" + juce::Uuid().toString());
        root.createDirectory();
    }
    ~ModelFolder() { root.deleteRecursively(); }

    // Writes root/name with `standin.py kind args...`; fails the test when the
    // script does.
    juce::File make (const juce::String& name, const juce::String& kind, const juce::StringArray& args = {}) const
    {
        const auto out = root.getChildFile (name);
        out.getParentDirectory().createDirectory();
        juce::StringArray command { ZORBEL_STANDIN_SCRIPT, kind, out.getFullPathName() };
        command.addArray (args);
        const auto run = testsupport::runTool ("/usr/bin/python3", command, root, false, 120000);
        EXPECT_EQ (run.exitCode, 0) << kind << "\n" << run.output;
        EXPECT_TRUE (out.existsAsFile()) << kind;
        return out;
    }

    juce::File root;
};
} // namespace zorbeltest
