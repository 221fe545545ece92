/*
 * Exercises the preset strip of an editor from end to end: listing, stepping, favourites,
 * randomizing, saving, deleting, import, export, dialogs, layout and painting. Tests open a
 * browser on a test processor whose files live under a temporary home, act through its methods or
 * child buttons, then compare the selection, the parameters, the recorded host events and the
 * files on disk. Opening a second browser on the same processor and folder stands for closing and
 * reopening an editor. Failures are expected as messages through onProblem, with lists and
 * selection left as they were.
 */
#include "BareXServer.h"
#include "PresetTestProcessor.h"
#include "SpecialFiles.h"
#include "TempHome.h"
#include "ui/PresetBrowser.h"
#include "ui/ZovaLookAndFeel.h"

#include <gtest/gtest.h>

using namespace presettest;

namespace
{
const juce::String star = juce::String::fromUTF8 ("\xe2\x98\x85  ");

// The fix values differ between the three presets, so reading that one parameter tells which
// preset was applied. Filtered indexes are 0 for Clean, 1 for Warm and 2 for Call as long as no
// user preset joins an earlier section.
std::vector<nui::Preset> factoryTable()
{
    return { { "Clean", "Subtle", true, { { "fix", 10.0f } } },
             { "Warm", "Subtle", true, { { "fix", 30.0f }, { "device", 2.0f } } },
             { "Call", "Phone", true, { { "fix", 60.0f }, { "gate", 1.0f } } } };
}

// Member order matters: the temporary home is created first, so the preset folder computed for
// userDir already lies inside it, and the processor exists before the log that observes it.
// Messages and applied presets are collected in problems and applied, which tests reset when they
// need to count from a certain point.
class Browser : public ::testing::Test
{
protected:
    TempHome home;
    BareXServerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI gui;
    TestProcessor proc;
    HostLog host { proc };
    juce::StringArray problems;
    int applied = 0;
    juce::File userDir = nui::presetFolder ("Brackwell").getChildFile ("User");

    // Builds a browser on the fixture's processor unless another one is given. Its callbacks write
    // into this fixture, so browsers opened by one test share the same counters. The size of 600
    // by 40 is wide enough for the star and menu buttons to show.
    std::unique_ptr<nui::PresetBrowser> open (std::vector<nui::Preset> table = factoryTable(), TestProcessor* p = nullptr)
    {
        auto b = std::make_unique<nui::PresetBrowser> ((p != nullptr ? *p : proc).tree, "Brackwell", juce::Colours::orange, std::move (table));
        b->onProblem = [this] (const juce::String& m) { problems.add (m); };
        b->onPresetApplied = [this] { ++applied; };
        b->setSize (600, 40);
        return b;
    }

    // Combo entries as shown: "# Tag" for headings, item texts otherwise.
    static juce::StringArray comboEntries (nui::PresetBrowser& b)
    {
        juce::StringArray out;
        auto& box = combo (b);
        juce::PopupMenu::MenuItemIterator it (*box.getRootMenu());
        // Item IDs must run from 1 without gaps, and headings use none up. That keeps the ID equal
        // to the filtered index plus 1 and leaves 0 for "nothing selected".
        int expectedId = 1;
        while (it.next())
        {
            const auto& item = it.getItem();
            if (item.isSectionHeader)
                out.add ("# " + item.text);
            else
            {
                EXPECT_EQ (item.itemID, expectedId++) << item.text;
                out.add (item.text);
            }
        }
        return out;
    }

    // Children are found by component ID, so the tests rely on the IDs presetBox, prev, next, star
    // and more staying as they are.
    static juce::ComboBox& combo (nui::PresetBrowser& b) { return *dynamic_cast<juce::ComboBox*> (b.findChildWithID ("presetBox")); }
    static juce::Button& button (nui::PresetBrowser& b, const char* id) { return *dynamic_cast<juce::Button*> (b.findChildWithID (id)); }
    // The index refers to the filtered list, not to the user or factory list, and is -1 when no
    // preset is selected.
    static juce::String currentName (nui::PresetBrowser& b)
    {
        const auto i = b.getCurrentIndex();
        return i >= 0 ? b.getFilteredPresets()[(size_t) i].name : juce::String ("<none>");
    }
    juce::String presetNameProperty() { return proc.tree.state.getProperty (nui::presetNameProperty).toString(); }

    // Joins the path by hand because getChildFile treats a name that begins with "~" as a path of
    // its own and would leave the user folder.
    juce::File userFile (const juce::String& fileName) { return juce::File (userDir.getFullPathName() + "/" + fileName); }

    // Puts the file outside the user folder, so an import has to make its own copy there.
    juce::File writeDropFile (const juce::String& fileName, const juce::String& text)
    {
        auto f = home.root.getChildFile ("drop").getChildFile (fileName);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text);
        return f;
    }

    static juce::var readJson (const juce::File& f) { return juce::JSON::parse (f.loadFileAsString()); }

    void setSound (float fix, float device, float room)
    {
        proc.setPlain ("fix", fix);
        proc.setPlain ("device", device);
        proc.setPlain ("room", room);
    }

    // Covers all parameters, including the ones presets leave out, in the 0..1 form the host sees,
    // so two snapshots can be compared exactly.
    std::vector<float> normalisedValues()
    {
        std::vector<float> v;
        for (auto* p : proc.getParameters())
            v.push_back (p->getValue());
        return v;
    }
};
} // namespace

TEST_F (Browser, ListGroupsTagsInFirstAppearanceOrderFactoryBeforeUser)
{
    struct Case
    {
        const char* what;
        std::vector<nui::Preset> factory;
        std::vector<std::pair<const char*, const char*>> userFiles; // name, tag
        juce::StringArray expected;
    };
    // Headings appear once there is more than one tag. A user preset whose tag already exists
    // joins that section after the factory entries, as Extra does behind Call, while a new tag
    // opens a section at the end.
    const std::vector<Case> cases {
        { "one tag: no headings", { { "A", "Subtle", true, {} }, { "B", "Subtle", true, {} } }, {}, { "A", "B" } },
        { "user-only tag after the factory sections", factoryTable(), { { "Extra", "Phone" }, { "Mine", "User" } },
          { "# Subtle", "Clean", "Warm", "# Phone", "Call", "Extra", "# User", "Mine" } },
        { "empty tags read as General", { { "Clean", "Subtle", true, {} }, { "Init", "", true, {} } }, { { "Blank", "" } },
          { "# Subtle", "Clean", "# General", "Init", "Blank" } },
    };

    for (const auto& c : cases)
    {
        // Files left from the previous case would otherwise show up in the next list.
        userDir.deleteRecursively();
        for (auto [name, tag] : c.userFiles)
            nui::writePresetFile (userFile (juce::String (name) + ".qvrpreset"), "Brackwell", { name, tag, false, { { "fix", 1.0f } } });

        // Opened after the files are written, because the browser has to find them when it is
        // created.
        auto b = open (c.factory);
        EXPECT_EQ (comboEntries (*b), c.expected) << c.what;
        EXPECT_EQ (b->getCurrentIndex(), -1) << c.what;
        EXPECT_EQ (combo (*b).getSelectedId(), 0) << c.what;
    }
}

TEST_F (Browser, OpeningSelectsTheRememberedPresetWithoutApplyingIt)
{
    proc.setPlain ("fix", 99.0f);
    proc.tree.state.setProperty (nui::presetNameProperty, "Call", nullptr);
    // Drops the events caused by the setup, so whatever is logged afterwards comes from opening
    // the browser.
    host.clear();

    auto b = open();
    EXPECT_EQ (currentName (*b), "Call");
    EXPECT_EQ (combo (*b).getText(), "Call");
    EXPECT_TRUE (host.events.empty());
    // The restored session holds 99 where the preset says 60; selecting the name must not
    // overwrite the user's changes.
    EXPECT_FLOAT_EQ (proc.plain ("fix"), 99.0f);
    EXPECT_EQ (applied, 0);

    proc.tree.state.setProperty (nui::presetNameProperty, "Gone", nullptr);
    auto other = open();
    EXPECT_EQ (other->getCurrentIndex(), -1);
    EXPECT_EQ (combo (*other).getSelectedId(), 0);
    // A remembered name that matches no preset leaves the box empty, and the placeholder tells the
    // user that the sound is their own.
    EXPECT_EQ (combo (*other).getTextWhenNothingSelected(), "Custom");

    // Opening an editor creates no folder.
    EXPECT_FALSE (home.root.getChildFile (".config/Quorvi").exists());
}

TEST_F (Browser, PreviousAndNextWrapAndStartFromEitherEnd)
{
    auto b = open();
    struct Step
    {
        const char* action;
        const char* expected;
        float fix;
    };
    // With nothing selected, "prev" starts at the last entry. Then next wraps from Call to Clean,
    // prev wraps back to Call, another prev reaches Warm and the final next returns to Call.
    const std::vector<Step> steps { { "prev", "Call", 60.0f }, { "next", "Clean", 10.0f }, { "prev", "Call", 60.0f },
                                    { "prev", "Warm", 30.0f }, { "next", "Call", 60.0f } };
    for (const auto& s : steps)
    {
        // triggerClick posts a message instead of clicking at once, so the dispatch loop has to
        // run before the result is checked.
        button (*b, s.action).triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        EXPECT_EQ (currentName (*b), s.expected) << s.action;
        EXPECT_FLOAT_EQ (proc.plain ("fix"), s.fix) << s.action;
        EXPECT_EQ (presetNameProperty(), s.expected);
    }
    EXPECT_EQ (applied, (int) steps.size());

    b->rebuildFilteredList(); // clears the selection
    b->next();
    EXPECT_EQ (currentName (*b), "Clean");

    // Three entries have indexes 0 to 2, so both calls are out of range and must leave the
    // selection alone.
    b->applyFiltered (3);
    b->applyFiltered (-1);
    EXPECT_EQ (currentName (*b), "Clean");

    auto empty = open ({});
    // Stepping or starring in an empty list does nothing, and in particular writes no favourites
    // file.
    empty->previous();
    empty->next();
    empty->toggleFavourite();
    EXPECT_EQ (empty->getCurrentIndex(), -1);
    EXPECT_FALSE (nui::presetFolder ("Brackwell").exists());
}

TEST_F (Browser, StarMarksFavouritesThatPersistAcrossEditors)
{
    auto b = open();
    b->toggleFavourite(); // nothing selected
    EXPECT_FALSE (nui::presetFolder ("Brackwell").exists());

    b->applyFiltered (1);
    b->toggleFavourite();
    // The star is part of the shown text only; the preset's own name stays plain, as the next
    // check confirms.
    EXPECT_EQ (comboEntries (*b).joinIntoString ("|"), "# Subtle|Clean|" + star + "Warm|# Phone|Call");
    EXPECT_EQ (currentName (*b), "Warm");
    EXPECT_TRUE (button (*b, "star").getToggleState());
    EXPECT_EQ (button (*b, "star").getTooltip(), "Remove from favorites");

    b->applyFiltered (2);
    b->toggleFavourite();
    // Names are kept in the order they were starred, with a line break between them but none at
    // the end.
    EXPECT_EQ (nui::presetFolder ("Brackwell").getChildFile ("favorites.txt").loadFileAsString(), "Warm\r\nCall");

    auto second = open();
    EXPECT_EQ (second->getFavourites(), juce::StringArray ({ "Warm", "Call" }));
    second->applyFiltered (1);
    EXPECT_TRUE (button (*second, "star").getToggleState());

    // Un-starring removes every copy of the name.
    nui::presetFolder ("Brackwell").getChildFile ("favorites.txt").replaceWithText ("Warm\nCall\nWarm");
    auto third = open();
    third->applyFiltered (1);
    third->toggleFavourite();
    EXPECT_EQ (third->getFavourites(), juce::StringArray ({ "Call" }));
    EXPECT_FALSE (button (*third, "star").getToggleState());
    EXPECT_EQ (button (*third, "star").getTooltip(), "Add to favorites");
}

TEST_F (Browser, OneFavouriteStarsEveryPresetOfThatNameAndKeepsTheStarredOneSelected)
{
    // Favourites are stored by name, not by entry, so two presets called Warm can only be starred
    // together.
    auto b = open ({ { "Warm", "Subtle", true, { { "fix", 1.0f } } }, { "Warm", "Phone", true, { { "fix", 2.0f } } } });
    b->applyFiltered (1);
    b->toggleFavourite();
    EXPECT_EQ (comboEntries (*b).joinIntoString ("|"), "# Subtle|" + star + "Warm|# Phone|" + star + "Warm");
    // The selection stays on the preset that was applied, not the first of its name.
    EXPECT_EQ (b->getCurrentIndex(), 1);
    EXPECT_EQ (combo (*b).getSelectedId(), 2);
    EXPECT_TRUE (button (*b, "star").getToggleState());
}

TEST_F (Browser, FailedFavouriteWriteIsReportedAndUndone)
{
    auto b = open();
    // A folder that cannot be replaced sits where the file goes.
    nui::presetFolder ("Brackwell").getChildFile ("favorites.txt/inside").create();
    b->applyFiltered (1);
    b->toggleFavourite();
    EXPECT_EQ (problems.size(), 1);
    // The change in memory is taken back as well, so the list, the button and the disk agree
    // again.
    EXPECT_TRUE (b->getFavourites().isEmpty());
    EXPECT_FALSE (button (*b, "star").getToggleState());
    EXPECT_EQ (currentName (*b), "Warm");
}

TEST_F (Browser, RandomizeLandsEverySoundParameterInTheMiddleOfItsRange)
{
    auto b = open();
    // Selects a preset first, so that the checks at the end can prove randomizing clears the
    // selection.
    b->applyFiltered (1);
    // Utility parameters get values of their own, so a write to them would be noticed.
    proc.setPlain ("output", -5.0f);
    proc.setPlain ("bypass", 1.0f);
    // Applying Warm above already counted once.
    applied = 0;

    // Includes the smallest and the largest 64-bit seed, so the generator is also tried at the
    // ends of its input range.
    for (std::uint64_t seed : { 0ull, 1ull, 0xffffffffffffffffull, 0x123456789abcdefull, 987654321ull })
    {
        host.clear();
        b->randomizeWithSeed (seed);

        // One gesture per sound parameter, in parameter order, utility and
        // unranged parameters left alone.
        juce::StringArray ids;
        for (const auto& [id, v] : host.written)
        {
            ids.add (id);
            // Bounds are in normalised form: 0.12 may occur, 0.88 may not. Staying off both ends
            // avoids extreme sounds.
            EXPECT_GE (v, 0.12f) << id << " seed " << seed;
            EXPECT_LT (v, 0.88f) << id << " seed " << seed;
        }
        // Comparing the whole list also proves that each parameter is written exactly once per
        // run.
        EXPECT_EQ (ids, juce::StringArray ({ "fix", "air", "device", "gate", "room" }));
        EXPECT_EQ (host.count ("begin fix"), 1);
        EXPECT_EQ (host.count ("end room"), 1);
    }
    for (int i = 0; i < 200; ++i)
    {
        host.clear();
        // The public call takes no seed, so many runs stand in for chosen ones; ASSERT ends the
        // test at the first value out of range instead of repeating the failure.
        b->randomize();
        for (const auto& [id, v] : host.written)
            ASSERT_TRUE (v >= 0.12f && v < 0.88f) << id << " " << v;
    }
    for (auto* id : { "fix", "air", "room" })
    {
        EXPECT_GE (proc.param (id).getValue(), 0.12f);
        EXPECT_LT (proc.param (id).getValue(), 0.88f);
    }

    EXPECT_FLOAT_EQ (proc.plain ("output"), -5.0f);
    EXPECT_FLOAT_EQ (proc.plain ("bypass"), 1.0f);
    EXPECT_FLOAT_EQ (proc.unranged->getValue(), 0.3f);
    // A random sound belongs to no preset: selection, star and remembered name are cleared, and
    // onPresetApplied is not called.
    EXPECT_EQ (b->getCurrentIndex(), -1);
    EXPECT_EQ (combo (*b).getSelectedId(), 0);
    EXPECT_FALSE (button (*b, "star").getToggleState());
    EXPECT_EQ (presetNameProperty(), "");
    EXPECT_EQ (applied, 0);
}

TEST_F (Browser, MoreMenuOffersDeleteOnlyForTheSelectedUserPreset)
{
    auto b = open();
    const auto entries = [&]
    {
        juce::StringArray out;
        auto menu = b->buildMoreMenu();
        juce::PopupMenu::MenuItemIterator it (menu);
        while (it.next())
            out.add (it.getItem().isSeparator ? juce::String ("--")
                                              : juce::String (it.getItem().itemID) + " " + it.getItem().text + (it.getItem().isEnabled ? "" : " (off)"));
        return out;
    };

    // The numbers are the item IDs passed to handleMoreMenuResult, so the order shown is
    // independent of them. Delete stays in the list but is disabled.
    const juce::StringArray withoutDelete { "4 Randomize sound", "--", "1 Save as user preset...", "2 Export preset file...", "3 Delete user preset (off)" };
    EXPECT_EQ (entries(), withoutDelete);
    b->applyFiltered (0);
    EXPECT_EQ (entries(), withoutDelete);

    b->saveUserPreset ("Mine", "User");
    // Saving selects the new user preset, which enables the entry. Index 4 counts the separator
    // too.
    EXPECT_EQ (entries()[4], "3 Delete user preset");

    b->handleMoreMenuResult (3);
    EXPECT_TRUE (b->getUserPresets().empty());
    // 0 is the result of a menu closed without a choice and 99 matches no entry; both must be
    // ignored.
    b->handleMoreMenuResult (0);
    b->handleMoreMenuResult (99);
}

TEST_F (Browser, SavedPresetIsWrittenAndRestoresEveryValueInANewEditor)
{
    setSound (12.5f, 7.0f, 33.0f);
    proc.setPlain ("air", -2.25f);
    proc.setPlain ("gate", 1.0f);
    proc.setPlain ("output", -3.0f);
    // Taken before saving, to show at the end that neither the save nor the second processor's
    // load changed this one.
    const auto saved = normalisedValues();
    {
        auto b = open();
        b->saveUserPreset ("My Preset", "User");
        EXPECT_EQ (currentName (*b), "My Preset");
        EXPECT_FALSE (b->getFilteredPresets()[(size_t) b->getCurrentIndex()].isFactory);
        EXPECT_EQ (presetNameProperty(), "My Preset");
        // Saving reports the preset as applied even though the sound already matches and no
        // parameter needs to be set.
        EXPECT_EQ (applied, 1);
        EXPECT_EQ (comboEntries (*b).joinIntoString ("|"), "# Subtle|Clean|Warm|# Phone|Call|# User|My Preset");
    }

    const auto file = userDir.getChildFile ("My Preset.qvrpreset");
    ASSERT_TRUE (file.existsAsFile());
    const auto json = readJson (file);
    EXPECT_EQ (json["plugin"].toString(), "Brackwell");
    // Just the five sound parameters are stored; the loop below makes sure that the utility ones
    // stay out.
    EXPECT_EQ (json["values"].getDynamicObject()->getProperties().size(), 5);
    for (auto* utility : { "output", "bypass", "match" })
        EXPECT_FALSE (json["values"].hasProperty (utility)) << utility;

    // A second processor with its own values: whatever matches after loading must have come
    // through the file. Its output of 6 has to survive, because the preset does not contain that
    // parameter.
    TestProcessor fresh;
    fresh.setPlain ("output", 6.0f);
    auto b = open (factoryTable(), &fresh);
    // Searches by name, so the test does not depend on where the user section places the entry.
    const auto index = [&]
    {
        for (size_t i = 0; i < b->getFilteredPresets().size(); ++i)
            if (b->getFilteredPresets()[i].name == "My Preset")
                return (int) i;
        return -1;
    }();
    ASSERT_GE (index, 0);
    b->applyFiltered (index);
    // The small tolerance allows for the trip through JSON text and the conversion to and from
    // plain values.
    for (auto* id : { "fix", "air", "device", "gate", "room" })
        EXPECT_NEAR (fresh.param (id).getValue(), proc.param (id).getValue(), 1.0e-6f) << id;
    EXPECT_FLOAT_EQ (fresh.plain ("output"), 6.0f);
    EXPECT_EQ (normalisedValues(), saved);
}

TEST_F (Browser, SaveTrimsTheFieldsAndFillsEmptyOnes)
{
    struct Case
    {
        const char* name;
        const char* tag;
        const char* storedName;
        const char* storedTag;
    };
    auto b = open();
    // Fields are trimmed before the test for emptiness, so a name of one space becomes "Untitled"
    // just like an empty one, and a blank tag becomes "User".
    for (const auto& c : { Case { "  Bright  ", "  ", "Bright", "User" }, Case { "", "Mine", "Untitled", "Mine" },
                           Case { " ", " Vox ", "Untitled", "Vox" } })
    {
        b->saveUserPreset (c.name, c.tag);
        const auto& current = b->getFilteredPresets()[(size_t) b->getCurrentIndex()];
        EXPECT_EQ (current.name, c.storedName);
        EXPECT_EQ (current.tag, c.storedTag);
        // Checked in the file as well, so the list and the disk hold the same cleaned text.
        EXPECT_EQ (readJson (current.file)["tag"].toString(), c.storedTag);
    }
    EXPECT_EQ (b->getUserPresets().size(), 2u); // the second Untitled replaced the first
    EXPECT_EQ (userDir.findChildFiles (juce::File::findFiles, false).size(), 2);
}

TEST_F (Browser, SavingUnderAFactoryNameKeepsTheSoundExactly)
{
    auto b = open();
    b->applyFiltered (1); // factory Warm
    // Moves the sound away from factory Warm, so selecting the factory entry by mistake and
    // applying it would show.
    setSound (77.7f, 5.0f, 41.3f);
    // Set in normalised form to a value with many digits, so even a needless write of a rounded
    // copy would break the exact comparison below.
    proc.param ("air").setValueNotifyingHost (0.123456f);
    const auto before = normalisedValues();
    host.clear();

    b->saveUserPreset ("Warm", "User");

    // After saving, the new entry is selected without being applied, because applying it could
    // disturb the live sound or fill the host's undo history.
    EXPECT_TRUE (host.events.empty()) << host.events.size() << " parameter events after saving";
    EXPECT_EQ (normalisedValues(), before);
    EXPECT_EQ (currentName (*b), "Warm");
    EXPECT_FALSE (b->getFilteredPresets()[(size_t) b->getCurrentIndex()].isFactory);
    EXPECT_EQ (presetNameProperty(), "Warm");
}

TEST_F (Browser, ReopeningSelectsThePresetWhoseValuesThePluginHoldsWhenTwoShareAName)
{
    auto b = open();
    b->applyFiltered (1); // factory Warm
    setSound (77.0f, 5.0f, 41.0f);
    b->saveUserPreset ("Warm", "User");
    b.reset();

    // The session stores the name alone, so values have to decide between the two. The list is
    // Clean, factory Warm, Call, user Warm: next from index 3 wraps to Clean, next from index 1
    // gives Call, which proves the right entry was selected.
    struct Case
    {
        const char* what;
        int applyFirst;          // entry applied before the session is saved; -1: the user preset as saved
        bool expectFactory;
        const char* afterNext;
    };
    const Case cases[] = {
        { "user preset restored with the session", -1, false, "Clean" },
        { "factory preset restored with the session", 1, true, "Call" },
    };
    for (const auto& c : cases)
    {
        // The temporary browser applies the factory preset and is gone at the end of the
        // statement; what remains is the processor's state, as in a saved session.
        if (c.applyFirst >= 0)
            open()->applyFiltered (c.applyFirst);
        ASSERT_EQ (presetNameProperty(), "Warm") << c.what;

        auto reopened = open();
        EXPECT_EQ (currentName (*reopened), "Warm") << c.what;
        EXPECT_EQ (reopened->getFilteredPresets()[(size_t) reopened->getCurrentIndex()].isFactory, c.expectFactory) << c.what;
        reopened->next();
        EXPECT_EQ (currentName (*reopened), c.afterNext) << c.what;
        // Back to what the session held for the next case.
        reopened->previous();
    }
}

TEST_F (Browser, NamesSharingAFileNameNeverOverwriteEachOther)
{
    auto b = open();
    setSound (11.0f, 1.0f, 10.0f);
    // "#" is not kept in file names, so "Mix #1" and "Mix 1" both ask for "Mix 1.qvrpreset". The
    // first gets it, the second moves to "Mix 1 (2).qvrpreset". Ownership goes by the name inside
    // the file, so saving "Mix 1" again replaces the second file and not the first.
    b->saveUserPreset ("Mix #1", "User");
    setSound (22.0f, 2.0f, 20.0f);
    b->saveUserPreset ("Mix 1", "User");
    setSound (33.0f, 3.0f, 30.0f);
    b->saveUserPreset ("Mix 1", "User"); // replaces its own file only

    ASSERT_EQ (b->getUserPresets().size(), 2u);
    EXPECT_EQ (userDir.findChildFiles (juce::File::findFiles, false).size(), 2);
    const auto first = readJson (userDir.getChildFile ("Mix 1.qvrpreset"));
    EXPECT_EQ (first["name"].toString(), "Mix #1");
    EXPECT_FLOAT_EQ ((float) first["values"]["fix"], 11.0f);
    const auto second = readJson (userDir.getChildFile ("Mix 1 (2).qvrpreset"));
    EXPECT_EQ (second["name"].toString(), "Mix 1");
    EXPECT_FLOAT_EQ ((float) second["values"]["fix"], 33.0f);

    // A new editor reads both back.
    auto again = open();
    EXPECT_EQ (again->getUserPresets().size(), 2u);
}

TEST_F (Browser, PresetNamedLikeAHomeFolderIsSavedInsideTheUserFolder)
{
    auto b = open();
    // A leading "~" means a home folder to juce::File, so a path built carelessly from this name
    // would end up outside the user folder.
    b->saveUserPreset ("~Warm", "User");
    const auto file = userFile ("~Warm.qvrpreset");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (b->getFilteredPresets()[(size_t) b->getCurrentIndex()].file, file);

    // Deleting has to use the stored path, which leads back to the same file.
    b->deleteCurrentUserPreset();
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (b->getUserPresets().empty());
    EXPECT_TRUE (problems.isEmpty());
}

TEST_F (Browser, FailedSaveLeavesTheListsAndSaysSo)
{
    auto b = open();
    b->applyFiltered (2);
    userDir.getParentDirectory().createDirectory();
    userDir.replaceWithText ("not a folder"); // the User folder cannot be made

    b->saveUserPreset ("Lost", "User");
    EXPECT_EQ (problems.size(), 1);
    EXPECT_TRUE (problems[0].contains ("Lost")) << problems[0];
    EXPECT_TRUE (b->getUserPresets().empty());
    EXPECT_EQ (b->getFilteredPresets().size(), 3u);
    // The earlier selection and the remembered name stay on Call, so the editor does not claim a
    // preset that was never stored.
    EXPECT_EQ (currentName (*b), "Call");
    EXPECT_EQ (presetNameProperty(), "Call");
}

TEST_F (Browser, DeleteRemovesExactlyThePresetsOwnFileAndItsFavourite)
{
    auto b = open();
    b->saveUserPreset ("Mix #1", "User");
    b->saveUserPreset ("Mix 1", "User");
    b->saveUserPreset ("Warm", "User");
    // The user Warm is selected because it was just saved, but the star goes by name and so covers
    // the factory Warm too.
    b->toggleFavourite(); // stars both Warm presets
    const auto values = normalisedValues();

    b->deleteCurrentUserPreset(); // the user Warm
    // Deleting takes the name off the favourites, so the factory Warm loses its star as well.
    EXPECT_FALSE (b->getFavourites().contains ("Warm"));
    EXPECT_EQ (nui::presetFolder ("Brackwell").getChildFile ("favorites.txt").loadFileAsString(), "");
    EXPECT_EQ (b->getCurrentIndex(), -1);

    // The last entry belongs to the user section at the end. The assertion after it makes sure the
    // right preset is selected before it is deleted.
    b->applyFiltered ((int) b->getFilteredPresets().size() - 1);
    ASSERT_EQ (currentName (*b), "Mix 1");
    b->deleteCurrentUserPreset();

    // The two presets want the same file name, so a delete that rebuilt the path from the name
    // would remove the wrong one.
    EXPECT_TRUE (userDir.getChildFile ("Mix 1.qvrpreset").existsAsFile()) << "Mix #1 must survive";
    EXPECT_FALSE (userDir.getChildFile ("Mix 1 (2).qvrpreset").exists());
    ASSERT_EQ (b->getUserPresets().size(), 1u);
    EXPECT_EQ (b->getUserPresets()[0].name, "Mix #1");
    // A new browser reads the folder again, so this checks the disk and not the list in memory.
    EXPECT_EQ (open()->getUserPresets().size(), 1u);
    EXPECT_TRUE (problems.isEmpty());

    b->applyFiltered (0);
    host.clear();
    b->deleteCurrentUserPreset(); // factory: nothing happens
    // Three factory presets plus the remaining Mix #1.
    EXPECT_EQ (b->getFilteredPresets().size(), 4u);
    EXPECT_TRUE (host.events.empty());
    (void) values;
}

TEST_F (Browser, FailedDeleteLeavesTheListsAndSaysSo)
{
    auto b = open();
    b->saveUserPreset ("Keep", "User");
    b->toggleFavourite();
    // A copy of the path, taken while the preset is still in the list.
    const auto file = b->getUserPresets()[0].file;

    // Something that cannot be deleted now sits where the file was.
    file.deleteFile();
    // A folder with content cannot be removed by a plain file delete, so the deletion fails
    // whatever the user's permissions are.
    file.getChildFile ("inside").create();

    b->deleteCurrentUserPreset();
    EXPECT_EQ (problems.size(), 1);
    EXPECT_EQ (b->getUserPresets().size(), 1u);
    EXPECT_EQ (currentName (*b), "Keep");
    // The favourite is dropped only after the file is gone, so a failed delete keeps the star too.
    EXPECT_TRUE (b->getFavourites().contains ("Keep"));
}

TEST_F (Browser, ImportAppliesThePresetTheFileContains)
{
    // One factory preset bears the name of the dropped file, so choosing by file name would apply
    // Take 2 with fix 5 instead of the 44 inside the file.
    auto b = open ({ { "Take 2", "Subtle", true, { { "fix", 5.0f } } }, { "Warm", "Subtle", true, { { "fix", 30.0f } } } });
    const auto dropped = writeDropFile ("Take 2.qvrpreset",
                                        R"({ "format": "quorvi-preset-1", "plugin": "Other", "name": "Warm Take", "values": { "fix": 44, "device": 3 } })");
    b->filesDropped ({ dropped.getFullPathName() }, 0, 0);

    EXPECT_EQ (currentName (*b), "Warm Take");
    EXPECT_FLOAT_EQ (proc.plain ("fix"), 44.0f);
    EXPECT_FLOAT_EQ (proc.plain ("device"), 3.0f);
    EXPECT_EQ (presetNameProperty(), "Warm Take");
    EXPECT_EQ (applied, 1);
    const auto copy = userDir.getChildFile ("Warm Take.qvrpreset");
    ASSERT_TRUE (copy.existsAsFile());
    // The file names another plug-in and has no tag. It is accepted all the same, and the stored
    // copy carries this plug-in's name and the tag "Imported".
    EXPECT_EQ (readJson (copy)["plugin"].toString(), "Brackwell");
    EXPECT_EQ (readJson (copy)["tag"].toString(), "Imported");

    // A preset named like a factory preset: its own values are applied.
    const auto likeFactory = writeDropFile ("w.qvrpreset", R"({ "format": "quorvi-preset-1", "name": "Warm", "values": { "fix": 91 } })");
    b->importFiles ({ likeFactory.getFullPathName() });
    // Two entries are called Warm now; 91 comes from the file, whereas the factory one would have
    // set 30.
    EXPECT_FLOAT_EQ (proc.plain ("fix"), 91.0f);
    EXPECT_FALSE (b->getFilteredPresets()[(size_t) b->getCurrentIndex()].isFactory);
}

TEST_F (Browser, ImportReplacesAUserPresetOfTheSameName)
{
    auto b = open();
    b->saveUserPreset ("Vox", "User");
    const auto own = b->getUserPresets()[0].file;

    // The upper-case extension is accepted, and the different file name does not matter: the name
    // inside the file matches Vox.
    const auto dropped = writeDropFile ("other name.QVRPRESET", R"({ "format": "quorvi-preset-1", "name": "Vox", "tag": "Mine", "values": { "fix": 64 } })");
    b->importFiles ({ dropped.getFullPathName() });

    ASSERT_EQ (b->getUserPresets().size(), 1u);
    // The existing file is reused, so the import leaves neither a second copy nor a "(2)" file
    // behind.
    EXPECT_EQ (b->getUserPresets()[0].file, own);
    EXPECT_EQ (readJson (own)["tag"].toString(), "Mine");
    EXPECT_FLOAT_EQ (proc.plain ("fix"), 64.0f);
    EXPECT_EQ (userDir.findChildFiles (juce::File::findFiles, false).size(), 1);
}

TEST_F (Browser, RejectedDropsChangeNothing)
{
    auto b = open();
    // Gives the test a selection and a sound that a wrongly accepted file would change.
    b->applyFiltered (1);
    host.clear();
    applied = 0;

    const auto folder = home.root.getChildFile ("folder.qvrpreset");
    folder.createDirectory();
    // Each entry fails for a different reason: wrong format, no values, no name, wrong extension,
    // 100000 nested brackets that would exhaust a recursive parser, a folder with the right
    // extension and a missing file. The last two are no absolute paths.
    const juce::StringArray paths {
        writeDropFile ("other.qvrpreset", R"({ "format": "other", "name": "X", "values": { "fix": 1 } })").getFullPathName(),
        writeDropFile ("empty.qvrpreset", R"({ "format": "quorvi-preset-1", "name": "X", "values": {} })").getFullPathName(),
        writeDropFile ("noname.qvrpreset", R"({ "format": "quorvi-preset-1", "name": "", "values": { "fix": 1 } })").getFullPathName(),
        writeDropFile ("wrong.json", R"({ "format": "quorvi-preset-1", "name": "X", "values": { "fix": 1 } })").getFullPathName(),
        writeDropFile ("deep.qvrpreset", juce::String::repeatedString ("[", 100000)).getFullPathName(),
        folder.getFullPathName(),
        home.root.getChildFile ("missing.qvrpreset").getFullPathName(),
        "",
        "relative/x.qvrpreset",
    };
    b->importFiles (paths);

    EXPECT_EQ (currentName (*b), "Warm");
    EXPECT_TRUE (b->getUserPresets().empty());
    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (applied, 0);
    // The user folder is created for the first file worth storing, so a drop of nothing usable
    // leaves no trace.
    EXPECT_FALSE (userDir.exists());

    // One message names every refused file and why; empty and relative paths
    // are no files a drop can carry.
    ASSERT_EQ (problems.size(), 1);
    // Nine paths give seven lines in the order of the drop.
    EXPECT_EQ (juce::StringArray::fromLines (problems[0]),
               juce::StringArray ({ "Could not import \"other.qvrpreset\": it is not in the preset format \"quorvi-preset-1\".",
                                    "Could not import \"empty.qvrpreset\": the preset holds no values.",
                                    "Could not import \"noname.qvrpreset\": the preset has no name.",
                                    "Could not import \"wrong.json\": it is not a preset file (.qvrpreset).",
                                    "Could not import \"deep.qvrpreset\": it is nested too deeply to be a preset.",
                                    "Could not import \"folder.qvrpreset\": it is a folder.",
                                    "Could not import \"missing.qvrpreset\": it does not exist." }));
}

TEST_F (Browser, DroppedFilesThatAreNoPresetsAreNamedWithTheReason)
{
    auto b = open();
    const auto fifo = testsupport::makeFifo (home.root.getChildFile ("drop/pipe"));
    // Alive before the first drop, since the link to the FIFO would block a reader that simply
    // opened it.
    testsupport::FifoUnblocker unblocker ({ fifo }, 2000);
    struct Case
    {
        juce::File file;
        const char* why;
    };
    // All of these have the right extension, so they get past the name check and are refused by
    // what they are or contain. The large file exceeds the limit by 10 bytes and holds only
    // spaces, so its size must be reported before its text is judged.
    const Case cases[] = {
        { writeDropFile ("garbage.qvrpreset", "\x01\x02 garbage"), "it is not a JSON document" },
        { writeDropFile ("huge.qvrpreset", juce::String::repeatedString (" ", (int) nui::maxPresetFileBytes + 10)), "it is larger than 1 MB" },
        { testsupport::makeLink (home.root.getChildFile ("drop/fifo.qvrpreset"), fifo.getFullPathName()), "it is not a regular file (a device, pipe or socket)" },
        { testsupport::makeLink (home.root.getChildFile ("drop/zero.qvrpreset"), "/dev/zero"), "it is not a regular file (a device, pipe or socket)" },
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, so the comparison below demands exactly one message for this
        // file.
        problems.clear();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        b->filesDropped ({ c.file.getFullPathName() }, 0, 0);
        // The device would never end and the FIFO never start, so a time limit is the way to show
        // that neither was read.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << c.file.getFileName();
        EXPECT_EQ (problems, juce::StringArray ("Could not import \"" + c.file.getFileName() + "\": " + c.why + ".")) << c.file.getFileName();
        EXPECT_TRUE (b->getUserPresets().empty());
    }
}

TEST_F (Browser, FailedImportWriteIsReported)
{
    auto b = open();
    userDir.getParentDirectory().createDirectory();
    // A plain file in place of the user folder makes the copy fail although the preset itself is
    // valid.
    userDir.replaceWithText ("not a folder");
    const auto dropped = writeDropFile ("a.qvrpreset", R"({ "format": "quorvi-preset-1", "name": "A", "values": { "fix": 1 } })");
    b->importFiles ({ dropped.getFullPathName() });
    EXPECT_EQ (problems.size(), 1);
    EXPECT_TRUE (b->getUserPresets().empty());
    // The preset is not applied or selected when its copy could not be stored.
    EXPECT_EQ (b->getCurrentIndex(), -1);
}

TEST_F (Browser, OnlyPresetFileDragsHighlightTheStrip)
{
    auto b = open();
    struct Case
    {
        juce::StringArray files;
        bool interested;
    };
    // One preset file among others is enough, and upper or lower case does not matter. The dot
    // does: a file called just "qvrpreset" has no extension.
    for (const auto& c : { Case { { "/a/b.qvrpreset" }, true }, Case { { "/a/b.txt", "/a/C.QVRPRESET" }, true },
                           Case { { "/a/b.txt", "/a/qvrpreset" }, false }, Case { {}, false } })
        EXPECT_EQ (b->isInterestedInFileDrag (c.files), c.interested) << c.files.joinIntoString (",");

    // The highlight tints the whole strip, also outside the pill.
    const auto edgePixel = [&]
    {
        // The image starts fully transparent, so any alpha at the sampled pixel comes from the
        // strip's own painting.
        juce::Image image (juce::Image::ARGB, b->getWidth(), b->getHeight(), true);
        juce::Graphics g (image);
        b->paintEntireComponent (g, true);
        // x 4 lies left of the pill, which begins at x 46 at this size.
        return image.getPixelAt (4, b->getHeight() / 2);
    };
    EXPECT_EQ (edgePixel().getAlpha(), 0);

    b->fileDragEnter ({ "/a/b.qvrpreset" }, 1, 1);
    EXPECT_TRUE (b->isDragOver());
    const auto tinted = edgePixel();
    EXPECT_NEAR (tinted.getAlpha(), 0x1f, 2);
    EXPECT_GT (tinted.getRed(), tinted.getBlue()); // the orange accent

    b->fileDragExit ({ "/a/b.qvrpreset" });
    EXPECT_FALSE (b->isDragOver());
    EXPECT_EQ (edgePixel().getAlpha(), 0);
    b->fileDragEnter ({ "/a/b.qvrpreset" }, 1, 1);
    // A drop is not followed by fileDragExit, so the drop itself must end the highlight, even when
    // the file does not exist.
    b->filesDropped ({ "/a/b.qvrpreset" }, 1, 1);
    EXPECT_FALSE (b->isDragOver());
}

TEST_F (Browser, LayoutCentresAStripOfAtMost440PixelsPlusExtras)
{
    struct Case
    {
        int w, h;
        bool compact;
        juce::Rectangle<int> pill, prev, box, next;
        bool extras;
        juce::Rectangle<int> starBounds, more;
    };
    // At 600 px the extras take 8 + 30 + 30 = 68, so the group is 440 + 68 = 508 wide and starts
    // at (600 - 508) / 2 = 46. At 300 px the pill shrinks to 300 - 68 = 232; below that, or when
    // compact, the extras go and the pill may use the full width. At 40 px the left arrow keeps
    // 32, the right one gets the remaining 8 and the box gets 0. The height is limited to 30 and
    // centred.
    const std::vector<Case> cases {
        { 600, 40, false, { 46, 5, 440, 30 }, { 46, 5, 32, 30 }, { 78, 5, 376, 30 }, { 454, 5, 32, 30 }, true, { 494, 5, 30, 30 }, { 524, 5, 30, 30 } },
        { 300, 30, false, { 0, 0, 232, 30 }, { 0, 0, 32, 30 }, { 32, 0, 168, 30 }, { 200, 0, 32, 30 }, true, { 240, 0, 30, 30 }, { 270, 0, 30, 30 } },
        { 299, 24, false, { 0, 0, 299, 24 }, { 0, 0, 32, 24 }, { 32, 0, 235, 24 }, { 267, 0, 32, 24 }, false, {}, {} },
        { 600, 40, true, { 80, 5, 440, 30 }, { 80, 5, 32, 30 }, { 112, 5, 376, 30 }, { 488, 5, 32, 30 }, false, {}, {} },
        { 40, 10, false, { 0, 0, 40, 10 }, { 0, 0, 32, 10 }, { 32, 0, 0, 10 }, { 32, 0, 8, 10 }, false, {}, {} },
    };
    auto b = open();
    for (const auto& c : cases)
    {
        b->setCompact (c.compact);
        b->setSize (c.w, c.h);
        const auto where = juce::String (c.w) + "x" + juce::String (c.h) + (c.compact ? " compact" : "");
        EXPECT_EQ (b->getPillBounds(), c.pill.toFloat()) << where;
        EXPECT_EQ (button (*b, "prev").getBounds(), c.prev) << where;
        EXPECT_EQ (combo (*b).getBounds(), c.box) << where;
        EXPECT_EQ (button (*b, "next").getBounds(), c.next) << where;
        EXPECT_EQ (button (*b, "star").isVisible(), c.extras) << where;
        EXPECT_EQ (button (*b, "more").isVisible(), c.extras) << where;
        if (c.extras)
        {
            EXPECT_EQ (button (*b, "star").getBounds(), c.starBounds) << where;
            EXPECT_EQ (button (*b, "more").getBounds(), c.more) << where;
        }

        // Paints at each size as well, so that empty or tiny areas are also tried in the drawing
        // code.
        juce::Image image (juce::Image::ARGB, c.w, c.h, true);
        juce::Graphics g (image);
        b->paintEntireComponent (g, true);
    }
    b->setCompact (false);
}

TEST_F (Browser, ExportWritesTheLiveSoundWithTheExtension)
{
    auto b = open();
    // Without a selection the suggestion uses the plug-in's name, and without a Desktop folder it
    // falls back to the home folder. Both change in the next steps.
    EXPECT_EQ (b->exportInitialFile(), home.root.getChildFile ("Brackwell Sound.qvrpreset"));
    home.root.getChildFile ("Desktop").createDirectory();
    b->applyFiltered (1);
    EXPECT_EQ (b->exportInitialFile(), home.root.getChildFile ("Desktop/Warm.qvrpreset"));

    proc.setPlain ("fix", 55.0f); // a change after the preset is part of the export
    const auto usersBefore = b->getUserPresets().size();

    struct Case
    {
        const char* chosen;
        const char* written;
        const char* name;
    };
    // The extension is added unless it is already there in any case. "my.preset" ends in another
    // one, so it is kept whole and extended. The preset's name is the file name without the
    // extension, and missing folders are created.
    for (const auto& c : { Case { "Desktop/Bright", "Desktop/Bright.qvrpreset", "Bright" },
                           Case { "Desktop/Dark.QVRPRESET", "Desktop/Dark.QVRPRESET", "Dark" },
                           Case { "Desktop/my.preset", "Desktop/my.preset.qvrpreset", "my.preset" },
                           Case { "new/folder/Deep", "new/folder/Deep.qvrpreset", "Deep" } })
    {
        b->exportTo (home.root.getChildFile (c.chosen));
        const auto json = readJson (home.root.getChildFile (c.written));
        EXPECT_EQ (json["name"].toString(), c.name) << c.chosen;
        EXPECT_EQ (json["tag"].toString(), "Exported") << c.chosen;
        EXPECT_EQ (json["plugin"].toString(), "Brackwell") << c.chosen;
        EXPECT_FLOAT_EQ ((float) json["values"]["fix"], 55.0f) << c.chosen;
    }
    EXPECT_FALSE (home.root.getChildFile ("Desktop/Bright").exists());
    // An export is a copy for elsewhere: it joins no list and leaves the selection on Warm, while
    // the file holds the edited 55 and not Warm's 30.
    EXPECT_EQ (b->getUserPresets().size(), usersBefore);
    EXPECT_EQ (currentName (*b), "Warm");

    // An empty file is what a cancelled file dialog returns, so it is no error.
    b->exportTo ({});
    EXPECT_TRUE (problems.isEmpty());
    // The parent is an existing file and not a folder, so this write has to fail.
    b->exportTo (home.root.getChildFile ("Desktop/Bright.qvrpreset/inside.qvrpreset"));
    EXPECT_EQ (problems.size(), 1);
}

TEST_F (Browser, ExportAsksBeforeReplacingAFileTheDialogDidNotWarnAbout)
{
    auto b = open();
    const auto existing = home.root.getChildFile ("Bright.qvrpreset");
    existing.replaceWithText ("keep me");

    // The answers are stored instead of given at once, so the test can decide when, or how late,
    // the user replies.
    std::vector<std::function<void (bool)>> answers;
    b->onConfirm = [&] (const juce::String& question, std::function<void (bool)> answer)
    {
        // The question must name the file that would be replaced, with the added extension, since
        // the user typed only "Bright".
        EXPECT_TRUE (question.contains ("Bright.qvrpreset")) << question;
        answers.push_back (std::move (answer));
    };

    b->exportTo (home.root.getChildFile ("Bright"));
    ASSERT_EQ (answers.size(), 1u);
    // Nothing may be written while the question is open.
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    answers[0] (false);
    EXPECT_EQ (existing.loadFileAsString(), "keep me");

    b->exportTo (home.root.getChildFile ("Bright"));
    ASSERT_EQ (answers.size(), 2u);
    answers[1] (true);
    EXPECT_EQ (readJson (existing)["name"].toString(), "Bright");

    // Chosen with the extension: the dialog already asked.
    existing.replaceWithText ("again");
    b->exportTo (existing);
    // Still two, so no further question was asked.
    EXPECT_EQ (answers.size(), 2u);
    EXPECT_EQ (readJson (existing)["tag"].toString(), "Exported");

    // An answer arriving after the editor closed does nothing.
    b->exportTo (home.root.getChildFile ("Bright"));
    b.reset();
    existing.replaceWithText ("late");
    // The third answer outlives its browser, so the callback has to notice that its owner is gone
    // before it writes or touches anything.
    answers[2] (true);
    EXPECT_EQ (existing.loadFileAsString(), "late");
}

TEST_F (Browser, SaveDialogSavesWhatTheUserTypedAndClosingTheEditorDismissesIt)
{
    auto b = open();
    b->setVisible (true);
    b->promptSaveUserPreset();
    // The dialog is shown modally without blocking, so it can be found as the current modal
    // component and operated from here.
    auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save Preset");
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "My Preset");
    EXPECT_EQ (dialog->getTextEditorContents ("tag"), "User");
    dialog->getTextEditor ("name")->setText (" Night ");
    // The result 1 stands for saving and 0, further down, for cancelling. The result is delivered
    // through the message loop, which is why each exit is followed by a short run of it.
    dialog->exitModalState (1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // The spaces around the typed name are trimmed on this path too.
    EXPECT_EQ (currentName (*b), "Night");
    EXPECT_TRUE (userDir.getChildFile ("Night.qvrpreset").existsAsFile());

    b->promptSaveUserPreset();
    juce::Component::getCurrentlyModalComponent()->exitModalState (0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (b->getUserPresets().size(), 1u);

    b->promptSaveUserPreset();
    // The dialog is still open here; destroying its owner must close it, or it would stay on
    // screen with a callback into a deleted browser.
    b.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    // Just the file from the first dialog: neither cancelling nor closing the editor saved
    // anything.
    EXPECT_EQ (userDir.findChildFiles (juce::File::findFiles, false).size(), 1);
}

TEST_F (Browser, StripPaintsAPillWithTheSuiteLook)
{
    // Declared before the browser so that it outlives it, and detached at the end before either is
    // destroyed.
    nui::ZovaLookAndFeel lookAndFeel (juce::Colours::orange);
    auto b = open();
    b->setLookAndFeel (&lookAndFeel);
    b->setSize (600, 40);
    b->applyFiltered (1);
    b->toggleFavourite();

    juce::Image image (juce::Image::ARGB, 600, 40, true);
    {
        // The inner block ends the Graphics object before the pixels are read.
        juce::Graphics g (image);
        b->paintEntireComponent (g, true);
    }
    // Writes the picture for a person to look at when the variable names a folder; the checks do
    // not depend on it.
    if (const char* dir = std::getenv ("QUORVI_TEST_IMAGES"))
        juce::PNGImageFormat().writeImageToStream (image, *juce::File (dir).getChildFile ("preset-strip.png").createOutputStream());

    // Outside the pill nothing is drawn; inside, the pill's dark fill.
    EXPECT_EQ (image.getPixelAt (20, 20).getAlpha(), 0);
    // Sampled in the middle of the preset box, where the fill must be fully opaque and dark,
    // whereas x 20 above lies left of the pill's edge at 46.
    const auto inside = image.getPixelAt (300, 20);
    EXPECT_EQ (inside.getAlpha(), 255);
    EXPECT_LT (inside.getBrightness(), 0.25f);
    b->setLookAndFeel (nullptr);
}
