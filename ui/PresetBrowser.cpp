/*
 * Keeps the preset lists, the combo box, the star button and the files on disk in step.
 * rebuildFilteredList copies factoryPresets and userPresets into filtered, in menu order, and
 * currentIndex points into that copy, so a rebuild drops the selection and callers that want one
 * must select again. applyFiltered writes the parameters, selects and stores the name, while
 * select alone moves the display without touching the sound. Saving, importing and deleting touch
 * the disk first and change userPresets only on success; failures go through problem. Menus and
 * dialogs answer later, through safe pointers.
 */
#include "ui/PresetBrowser.h"

#include "ui/Choosers.h"
#include "ui/Design.h"

#include <chrono>

namespace nui
{
namespace
{
const juce::String starPrefix = juce::String::fromUTF8 ("\xe2\x98\x85  ");

// The group a preset is listed under. Grouping compares this result, not the raw tag, so untagged
// presets share one group with those tagged "General".
juce::String tagOf (const Preset& p)
{
    return p.tag.isEmpty() ? juce::String ("General") : p.tag;
}

// Numbering starts at 1 because a popup menu reports 0 when it is dismissed without a choice.
enum MoreMenuItem
{
    saveItem = 1,
    exportItem = 2,
    deleteItem = 3,
    randomizeItem = 4
};
} // namespace

//==============================================================================
PresetBrowser::PresetBrowser (juce::AudioProcessorValueTreeState& t,
                              juce::String product,
                              juce::Colour accentColour,
                              std::vector<Preset> factory)
    : tree (t),
      productName (std::move (product)),
      accent (accentColour),
      factoryPresets (std::move (factory)),
      prevButton (IconButton::Icon::chevronLeft, accent),
      nextButton (IconButton::Icon::chevronRight, accent),
      starButton (IconButton::Icon::star, accent),
      moreButton (IconButton::Icon::dots, accent)
{
    // Both handlers start with a default here, and the owner may replace them after construction,
    // for instance to answer without opening a window.
    onProblem = [] (const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Presets", message);
    };
    onConfirm = [] (const juce::String& question, std::function<void (bool)> answer)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Presets", question, "Replace", "Cancel", nullptr,
                                            juce::ModalCallbackFunction::create ([answer] (int result) { answer (result == 1); }));
    };

    presetBox.setTextWhenNothingSelected ("Custom");
    presetBox.setTooltip ("Presets");
    presetBox.getProperties().set ("ds.variant", "bare");
    presetBox.onChange = [this]
    {
        // Item ids are filtered indexes plus one, since a combo box keeps id 0 for "nothing
        // selected". With 12 presets the ids run from 1 to 12, and 0 falls outside the test.
        const auto id = presetBox.getSelectedId();
        if (id >= 1 && id <= (int) filtered.size())
            applyFiltered (id - 1);
    };
    presetBox.setComponentID ("presetBox");
    addAndMakeVisible (presetBox);

    styleButton (prevButton, false);
    styleButton (nextButton, false);
    styleButton (starButton, true);
    styleButton (moreButton, false);

    prevButton.setTooltip ("Previous preset");
    nextButton.setTooltip ("Next preset");
    starButton.setTooltip ("Add to favorites");
    moreButton.setTooltip ("Randomize, save, export or delete");

    prevButton.onClick = [this] { previous(); };
    nextButton.onClick = [this] { next(); };
    starButton.onClick = [this] { toggleFavourite(); };
    moreButton.onClick = [this] { showMoreMenu(); };

    prevButton.setComponentID ("prev");
    nextButton.setComponentID ("next");
    starButton.setComponentID ("star");
    moreButton.setComponentID ("more");
    for (auto* b : { &prevButton, &nextButton, &starButton, &moreButton })
        addAndMakeVisible (b);

    // Both lists must be loaded before the rebuild below, which takes the items from userPresets
    // and the star marks from favourites.
    favourites = loadFavourites (presetDir());
    userPresets = scanUserPresets (userDir());

    rebuildFilteredList();

    // The parameters already hold the restored state: select, don't apply.
    // Of presets sharing the remembered name (a user preset saved under a
    // factory name), the one whose values the plug-in holds.
    const auto remembered = tree.state.getProperty (presetNameProperty).toString();
    if (remembered.isNotEmpty())
    {
        // The first preset of that name is the fallback when none matches the current values, as
        // after a knob was moved. If the name is gone from the list, index stays -1 and the box
        // keeps showing "Custom".
        auto index = indexOfName (remembered);
        for (size_t i = 0; i < filtered.size(); ++i)
            if (filtered[i].name == remembered && holdsSoundValues (tree, filtered[i]))
            {
                index = (int) i;
                break;
            }
        if (index >= 0)
            select (index);
    }
}

PresetBrowser::~PresetBrowser()
{
    // Their callbacks hold safe pointers, so closing them now calls nothing here.
    saveDialog.reset();
    chooser.reset();
}

// With toggle set, the button flips its own state before onClick runs. The star handler therefore
// has to end in updateStarVisual on every path, so that the state comes from favourites and not
// from the click.
void PresetBrowser::styleButton (juce::Button& button, bool toggle)
{
    button.setClickingTogglesState (toggle);
    button.getProperties().set ("ds.variant", "ghost");
    button.setColour (juce::TextButton::buttonOnColourId, accent);
    button.setColour (juce::TextButton::textColourOffId, ds::text1);
    button.setColour (juce::TextButton::textColourOnId, accent.interpolatedWith (ds::text0, 0.18f));
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void PresetBrowser::setCompact (bool shouldBeCompact)
{
    // The flag has to be stored before resized runs, because resized reads it and decides
    // visibility again together with the width.
    compact = shouldBeCompact;
    starButton.setVisible (! compact);
    moreButton.setVisible (! compact);
    resized();
    repaint();
}

//==============================================================================
void PresetBrowser::rebuildFilteredList()
{
    // Builds the menu and filtered in one pass, so that an item's id and its index cannot drift
    // apart. Tags come in order of first appearance, factory presets first: factory presets tagged
    // Bass and Pad plus a user preset tagged Bass give Bass (factory, then user), then Pad. The
    // comparison is case-sensitive, so "Pad" and "pad" are separate groups.
    filtered.clear();

    juce::StringArray tags;
    for (const auto* list : { &factoryPresets, &userPresets })
        for (const auto& p : *list)
            tags.addIfNotAlreadyThere (tagOf (p));

    // Clearing must stay silent, or the box would report a change while filtered is only half
    // built.
    presetBox.clear (juce::dontSendNotification);
    for (const auto& tag : tags)
    {
        // A single group needs no heading. Headings take no id, so they don't disturb the
        // numbering of the items.
        if (tags.size() >= 2)
            presetBox.addSectionHeading (tag);

        for (const auto* list : { &factoryPresets, &userPresets })
            for (const auto& p : *list)
            {
                if (tagOf (p) != tag)
                    continue;
                // The size after the push is the new entry's index plus one, which is exactly the
                // id it needs.
                filtered.push_back (p);
                presetBox.addItem (favourites.contains (p.name) ? starPrefix + p.name : p.name, (int) filtered.size());
            }
    }

    // The old index could now point at another preset, so it is dropped even when the lists have
    // not changed.
    currentIndex = -1;
    updateStarVisual();
}

// Shows filtered[index] as current without applying it. No notification is sent, because onChange
// would call applyFiltered and overwrite the parameters. Expects an index that is valid for the
// present filtered list.
void PresetBrowser::select (int index)
{
    currentIndex = index;
    presetBox.setSelectedId (index + 1, juce::dontSendNotification);
    updateStarVisual();
}

int PresetBrowser::indexOfName (const juce::String& name) const
{
    for (size_t i = 0; i < filtered.size(); ++i)
        if (filtered[i].name == name)
            return (int) i;
    return -1;
}

// Finds a user preset by its file, which tells it apart from a factory preset of the same name.
// Returns -1 if there is none.
int PresetBrowser::indexOfUserFile (const juce::File& file) const
{
    for (size_t i = 0; i < filtered.size(); ++i)
        if (! filtered[i].isFactory && filtered[i].file == file)
            return (int) i;
    return -1;
}

// Remembers the name in the plug-in state, where the constructor looks for it when an editor is
// opened again. An empty name means that no preset is remembered.
void PresetBrowser::storePresetName (const juce::String& name)
{
    setStateProperty (tree, presetNameProperty, name);
}

void PresetBrowser::problem (const juce::String& message)
{
    if (onProblem)
        onProblem (message);
}

void PresetBrowser::applyFiltered (int index)
{
    // Callers may pass the -1 of a failed lookup; nothing happens then.
    if (index < 0 || index >= (int) filtered.size())
        return;

    // A copy, not a reference: writing parameters notifies listeners, and one that rebuilt the
    // list would leave a reference dangling.
    const auto preset = filtered[(size_t) index];
    writeSoundValues (tree, preset);
    select (index);
    storePresetName (preset.name);
    if (onPresetApplied)
        onPresetApplied();
}

void PresetBrowser::updateStarVisual()
{
    // Favourites are kept by name, so presets that share a name also share the star. With nothing
    // selected the star is off.
    const bool on = currentIndex >= 0 && currentIndex < (int) filtered.size()
                 && favourites.contains (filtered[(size_t) currentIndex].name);
    starButton.setToggleState (on, juce::dontSendNotification);
    starButton.setTooltip (on ? "Remove from favorites" : "Add to favorites");
}

//==============================================================================
void PresetBrowser::previous()
{
    const auto n = (int) filtered.size();
    if (n == 0)
        return;
    // With nothing selected, n stands in as the start, so the first step back lands on the last
    // preset. With 5 presets, index 0 gives -1 % 5 = -1, then -1 + 5 = 4; the added n is needed
    // because % keeps the sign in C++.
    const auto start = currentIndex >= 0 ? currentIndex : n;
    applyFiltered ((((start - 1) % n) + n) % n);
}

void PresetBrowser::next()
{
    const auto n = (int) filtered.size();
    if (n == 0)
        return;
    // With nothing selected the first step lands on index 0. From the last of 5 presets, start is
    // 5 and 5 % 5 wraps to 0.
    const auto start = currentIndex >= 0 ? currentIndex + 1 : 0;
    applyFiltered (((start % n) + n) % n);
}

void PresetBrowser::toggleFavourite()
{
    // The click has already flipped the button, so it is set back when there is no preset to star.
    if (currentIndex < 0 || currentIndex >= (int) filtered.size())
    {
        updateStarVisual();
        return;
    }

    const auto name = filtered[(size_t) currentIndex].name;
    // Kept so that a failed save can put the list back, leaving the star showing what the file on
    // disk is meant to hold.
    const auto before = favourites;
    if (favourites.contains (name))
        favourites.removeString (name);
    else
        favourites.add (name);

    if (! saveFavorites())
    {
        favourites = before;
        updateStarVisual();
        problem ("Could not save the favorites in " + presetDir().getFullPathName() + ".");
        return;
    }

    // The rebuild keeps every entry in place: stay on the preset that was
    // starred rather than jumping to the first of its name.
    const auto index = currentIndex;
    rebuildFilteredList();
    select (index);
}

void PresetBrowser::randomize()
{
    // A clock reading serves as the seed, so repeated clicks give different sounds;
    // randomizeWithSeed does the work and is repeatable.
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch();
    randomizeWithSeed ((std::uint64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (ticks).count());
}

// Gives every non-utility parameter a new value from a linear congruential sequence. The same seed
// and the same parameter order always give the same sound. Skipped parameters do not advance the
// sequence.
void PresetBrowser::randomizeWithSeed (std::uint64_t seed)
{
    auto x = seed;
    for (auto* p : tree.processor.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (param == nullptr || isUtilityParam (param->getParameterID()))
            continue;

        // The multiplication wraps at 64 bits, which is well defined for unsigned numbers. Bits 16
        // to 47 are used because the lowest bits of such a sequence repeat after short periods.
        x = x * 25214903917ull + 11ull;
        const auto u = (float) (std::uint32_t) (x >> 16) * (1.0f / 4294967296.0f);
        // Maps u to roughly 0.12 to 0.88 of the normalised range, which keeps parameters away from
        // their extremes: u = 0.5 gives 0.5 * 0.76 + 0.12 = 0.5. The jmin is there because
        // converting a large 32-bit number to float can round u up to 1.
        const auto v = juce::jmin (u, 0.99999988f) * 0.76f + 0.12f;

        // The gesture calls bracket the change so that the host sees it as a complete user edit,
        // which matters when it records automation.
        param->beginChangeGesture();
        param->setValueNotifyingHost (v);
        param->endChangeGesture();
    }

    // The sound no longer belongs to a preset, so the box returns to "Custom" and the remembered
    // name is cleared; otherwise a reopened editor would select the old preset.
    currentIndex = -1;
    presetBox.setSelectedId (0, juce::dontSendNotification);
    updateStarVisual();
    storePresetName ({});
}

juce::PopupMenu PresetBrowser::buildMoreMenu() const
{
    // The same test guards deleteCurrentUserPreset, so the item is enabled exactly when the action
    // would go ahead.
    const bool canDelete = currentIndex >= 0 && currentIndex < (int) filtered.size()
                        && ! filtered[(size_t) currentIndex].isFactory;
    juce::PopupMenu menu;
    menu.addItem (randomizeItem, "Randomize sound");
    menu.addSeparator();
    menu.addItem (saveItem, "Save as user preset...");
    menu.addItem (exportItem, "Export preset file...");
    menu.addItem (deleteItem, "Delete user preset", canDelete);
    return menu;
}

void PresetBrowser::showMoreMenu()
{
    // The menu answers after this method has returned, and the editor may be closed by then; the
    // safe pointer becomes null in that case.
    buildMoreMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&moreButton),
                                   [safe = juce::Component::SafePointer<PresetBrowser> (this)] (int result)
                                   {
                                       if (safe != nullptr)
                                           safe->handleMoreMenuResult (result);
                                   });
}

void PresetBrowser::handleMoreMenuResult (int result)
{
    switch (result)
    {
        case saveItem: promptSaveUserPreset(); break;
        case exportItem: exportCurrentState(); break;
        case deleteItem: deleteCurrentUserPreset(); break;
        case randomizeItem: randomize(); break;
        default: break;
    }
}

//==============================================================================
juce::File PresetBrowser::presetDir() const
{
    return presetFolder (productName);
}

juce::File PresetBrowser::userDir() const
{
    return presetDir().getChildFile ("User");
}

bool PresetBrowser::saveFavorites()
{
    return saveFavourites (presetDir(), favourites);
}

// Writes to the preset's own file if it has one in the user folder, otherwise to a free name. An
// empty File means failure, whether no path was found or the write failed, and callers must check
// it before they touch userPresets.
juce::File PresetBrowser::writeUserPresetFile (const Preset& preset)
{
    const auto file = userPresetFileFor (userDir(), preset.name, preset.file);
    if (file == juce::File() || ! writePresetFile (file, productName, preset))
        return {};
    return file;
}

void PresetBrowser::promptSaveUserPreset()
{
    // The window is held by saveDialog, which is why enterModalState is told not to delete it when
    // dismissed. Opening the prompt again destroys an earlier window.
    saveDialog = std::make_unique<juce::AlertWindow> ("Save Preset", "Name your preset and pick a tag.", juce::MessageBoxIconType::NoIcon);
    saveDialog->addTextEditor ("name", "My Preset", "Name");
    saveDialog->addTextEditor ("tag", "User", "Tag");
    saveDialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    saveDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    saveDialog->enterModalState (true,
                                 juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<PresetBrowser> (this)] (int result)
                                 {
                                     auto* self = safe.getComponent();
                                     if (self == nullptr)
                                         return;
                                     if (result == 1 && self->saveDialog != nullptr)
                                     {
                                         const auto textOf = [self] (const juce::String& field)
                                         {
                                             auto* editor = self->saveDialog->getTextEditor (field);
                                             return editor != nullptr ? editor->getText() : juce::String();
                                         };
                                         // Both texts must be copied out before the reset, which
                                         // destroys the editors they come from. The dialog is gone
                                         // before saving starts, so a failure message does not
                                         // appear on top of it.
                                         const auto nameText = textOf ("name"), tagText = textOf ("tag");
                                         self->saveDialog.reset();
                                         self->saveUserPreset (nameText, tagText);
                                         return;
                                     }
                                     self->saveDialog.reset();
                                 }),
                                 false);
}

void PresetBrowser::saveUserPreset (const juce::String& nameText, const juce::String& tagText)
{
    // Trimming comes before the empty tests, so a name of blanks becomes "Untitled" and a tag of
    // blanks becomes "User".
    auto name = nameText.trim();
    auto tag = tagText.trim();
    if (name.isEmpty())
        name = "Untitled";
    if (tag.isEmpty())
        tag = "User";

    // Saving under an existing user preset's name replaces that preset, in
    // its own file; any other name gets a file no other preset uses.
    auto replaced = std::find_if (userPresets.begin(), userPresets.end(), [&] (const Preset& p) { return p.name == name; });
    // Takes the sound from the live parameters, not from the selected preset, so unsaved edits are
    // included.
    Preset record { name, tag, false, currentSoundValues (tree), replaced != userPresets.end() ? replaced->file : juce::File() };

    record.file = writeUserPresetFile (record);
    if (record.file == juce::File())
    {
        problem ("Could not save the preset \"" + name + "\" in " + userDir().getFullPathName() + ".");
        return;
    }

    // The erase has to come before push_back, which may reallocate the vector and invalidate the
    // iterator. A replaced preset moves to the end of userPresets and so to the end of its tag
    // group.
    if (replaced != userPresets.end())
        userPresets.erase (replaced);
    userPresets.push_back (record);
    rebuildFilteredList();

    // Select the preset just saved, not a factory preset of the same name, and
    // leave the parameters exactly as the user set them.
    const auto index = indexOfUserFile (record.file);
    if (index < 0)
        return;
    select (index);
    storePresetName (record.name);
    if (onPresetApplied)
        onPresetApplied();
}

// Suggests a file named after the selected preset, or after the product when nothing is selected.
// The path is joined as text so that a preset name starting with "~" stays a plain file name.
juce::File PresetBrowser::exportInitialFile() const
{
    const auto name = currentIndex >= 0 && currentIndex < (int) filtered.size() ? filtered[(size_t) currentIndex].name
                                                                               : productName + " Sound";
    const auto folder = defaultSaveFolder();
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString()
                       + juce::File::createLegalFileName (name) + presetFileExtension);
}

void PresetBrowser::exportCurrentState()
{
    // The chooser works asynchronously, so it must outlive this call and is kept in a member.
    // After a cancel its result is an empty File, which exportTo ignores.
    chooser = std::make_unique<juce::FileChooser> ("Export preset", exportInitialFile(), juce::String ("*") + presetFileExtension);
    launchChooser (*chooser,
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting,
                   [safe = juce::Component::SafePointer<PresetBrowser> (this)] (const juce::FileChooser& fc)
                   {
                       if (safe != nullptr)
                           safe->exportTo (fc.getResult());
                   });
}

void PresetBrowser::exportTo (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;

    if (chosen.hasFileExtension (presetFileExtension))
    {
        writeExport (chosen);
        return;
    }

    // The dialog warned about the name as typed; the name with the extension
    // added may be another existing file.
    const auto target = chosen.getSiblingFile (chosen.getFileName() + presetFileExtension);
    if (! target.exists())
    {
        writeExport (target);
        return;
    }
    // Nothing is written unless the answer is yes. With onConfirm unset there is nobody to ask,
    // and the existing file stays as it is.
    if (onConfirm)
        onConfirm ("\"" + target.getFileName() + "\" already exists. Replace it?",
                   [safe = juce::Component::SafePointer<PresetBrowser> (this), target] (bool replace)
                   {
                       if (replace && safe != nullptr)
                           safe->writeExport (target);
                   });
}

// Writes the live parameter values under the name of the chosen file, whatever preset is selected.
// An export does not join userPresets and leaves the selection alone.
bool PresetBrowser::writeExport (const juce::File& target)
{
    const Preset record { target.getFileNameWithoutExtension(), "Exported", false, currentSoundValues (tree) };
    if (target.isDirectory() || ! writePresetFile (target, productName, record))
    {
        problem ("Could not export the preset to " + target.getFullPathName() + ".");
        return false;
    }
    return true;
}

void PresetBrowser::deleteCurrentUserPreset()
{
    if (currentIndex < 0 || currentIndex >= (int) filtered.size() || filtered[(size_t) currentIndex].isFactory)
        return;

    // A copy, because the rebuild at the end clears filtered.
    const auto preset = filtered[(size_t) currentIndex];
    // Exactly the file this preset was read from; one already gone is fine.
    if (preset.file.exists() && (preset.file.isDirectory() || ! preset.file.deleteFile()))
    {
        problem ("Could not delete the preset file " + preset.file.getFullPathName() + ".");
        return;
    }

    // Matched by file, since that is what was deleted. This happens only after the file is gone,
    // so a failed delete leaves the preset in the menu.
    userPresets.erase (std::remove_if (userPresets.begin(), userPresets.end(),
                                       [&] (const Preset& p) { return p.file == preset.file; }),
                       userPresets.end());

    if (favourites.contains (preset.name))
    {
        favourites.removeString (preset.name);
        if (! saveFavorites())
            problem ("Could not save the favorites in " + presetDir().getFullPathName() + ".");
    }
    // Leaves nothing selected. The parameters are not touched, so the sound of the deleted preset
    // keeps playing as "Custom".
    rebuildFilteredList();
}

// Handles each path on its own, so one bad file does not stop the others. userPresets is updated
// inside the loop, which lets a second file of the same name in one drop replace the first instead
// of adding a duplicate.
void PresetBrowser::importFiles (const juce::StringArray& paths)
{
    juce::File last;
    juce::StringArray refused;
    for (const auto& path : paths)
    {
        // juce::File expects an absolute path, so anything else is skipped before one is built
        // from it.
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        const auto refuse = [&] (const juce::String& why) { refused.add ("Could not import \"" + file.getFileName() + "\": " + why + "."); };
        if (! file.hasFileExtension (presetFileExtension))
        {
            refuse (juce::String ("it is not a preset file (") + presetFileExtension + ")");
            continue;
        }
        juce::String why;
        auto record = readPresetFile (file, PresetReadMode::import, &why);
        if (! record)
        {
            refuse (why);
            continue;
        }

        // An existing user preset of that name is replaced, in its own file.
        auto replaced = std::find_if (userPresets.begin(), userPresets.end(), [&] (const Preset& p) { return p.name == record->name; });
        // readPresetFile left the path of the dropped file here. It has to go, or a source lying
        // in the user folder would be taken as the preset's own file and overwritten.
        record->file = replaced != userPresets.end() ? replaced->file : juce::File();
        record->file = writeUserPresetFile (*record);
        if (record->file == juce::File())
        {
            problem ("Could not import \"" + file.getFileName() + "\" into " + userDir().getFullPathName() + ".");
            continue;
        }

        if (replaced != userPresets.end())
            userPresets.erase (replaced);
        userPresets.push_back (*record);
        last = record->file;
    }

    // One message for the whole drop, a line per refused file.
    if (! refused.isEmpty())
        problem (refused.joinIntoString ("\n"));

    // When nothing was accepted, the rebuild is skipped and the current selection survives.
    if (last == juce::File())
        return;

    rebuildFilteredList();
    // Apply what the last accepted file contains, whatever the file was called.
    applyFiltered (indexOfUserFile (last));
}

//==============================================================================
void PresetBrowser::resized()
{
    // Centres the row and lays it out from the right. At 600 by 40 the row is 30 high and total is
    // 440 + 68 = 508, so x0 is 46; the two 30-wide buttons and the gap of 8 take the 68 again and
    // leave a pill of 440.
    const auto w = getWidth(), h = getHeight();
    const auto rowH = juce::jmin (h, 30);
    const bool showExtras = w >= 300 && ! compact;
    starButton.setVisible (showExtras);
    moreButton.setVisible (showExtras);

    const auto extra = showExtras ? 68 : 0;
    auto total = juce::jmin (w - extra, 440) + extra;
    const auto x0 = (w - total) / 2;
    const auto y0 = (h - rowH) / 2;

    if (showExtras)
    {
        const auto m = juce::jmin (total, 30);
        total -= m;
        moreButton.setBounds (x0 + total, y0, m, rowH);
        const auto m2 = juce::jmin (total, 30);
        starButton.setBounds (x0 + total - m2, y0, m2, rowH);
        total -= m2;
        total -= juce::jmin (total, 8);
    }

    pillBounds = juce::Rectangle<int> (x0, y0, total, rowH).toFloat();

    // The jmin calls keep widths from going negative in a narrow strip: with total 50, prev gets
    // 32, next the remaining 18 and the box 0.
    const auto p = juce::jmin (total, 32);
    prevButton.setBounds (x0, y0, p, rowH);
    const auto rest = total - p;
    const auto q = juce::jmin (rest, 32);
    nextButton.setBounds (x0 + total - q, y0, q, rowH);
    presetBox.setBounds (x0 + p, y0, rest - q, rowH);
    repaint();
}

void PresetBrowser::paint (juce::Graphics& g)
{
    // The pill is empty until resized has run with a usable size.
    if (pillBounds.getWidth() <= 0.0f || pillBounds.getHeight() <= 0.0f)
        return;

    const auto x = pillBounds.getX(), y = pillBounds.getY(), w = pillBounds.getWidth(), h = pillBounds.getHeight();

    g.setGradientFill (juce::ColourGradient::vertical (ds::bg3.brighter (0.06f), y, ds::bg3, y + h));
    g.fillRoundedRectangle (pillBounds, h / 2.0f);

    // Inset by half a pixel so that the one-pixel stroke falls inside the pill. The white fades
    // out at half height, which lights only the upper edge.
    juce::Path outline;
    outline.addRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), h / 2.0f);
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha ((juce::uint8) 0x17), y,
                                                       juce::Colours::white.withAlpha ((juce::uint8) 0), y + h / 2.0f));
    g.strokePath (outline, juce::PathStrokeType (1.0f));

    g.setColour (ds::line);
    // Thin dividers centred on the inner edges of the two arrow buttons, so they follow whatever
    // widths resized chose.
    g.fillRect ((float) prevButton.getRight() - 0.5f, y + 7.0f, 1.0f, h - 14.0f);
    g.fillRect ((float) nextButton.getX() - 0.5f, y + 7.0f, 1.0f, h - 14.0f);
}

// Draws the drop highlight here and not in paint, so that it covers the box and the buttons too.
void PresetBrowser::paintOverChildren (juce::Graphics& g)
{
    if (! dragOver)
        return;
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax ((float) getWidth() - 1.0f, 0.0f), juce::jmax ((float) getHeight() - 1.0f, 0.0f));
    g.setColour (accent.withAlpha ((juce::uint8) 0x1f));
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (accent.withAlpha ((juce::uint8) 0xb2));
    g.drawRoundedRectangle (r, 8.0f, 1.0f);
}

//==============================================================================
bool PresetBrowser::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One matching file is enough to accept the drag; importFiles then reports the files in it
    // that don't fit.
    for (const auto& f : files)
        if (f.endsWithIgnoreCase (presetFileExtension))
            return true;
    return false;
}

void PresetBrowser::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void PresetBrowser::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void PresetBrowser::filesDropped (const juce::StringArray& files, int, int)
{
    // The highlight is cleared before the import, so it does not linger behind a message that the
    // import may raise.
    dragOver = false;
    repaint();
    importFiles (files);
}
} // namespace nui
