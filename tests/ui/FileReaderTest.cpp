/*
 * Reads paths of many kinds through nui::readRegularFile and checks that bytes come back just for
 * regular files within a size cap, while the rest fail promptly with a fixed reason. The fixture
 * gives each test a temporary home and a helper that writes plain files into it. The first test
 * walks a table of files, links, pipes and devices with a cap of 1000 bytes; the second reads a
 * kernel file whose reported size is 0.
 */
#include "SpecialFiles.h"
#include "TempHome.h"
#include "ui/FileReader.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
class FileReader : public ::testing::Test
{
protected:
    presettest::TempHome home;
    juce::File dir = home.root.getChildFile ("files");

    // The two false flags and the "\n" ending write plain text without a Unicode header, so 1000
    // ASCII characters make exactly 1000 bytes, which the cap cases depend on.
    juce::File put (const juce::String& name, const juce::String& text)
    {
        dir.createDirectory();
        auto f = dir.getChildFile (name);
        f.replaceWithText (text, false, false, "\n");
        return f;
    }
};
} // namespace

TEST_F (FileReader, ReadsOnlyRegularFilesWithinTheCapAndNeverBlocks)
{
    const auto fifo = makeFifo (dir.getChildFile ("pipe"));
    struct Case
    {
        const char* name;
        juce::File file;
        const char* expectedError;   // nullptr: read
    };
    // The cap is inclusive: 1000 bytes are read, 1001 are refused. Links are judged by what they
    // lead to, so a link to a FIFO gives the FIFO's reason and a dangling one counts as missing.
    const Case cases[] = {
        { "small file", put ("a.txt", "hello"), nullptr },
        { "file at the cap", put ("b.txt", juce::String::repeatedString ("x", 1000)), nullptr },
        { "link to a small file", makeLink (dir.getChildFile ("link.txt"), dir.getChildFile ("a.txt").getFullPathName()), nullptr },
        { "file over the cap", put ("c.txt", juce::String::repeatedString ("x", 1001)), "it is larger than 1000 bytes" },
        { "folder", dir, "it is a folder" },
        { "FIFO", fifo, "it is not a regular file (a device, pipe or socket)" },
        { "link to a FIFO", makeLink (dir.getChildFile ("fifo-link"), fifo.getFullPathName()), "it is not a regular file (a device, pipe or socket)" },
        { "link to /dev/zero", makeLink (dir.getChildFile ("zero-link"), "/dev/zero"), "it is not a regular file (a device, pipe or socket)" },
        { "link to /dev/urandom", makeLink (dir.getChildFile ("random-link"), "/dev/urandom"), "it is not a regular file (a device, pipe or socket)" },
        { "missing file", dir.getChildFile ("missing"), "it does not exist" },
        { "dangling link", makeLink (dir.getChildFile ("dangling"), dir.getChildFile ("gone").getFullPathName()), "it does not exist" },
    };

    // Must exist before the loop, because opening a FIFO for reading blocks until a writer
    // appears.
    FifoUnblocker unblocker ({ fifo }, 2000);
    for (const auto& c : cases)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto read = nui::readRegularFile (c.file, 1000);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << c.name;
        if (c.expectedError == nullptr)
        {
            EXPECT_TRUE (read.ok()) << c.name << ": " << read.error;
            juce::MemoryBlock expected;
            c.file.loadFileAsData (expected);
            EXPECT_EQ (read.data, expected) << c.name;
        }
        else
        {
            EXPECT_EQ (read.error, c.expectedError) << c.name;
            // A refused read hands back no partial data.
            EXPECT_EQ (read.data.getSize(), 0u) << c.name;
        }
    }
    EXPECT_EQ (nui::whyNotRegularFile (fifo), "it is not a regular file (a device, pipe or socket)");
    EXPECT_EQ (nui::whyNotRegularFile (dir.getChildFile ("a.txt")), "");
}

TEST_F (FileReader, RegularFilesThatReportNoSizeAreReadToTheEndWithinTheCap)
{
    const juce::File status ("/proc/self/status");
    // Guards the premise of the test: the kernel produces this text on reading, so a reader that
    // sized its buffer from the file size would return nothing.
    ASSERT_EQ (status.getSize(), 0);
    const auto read = nui::readRegularFile (status, 1 << 20);
    ASSERT_TRUE (read.ok()) << read.error;
    EXPECT_TRUE (read.data.toString().contains ("Name:"));
    // The cap has to hold while reading, since a check of the reported size, 0, would let 16
    // through.
    EXPECT_FALSE (nui::readRegularFile (status, 16).ok());
}
