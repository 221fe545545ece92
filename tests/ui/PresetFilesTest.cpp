/*
 * Runs the preset functions of nui against real files under a temporary home: choosing a file
 * name, writing a preset, reading it back, scanning the user folder, and loading or saving
 * favourites. The fixture resolves the folders anew for each test; a test then drops raw text into
 * them or goes through the writer, and compares what the readers return. Scanning and importing
 * get the same documents because they accept different ones. Oversized, deeply nested and endless
 * inputs are also held to time limits. The expected folder and the device paths are those of a
 * Linux system.
 */
#include "PresetTestProcessor.h"
#include "SpecialFiles.h"
#include "TempHome.h"
#include "ui/PresetFiles.h"

#include <gtest/gtest.h>

using namespace presettest;
using testsupport::FifoUnblocker;
using testsupport::makeFifo;
using testsupport::makeLink;

namespace
{
// GoogleTest builds a new fixture for each test, so files left by one test are not seen through
// another's folders.
class PresetFiles : public ::testing::Test
{
protected:
    // Must stay the first member: members are initialised in declaration order, and the folder
    // below has to be resolved after the temporary home is set up, or it could point into the real
    // home.
    TempHome home;
    juce::File dir = nui::presetFolder ("Brackwell");
    juce::File userDir = dir.getChildFile ("User");

    // Creates the folder on each call because it does not exist at the start of a test, and one
    // test deletes it between cases. Bypassing the preset writer lets a test store text that the
    // writer would not produce.
    juce::File put (const juce::String& fileName, const juce::String& text)
    {
        userDir.createDirectory();
        auto f = userDir.getChildFile (fileName);
        f.replaceWithText (text);
        return f;
    }

    // Loads the raw bytes rather than text, so that line endings and a byte-order mark would show
    // up in a comparison.
    static juce::String bytesOf (const juce::File& f)
    {
        juce::MemoryBlock mb;
        f.loadFileAsData (mb);
        return mb.toString();
    }
};

// Has no tag on purpose, so the tag a reader reports for it is that reader's own default. The 40
// is a JSON integer, which readers must still turn into 40.0f.
const char* const minimalDoc = R"({ "format": "quorvi-preset-1", "name": "Warm", "values": { "fix": 40 } })";
} // namespace

TEST_F (PresetFiles, FolderLivesInTheUsersApplicationDataAndReadingCreatesNothing)
{
    EXPECT_EQ (dir, home.root.getChildFile (".config/Quorvi/Brackwell"));

    // Both reads come before the existence check below, which would otherwise not show that
    // reading leaves the disk untouched.
    EXPECT_EQ (nui::loadFavourites (dir).size(), 0);
    EXPECT_TRUE (nui::scanUserPresets (userDir).empty());
    EXPECT_FALSE (home.root.getChildFile (".config").exists());
}

TEST_F (PresetFiles, WrittenFileHasTheExactFormatBytes)
{
    // 0.1f has no exact binary form: widened to double it prints as 0.1000000014901161, and
    // narrowing that text again yields the same float. This is why the values can be compared
    // exactly further down.
    const nui::Preset p { "My Preset", "User", false, { { "fix", 50.0f }, { "air", -3.5f }, { "device", 2.0f }, { "room", 0.1f } } };
    // The empty last argument means the preset has no file yet. Nothing has created the user
    // folder at this point, so the write has to do it.
    const auto file = nui::userPresetFileFor (userDir, p.name, {});
    ASSERT_TRUE (nui::writePresetFile (file, "Brackwell", p));

    EXPECT_EQ (file, userDir.getChildFile ("My Preset.qvrpreset"));
    // Keys in file order, floats widened to double, CR LF, no byte-order mark.
    const juce::String expected = "{\r\n"
                                  "  \"format\": \"quorvi-preset-1\",\r\n"
                                  "  \"plugin\": \"Brackwell\",\r\n"
                                  "  \"name\": \"My Preset\",\r\n"
                                  "  \"tag\": \"User\",\r\n"
                                  "  \"values\": {\r\n"
                                  "    \"fix\": 50.0,\r\n"
                                  "    \"air\": -3.5,\r\n"
                                  "    \"device\": 2.0,\r\n"
                                  "    \"room\": 0.1000000014901161\r\n"
                                  "  }\r\n"
                                  "}";
    EXPECT_EQ (bytesOf (file), expected);

    const auto back = nui::readPresetFile (file, nui::PresetReadMode::import);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->name, "My Preset");
    EXPECT_EQ (back->tag, "User");
    EXPECT_FALSE (back->isFactory);
    EXPECT_EQ (back->file, file);
    // Asserted rather than expected, since the loop indexes the values read back by the size of
    // the original list.
    ASSERT_EQ (back->values.size(), p.values.size());
    for (size_t i = 0; i < p.values.size(); ++i)
    {
        EXPECT_EQ (back->values[i].id, p.values[i].id);
        EXPECT_EQ (back->values[i].value, p.values[i].value) << "float round trip of " << p.values[i].id;
    }
}

TEST_F (PresetFiles, FavouritesDropBlankLinesAndAreWrittenWithCrLf)
{
    dir.createDirectory();
    // Of these lines, the empty one and the one holding just spaces disappear, while the repeated
    // A stays: loading does not remove duplicates.
    dir.getChildFile ("favorites.txt").replaceWithText ("A\n\n  \nA\n");
    auto favourites = nui::loadFavourites (dir);
    EXPECT_EQ (favourites, juce::StringArray ({ "A", "A" }));

    // The spaces around B must survive both directions. Only lines that are blank as a whole are
    // dropped; the others are not trimmed.
    favourites = juce::StringArray ({ "A", " B " });
    ASSERT_TRUE (nui::saveFavourites (dir, favourites));
    // CR LF separates entries and does not end the last one, so two entries give a single line
    // break.
    EXPECT_EQ (bytesOf (dir.getChildFile ("favorites.txt")), "A\r\n B ");
    EXPECT_EQ (nui::loadFavourites (dir), favourites);

    ASSERT_TRUE (nui::saveFavourites (dir, {}));
    EXPECT_EQ (dir.getChildFile ("favorites.txt").getSize(), 0);
}

// A scan needs a JSON object with a non-empty name and falls back to the tag "User". An import
// also demands the right format and at least one value in an object, and falls back to "Imported".
TEST_F (PresetFiles, ScanAndImportReadTheSameFileByTheirOwnRules)
{
    struct Case
    {
        const char* what;
        juce::String text;
        bool scanned;
        const char* scanTag;
        bool imported;
        const char* importTag;
    };
    const std::vector<Case> cases {
        { "complete", R"({ "format": "quorvi-preset-1", "name": "Warm", "tag": "Mine", "values": { "fix": 40 } })", true, "Mine", true, "Mine" },
        { "missing tag", minimalDoc, true, "User", true, "Imported" },
        { "another format", R"({ "format": "other-2", "name": "Warm", "values": { "fix": 40 } })", true, "User", false, "" },
        { "no format", R"({ "name": "Warm", "values": { "fix": 40 } })", true, "User", false, "" },
        { "empty values", R"({ "format": "quorvi-preset-1", "name": "Warm", "values": {} })", true, "User", false, "" },
        { "values not an object", R"({ "format": "quorvi-preset-1", "name": "Warm", "values": [ 1, 2 ] })", true, "User", false, "" },
        { "empty name", R"({ "format": "quorvi-preset-1", "name": "", "values": { "fix": 40 } })", false, "", false, "" },
        { "no name", R"({ "format": "quorvi-preset-1", "values": { "fix": 40 } })", false, "", false, "" },
        { "array root", R"([ { "name": "Warm" } ])", false, "", false, "" },
        { "malformed", R"({ "format": "quorvi-preset-1", "name": "Warm", "values": { "fix": )", false, "", false, "" },
        { "empty file", "", false, "", false, "" },
        { "binary junk", juce::String::repeatedString ("\x01\xff", 100), false, "", false, "" },
    };

    for (const auto& c : cases)
    {
        // Each case starts from an empty folder, so the scan count of one or zero concerns this
        // case's file alone.
        userDir.deleteRecursively();
        const auto f = put ("Take 2.qvrpreset", c.text);

        const auto scanned = nui::scanUserPresets (userDir);
        ASSERT_EQ (scanned.size(), c.scanned ? 1u : 0u) << c.what;
        if (c.scanned)
        {
            EXPECT_EQ (scanned[0].tag, c.scanTag) << c.what;
        }

        const auto imported = nui::readPresetFile (f, nui::PresetReadMode::import);
        ASSERT_EQ (imported.has_value(), c.imported) << c.what;
        if (c.imported)
        {
            EXPECT_EQ (imported->tag, c.importTag) << c.what;
        }
    }
}

TEST_F (PresetFiles, ScanListsOnlyPresetFilesDirectlyInTheUserFolder)
{
    put ("a.qvrpreset", minimalDoc);
    put ("b.json", minimalDoc);
    put ("c.qvrpreset.bak", minimalDoc);
    userDir.getChildFile ("sub").createDirectory();
    userDir.getChildFile ("sub/d.qvrpreset").replaceWithText (minimalDoc);
    // A folder with the preset extension: matching the name is not enough, the entry must also be
    // a file.
    userDir.getChildFile ("folder.qvrpreset").createDirectory();

    const auto scanned = nui::scanUserPresets (userDir);
    ASSERT_EQ (scanned.size(), 1u);
    EXPECT_EQ (scanned[0].file, userDir.getChildFile ("a.qvrpreset"));
    EXPECT_EQ (scanned[0].values[0].id, "fix");
    EXPECT_EQ (scanned[0].values[0].value, 40.0f);
}

TEST_F (PresetFiles, HostileFilesAreSkippedQuickly)
{
    // Deep nesting would overflow the stack of a recursive parser; an
    // oversized file would stall the editor while it opens.
    const auto deep = juce::String::repeatedString ("[", 200000);
    // Format and name are valid, the braces balance and the text is about 600 KB, below the size
    // limit, so depth is what must get it refused.
    const auto deepInValues = R"({ "format": "quorvi-preset-1", "name": "Deep", "values": { "fix": )"
                            + juce::String::repeatedString ("{\"a\":", 100000) + "1" + juce::String::repeatedString ("}", 100000) + "}}";
    // The padding alone is as long as the limit, so the whole document exceeds it although it is
    // otherwise a valid preset.
    const auto huge = R"({ "format": "quorvi-preset-1", "name": "Huge", "values": { "fix": 1 }, "pad": ")"
                    + juce::String::repeatedString ("x", (int) nui::maxPresetFileBytes) + "\" }";
    // 1e300 is finite as a double but overflows a float. The second value shows that the rest of
    // the preset is kept.
    const auto nonFinite = R"({ "format": "quorvi-preset-1", "name": "Big", "values": { "fix": 1e300, "air": 2 } })";

    put ("deep.qvrpreset", deep);
    put ("deepValues.qvrpreset", deepInValues);
    put ("huge.qvrpreset", huge);
    put ("big.qvrpreset", nonFinite);
    put ("ok.qvrpreset", minimalDoc);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto scanned = nui::scanUserPresets (userDir);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);

    juce::StringArray names;
    for (const auto& p : scanned)
        names.add (p.name);
    // Sorted so that the check does not depend on the order in which the scan returns files.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "Big", "Warm" }));

    // A value no float can hold is dropped rather than applied as infinity.
    for (const auto& p : scanned)
        if (p.name == "Big")
        {
            ASSERT_EQ (p.values.size(), 1u);
            EXPECT_EQ (p.values[0].id, "air");
        }

    for (auto* name : { "deep.qvrpreset", "deepValues.qvrpreset", "huge.qvrpreset" })
        EXPECT_FALSE (nui::readPresetFile (userDir.getChildFile (name), nui::PresetReadMode::import).has_value()) << name;

    // Braces inside strings do not count as nesting.
    put ("braces.qvrpreset", R"({ "format": "quorvi-preset-1", "name": "[[[[[[[[[[[[[[[[[[[[[[[[[{{{{{{{{{{\"", "values": { "fix": 1 } })");
    // The name also ends in an escaped quote. A nesting check that took it for the end of the
    // string would lose track of what is inside quotes.
    EXPECT_TRUE (nui::readPresetFile (userDir.getChildFile ("braces.qvrpreset"), nui::PresetReadMode::import).has_value());
}

TEST_F (PresetFiles, EveryUserPresetFileStaysInsideTheUserFolder)
{
    struct Case
    {
        const char* name;
        const char* fileName;
    };
    // Illegal characters are removed, not replaced, while dots and tildes stay: "../../Escape"
    // loses two slashes and keeps four dots. A name with nothing left becomes "Untitled".
    const std::vector<Case> cases {
        { "~Warm", "~Warm.qvrpreset" },
        { "~", "~.qvrpreset" },
        { "../../Escape", "....Escape.qvrpreset" },
        { "/etc/passwd", "etcpasswd.qvrpreset" },
        { "..", "...qvrpreset" },
        { "???", "Untitled.qvrpreset" },
        { "", "Untitled.qvrpreset" },
        { "Mix #1", "Mix 1.qvrpreset" },
    };
    for (const auto& c : cases)
    {
        const auto f = nui::userPresetFileFor (userDir, c.name, {});
        // Joined as text: getChildFile would itself read "~" as a home folder.
        const juce::File expected (userDir.getFullPathName() + "/" + c.fileName);
        EXPECT_EQ (f, expected) << c.name;
        ASSERT_TRUE (nui::writePresetFile (f, "Brackwell", { c.name, "User", false, { { "fix", 1.0f } } })) << c.name;
        EXPECT_TRUE (expected.existsAsFile()) << c.name;
        f.deleteFile();
    }
    // Each expected file has been deleted by now, so a preset found anywhere under the home was
    // written to the wrong place.
    EXPECT_EQ (home.root.findChildFiles (juce::File::findFiles, true, "*.qvrpreset").size(), 0);
}

TEST_F (PresetFiles, NamesSharingALegalFileNameGetTheirOwnFiles)
{
    // Each file must be written before the next name is chosen, because a clash is found by what
    // is already on disk. All three names reduce to "Mix 1", giving the plain name, then (2), then
    // (3).
    const auto first = nui::userPresetFileFor (userDir, "Mix #1", {});
    ASSERT_TRUE (nui::writePresetFile (first, "Brackwell", { "Mix #1", "User", false, { { "fix", 1.0f } } }));
    const auto second = nui::userPresetFileFor (userDir, "Mix 1", {});
    ASSERT_TRUE (nui::writePresetFile (second, "Brackwell", { "Mix 1", "User", false, { { "fix", 2.0f } } }));
    const auto third = nui::userPresetFileFor (userDir, "Mix 1#", {});
    ASSERT_TRUE (nui::writePresetFile (third, "Brackwell", { "Mix 1#", "User", false, { { "fix", 3.0f } } }));

    EXPECT_EQ (first, userDir.getChildFile ("Mix 1.qvrpreset"));
    EXPECT_EQ (second, userDir.getChildFile ("Mix 1 (2).qvrpreset"));
    EXPECT_EQ (third, userDir.getChildFile ("Mix 1 (3).qvrpreset"));
    // The name stored in the document keeps its "#", and still being there shows that the later
    // writes did not overwrite the first file.
    EXPECT_EQ (nui::readPresetFile (first, nui::PresetReadMode::scan)->name, "Mix #1");

    // A preset that has its own file keeps writing to it.
    EXPECT_EQ (nui::userPresetFileFor (userDir, "Mix 1", second), second);
    EXPECT_EQ (nui::scanUserPresets (userDir).size(), 3u);
}

TEST_F (PresetFiles, CurrentSoundValuesSkipUtilityAndUnrangedParameters)
{
    // Declared before the processor so that JUCE is initialised first and shut down last.
    juce::ScopedJuceInitialiser_GUI gui;
    TestProcessor proc;
    proc.setPlain ("fix", 12.0f);
    proc.setPlain ("device", 7.0f);

    const auto values = nui::currentSoundValues (proc.tree);
    juce::StringArray ids;
    for (const auto& v : values)
        ids.add (v.id);
    EXPECT_EQ (ids, juce::StringArray ({ "fix", "air", "device", "gate", "room" }));
    // Indexes follow the id order checked above: 0 is "fix" and 2 is "device". The comparison
    // allows for tiny rounding in the parameter's conversions.
    EXPECT_FLOAT_EQ (values[0].value, 12.0f);
    EXPECT_FLOAT_EQ (values[2].value, 7.0f);
}

TEST_F (PresetFiles, SpecialFilesInThePresetFolderNeitherHangNorExhaustMemory)
{
    // A folder the user shares or syncs can hold anything: a link to a FIFO
    // would wait forever for a writer, one to /dev/zero never ends.
    const auto fifo = makeFifo (home.root.getChildFile ("pipe"));
    FifoUnblocker unblocker ({ fifo }, 2000);
    // A normal preset beside the links shows that a scan skips the special entry and still returns
    // the rest.
    put ("ok.qvrpreset", minimalDoc);

    struct Case
    {
        const char* what;
        juce::String target;
    };
    const Case cases[] = { { "FIFO", fifo.getFullPathName() }, { "zero", "/dev/zero" }, { "random", "/dev/urandom" } };
    for (const auto& c : cases)
    {
        makeLink (userDir.getChildFile (juce::String (c.what) + ".qvrpreset"), c.target);
        makeLink (dir.getChildFile ("favorites.txt"), c.target);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto scanned = nui::scanUserPresets (userDir);
        const auto favourites = nui::loadFavourites (dir);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << c.what;

        ASSERT_EQ (scanned.size(), 1u) << c.what;
        EXPECT_EQ (scanned[0].name, "Warm") << c.what;
        EXPECT_TRUE (favourites.isEmpty()) << c.what;

        juce::String why;
        EXPECT_FALSE (nui::readPresetFile (userDir.getChildFile (juce::String (c.what) + ".qvrpreset"), nui::PresetReadMode::import, &why));
        EXPECT_EQ (why, "it is not a regular file (a device, pipe or socket)") << c.what;
        // Deletes the links themselves, not their targets. The favourites link has the same name
        // in each round, so it must be gone before the next one is made.
        userDir.getChildFile (juce::String (c.what) + ".qvrpreset").deleteFile();
        dir.getChildFile ("favorites.txt").deleteFile();
    }
}

TEST_F (PresetFiles, RefusedFilesSayWhy)
{
    struct Case
    {
        const char* fileName;
        juce::String text;
        const char* why;
    };
    // The cases also fix the order of checks. The 200000 open brackets are invalid JSON too, yet
    // depth is reported, and the blank text one byte over the limit is reported as too large, so
    // both checks come before parsing. The format case has a valid name and value, leaving the
    // format as its sole fault.
    const Case cases[] = {
        { "garbage.qvrpreset", "not json at all {", "it is not a JSON document" },
        { "array.qvrpreset", "[1, 2]", "it is not a preset file" },
        { "format.qvrpreset", R"({ "format": "other", "name": "X", "values": { "fix": 1 } })", "it is not in the preset format \"quorvi-preset-1\"" },
        { "noname.qvrpreset", R"({ "format": "quorvi-preset-1", "values": { "fix": 1 } })", "the preset has no name" },
        { "novalues.qvrpreset", R"({ "format": "quorvi-preset-1", "name": "X", "values": {} })", "the preset holds no values" },
        { "deep.qvrpreset", juce::String::repeatedString ("[", 200000), "it is nested too deeply to be a preset" },
        { "huge.qvrpreset", juce::String::repeatedString (" ", (int) nui::maxPresetFileBytes + 1), "it is larger than 1 MB" },
    };
    for (const auto& c : cases)
    {
        // Fresh for each case, so a reason left from the previous file cannot satisfy the
        // comparison.
        juce::String why;
        EXPECT_FALSE (nui::readPresetFile (put (c.fileName, c.text), nui::PresetReadMode::import, &why)) << c.fileName;
        EXPECT_EQ (why, c.why) << c.fileName;
    }
}
