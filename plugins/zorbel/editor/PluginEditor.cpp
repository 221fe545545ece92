/*
 * Builds the plugin's window and keeps its Simple and Pro views in step with the processor, the
 * current song and the capture workflow. A change of tab or mode sets its field first, then runs
 * applyMode, resized and repaint in that order: applyMode decides what is visible, resized feeds
 * that visibility into the frame layout, and paint draws from the rectangles that resized stored.
 * The played instrument is kept in playLane, which syncKeyboardPlayLane checks against the song
 * and hands to the engine. A timer picks up what changes without a click, such as voice counts and
 * the engine parameter. Window size goes to a settings file, while the open tab is kept by the
 * processor.
 */
#include "PluginEditor.h"

#include "EditorText.h"
#include "Presets.h"

namespace
{
using nui::ds::Weight;

// Relaxed order is enough for a meter: it wants a recent number, and no other data is read on the
// strength of it.
float load (const std::atomic<float>& value) noexcept
{
    return value.load (std::memory_order_relaxed);
}

void styleLabel (juce::Label& label, float height, Weight weight, juce::Colour colour, juce::Justification j)
{
    label.setFont (nui::ds::font (height, weight));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (j);
}

void setTextIfChanged (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
    {
        button.setButtonText (text);
        button.repaint();
    }
}
} // namespace

const juce::Identifier ZorbelEditor::uiTabProperty ("uiTab");
// The order is a contract. The index of a name here is the tab number used by currentTab, tabs(),
// the number shortcuts and the comparisons with 3, 4 and 5 below, so moving a name means changing
// all of these.
const juce::StringArray ZorbelEditor::tabNames { "Synth", "Mod", "FX", "Instrument", "Capture", "Song" };

// Both users of these options also pass settingsFile() explicitly, so that function decides where
// the file lives; the name and folder fields here do not. What still counts is the XML format and
// the delay before an automatic save.
juce::PropertiesFile::Options ZorbelEditor::settingsOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Quorvi Zorbel";
    o.filenameSuffix = "settings";
    o.folderName = "Quorvi";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.millisecondsBeforeSaving = 1000;
    return o;
}

juce::File ZorbelEditor::settingsFile()
{
    // JUCE ignores the folder name off macOS and would write into the home
    // folder; the file sits beside the suite's presets instead.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quorvi")
        .getChildFile ("Quorvi Zorbel.settings");
}

// A missing key gives the default size, and a stored value outside the limits is pulled to the
// nearest one. A file edited by hand or written under other limits therefore still opens a usable
// window.
juce::Point<int> ZorbelEditor::readEditorSize (juce::PropertiesFile& settings)
{
    return { juce::jlimit (minWidth, maxWidth, settings.getIntValue ("editorWidth", defaultWidth)),
             juce::jlimit (minHeight, maxHeight, settings.getIntValue ("editorHeight", defaultHeight)) };
}

// Order matters throughout. The workflow takes references to the Capture and Song tabs, so they
// come first, and the first setTab call must wait until every widget exists, because applyMode and
// resized use them without checking. The order in which children are added is also their stacking
// order.
ZorbelEditor::ZorbelEditor (ZorbelProcessor& p)
    : nui::FittedEditor (p),
      processor (p),
      accent (nui::ds::accent::zorbel),
      lookAndFeel (accent),
      tooltipWindow (this, 600),
      inMeter (accent, false, "In"),
      outMeter (accent, false, "Out"),
      prevInstrumentButton (nui::IconButton::Icon::chevronLeft, accent),
      nextInstrumentButton (nui::IconButton::Icon::chevronRight, accent)
{
    setLookAndFeel (&lookAndFeel);
    setTitle ("Quorvi Zorbel");
    setDescription ("Instrument capture, synthesis, and editable MIDI workstation.");

    auto& tree = processor.apvts;
    auto& engine = processor.engine;

    inMeter.setTitle ("Synth input level");
    outMeter.setTitle ("Plugin output level");
    // The meters pull their values through these functions. Each holds a reference to the
    // processor's engine, which stays valid because a plugin editor is destroyed before its
    // processor.
    inMeter.source = [&engine] { return load (engine.voicePeak); };
    outMeter.source = [&engine] { return load (engine.outputPeak); };
    addAndMakeVisible (inMeter);
    addAndMakeVisible (outMeter);

    presetBrowser = std::make_unique<nui::PresetBrowser> (tree, "Zorbel", accent, zorbel::presets::all());
    presetBrowser->setTitle ("Preset browser");
    addAndMakeVisible (*presetBrowser);

    abControls = std::make_unique<nui::AbControls> (tree, "bypass", "match", accent);
    abControls->enableHq (tree, "hq");
    abControls->hqButton().setTooltip ("HQ = oversampled (cleaner, more CPU). Off = Eco (lighter CPU).");
    abControls->setTitle ("A/B, bypass, quality, and metering");
    // The footer's loudness readout reads the output stage's own meters.
    auto& output = engine.output;
    abControls->readout.lufsSource = [&output] { return output.getMomentaryLufs(); };
    abControls->readout.truePeakSource = [&output] { return output.getTruePeakDb(); };
    abControls->readout.correlationSource = [&output] { return output.getCorrelation(); };
    addAndMakeVisible (*abControls);

    modeToggle = std::make_unique<nui::ModeToggle> (tree, "simple", accent);
    // simpleMode has to change before applyMode reads it, and the layout follows because the two
    // views place different widgets.
    modeToggle->onModeChange = [this] (bool simple)
    {
        simpleMode = simple;
        applyMode();
        resized();
        repaint();
    };
    modeToggle->setTitle ("Simple or Pro mode");
    addAndMakeVisible (*modeToggle);
    if (auto* simple = tree.getParameter ("simple"))
        simpleMode = simple->getValue() > 0.5f;

    // The tabs are built before the workflow that uses two of them; they join
    // the editor after the shell's widgets, over them.
    zorbel::EditorHost& host = *this;
    synthTab = std::make_unique<zorbel::SynthTab> (host, accent);
    modTab = std::make_unique<zorbel::ModTab> (host, accent);
    fxTab = std::make_unique<zorbel::FxTab> (host, accent);
    instTab = std::make_unique<zorbel::InstTab> (host, accent);
    captureTab = std::make_unique<zorbel::CaptureTab> (host, accent);
    songTab = std::make_unique<zorbel::SongTab> (host, accent);
    // In the Pro view the lane picked in the Song tab is also the one the keyboard plays, so each
    // choice there has to be passed on to the engine.
    songTab->onLaneChosen = [this] { syncKeyboardPlayLane(); };

    zorbel::CaptureHost& captureHost = *this;
    captureWorkflow = std::make_unique<zorbel::CaptureWorkflow> (captureHost, *captureTab, *songTab, accent);
    auto& workflow = *captureWorkflow;
    // The workflow hands out references to its own widgets; the editor parents, shows and places
    // them. Those added with addChildComponent start hidden and wait for applyMode to show them.
    addAndMakeVisible (workflow.getForcePublishButton());
    addAndMakeVisible (workflow.getLoadSongButton());
    addChildComponent (workflow.getHeroStatusLabel());
    addChildComponent (workflow.getProgressBar());
    addChildComponent (workflow.getCancelButton());
    addChildComponent (workflow.getShowControlsButton());
    addChildComponent (workflow.getNoticeLabel());
    addChildComponent (workflow.getNoticeDismissButton());

    styleLabel (instrumentNameLabel, 15.0f, Weight::semiBold, nui::ds::text0, juce::Justification::centred);
    addChildComponent (instrumentNameLabel);

    prevInstrumentButton.setTooltip ("Play the previous captured instrument");
    prevInstrumentButton.setTitle ("Previous instrument");
    prevInstrumentButton.onClick = [this] { previousInstrument(); };
    nextInstrumentButton.setTooltip ("Play the next captured instrument");
    nextInstrumentButton.setTitle ("Next instrument");
    nextInstrumentButton.onClick = [this] { nextInstrument(); };
    addChildComponent (prevInstrumentButton);
    addChildComponent (nextInstrumentButton);

    simpleDragButton = std::make_unique<zorbel::MidiDragButton> (processor);
    simpleDragButton->setTooltip ("Drag the playing instrument's MIDI into your DAW. Shift-drag exports every instrument "
                                  "as its own named track.");
    addChildComponent (*simpleDragButton);

    for (int i = 0; i < tabNames.size(); ++i)
    {
        auto* b = tabButtons.add (new juce::TextButton (tabNames[i]));
        // A click must not flip the button by itself: setTab sets the state of the whole row, so
        // one tab stays lit and clicking the open tab cannot switch it off.
        b->setClickingTogglesState (false);
        b->getProperties().set ("ds.variant", "segment");
        b->setColour (juce::TextButton::textColourOffId, nui::ds::text1);
        b->setColour (juce::TextButton::textColourOnId, nui::ds::text0);
        // "Command" is Ctrl off macOS.
        const juce::String command = (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::MacOSX) != 0
                                         ? "Command-"
                                         : "Ctrl-";
        // The spoken number is the index plus one, matching keyPressed, which subtracts it again:
        // the tab at index 0 is announced with 1.
        b->setDescription ("Open the " + tabNames[i] + " workspace. " + command + juce::String (i + 1)
                           + " also opens it.");
        b->onClick = [this, i] { setTab (i); };
        addAndMakeVisible (b);
    }

    keyboard = std::make_unique<juce::MidiKeyboardComponent> (processor.keyboardState,
                                                              juce::MidiKeyboardComponent::horizontalKeyboard);
    // With middle C (note 60) named C4, the range runs from C1 (24) to G7 (103), 80 keys of which
    // 47 are white.
    keyboard->setAvailableRange (24, 103);
    keyboard->setOctaveForMiddleC (4);
    keyboard->setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xffdcdfe4));
    keyboard->setColour (juce::MidiKeyboardComponent::blackNoteColourId, nui::ds::bg1);
    keyboard->setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, juce::Colour (0x40000000));
    keyboard->setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, accent.withAlpha ((juce::uint8) 0x38));
    keyboard->setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, accent.withAlpha ((juce::uint8) 0xd9));
    keyboard->setColour (juce::MidiKeyboardComponent::shadowColourId, juce::Colours::transparentBlack);
    keyboard->setColour (juce::MidiKeyboardComponent::upDownButtonBackgroundColourId, nui::ds::bg3);
    keyboard->setColour (juce::MidiKeyboardComponent::upDownButtonArrowColourId, nui::ds::text1);
    keyboard->setColour (juce::MidiKeyboardComponent::textLabelColourId, nui::ds::text2);
    keyboard->setTitle ("Playable MIDI keyboard");
    addAndMakeVisible (*keyboard);

    // Unlike the tab buttons, this one flips itself on a click, and toggleKeyboard then reads the
    // new state. It starts switched on without a notification, so no layout runs this early.
    keysButton.setClickingTogglesState (true);
    keysButton.setToggleState (true, juce::dontSendNotification);
    keysButton.setTooltip ("Show or hide the on-screen keyboard.");
    keysButton.setDescription ("Show or hide the playable MIDI keyboard.");
    keysButton.onClick = [this] { toggleKeyboard(); };
    addAndMakeVisible (keysButton);

    styleLabel (voiceStatusLabel, 12.0f, Weight::medium, nui::ds::text2, juce::Justification::centredLeft);
    voiceStatusLabel.setTitle ("Current voice status");
    addAndMakeVisible (voiceStatusLabel);

    for (auto* tab : tabs())
        addChildComponent (*tab);

    // Four refreshes a second. Timer callbacks arrive on the message thread, so none can run
    // before this constructor has returned.
    startTimer (250);

    // Added after the tabs so that it lies over them; resized stretches it across the whole
    // window.
    bypassVeil = std::make_unique<nui::BypassVeil> (tree, "bypass");
    addChildComponent (*bypassVeil);

    setWantsKeyboardFocus (true);

    // Reopens the tab the processor remembers from the last setTab call. This is the first full
    // pass of applyMode and resized, so every widget they touch has to exist by now.
    setTab (processor.getUiTab());
    // setTab has already run applyMode once; it runs again after this refresh so that visibility
    // follows whatever the refresh changed.
    workflow.refreshSimpleFitUi();
    applyMode();

    // Read at each opening: another instance may have closed at another size.
    juce::PropertiesFile settings (settingsFile(), settingsOptions());
    const auto size = readEditorSize (settings);
    // Comes last so that the layout at the real size finds everything built. Until then the base
    // size is empty and resized skips its limit check.
    setDesignSize (size.x, size.y, minWidth, minHeight, maxWidth, maxHeight);
}

// Saves the size for the next opening, written out at once by saveIfNeeded instead of after the
// one second delay.
ZorbelEditor::~ZorbelEditor()
{
    juce::PropertiesFile settings (settingsFile(), settingsOptions());
    settings.setValue ("editorWidth", getWidth());
    settings.setValue ("editorHeight", getHeight());
    settings.saveIfNeeded();

    // The look-and-feel is a member and is about to be destroyed, so the component has to let go
    // of it first.
    setLookAndFeel (nullptr);
}

// The returned pointer shares ownership, so a caller can go on reading its song while another one
// takes its place. It can be null, and callers check for that.
std::shared_ptr<const zorbel::Song> ZorbelEditor::currentSong() const
{
    return processor.engine.songSlot.current();
}

void ZorbelEditor::loadSong (std::shared_ptr<const zorbel::Song> song)
{
    // The masks hold bits of the old song's lane indices: a solo bit for a
    // lane the new song lacks would silence all of it.
    auto& engine = processor.engine;
    engine.muteMask = 0;
    engine.soloMask = 0;
    engine.setSong (std::move (song));
    // Comes after setSong, so a tab that asks for the song during this call is not answered with
    // the one being replaced.
    songTab->songReplaced();
}

// Moves and redraws widgets with their visibility as it stands. When the change also affects what
// should be shown, refreshView is the call to use, since it runs applyMode first.
void ZorbelEditor::relayout()
{
    resized();
    repaint();
}

// The gesture calls let a host record the change as one automation edit. simpleMode is also set
// directly, so it is right on return whether or not the toggle's callback has run. No layout is
// done here; refreshView does that.
void ZorbelEditor::setSimpleView (bool simple)
{
    if (auto* param = processor.apvts.getParameter ("simple"))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (simple ? 1.0f : 0.0f);
        param->endChangeGesture();
    }
    simpleMode = simple;
}

void ZorbelEditor::refreshView()
{
    applyMode();
    resized();
    repaint();
}

void ZorbelEditor::repaintDropCard()
{
    // The margin of 8 pixels covers drawing at the card's edge. In the Pro view the card's
    // rectangle is empty, and the call then redraws no more than an 8 by 8 corner of the window.
    repaint (dropCardArea.expanded (8).getIntersection (getLocalBounds()));
}

// Sets the Keys button without a notification and does by hand what its click would do, so
// toggleKeyboard does not run and no layout happens here. In the Pro view the sync replaces lane 0
// with the Song tab's lane.
void ZorbelEditor::playFirstInstrument()
{
    keyboardShown = true;
    keysButton.setToggleState (true, juce::dontSendNotification);
    keyboard->setVisible (true);
    playLane = 0;
    syncKeyboardPlayLane();
}

bool ZorbelEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return zorbel::CaptureWorkflow::acceptsDrop (files);
}

void ZorbelEditor::filesDropped (const juce::StringArray& files, int, int)
{
    captureWorkflow->filesDropped (files);
}

// Same order as tabNames, so the current tab number can index the result directly.
std::array<zorbel::TabPanel*, 6> ZorbelEditor::tabs() const noexcept
{
    return { synthTab.get(), modTab.get(), fxTab.get(), instTab.get(), captureTab.get(), songTab.get() };
}

// No song and a song without lanes both give 0, and callers treat them alike.
int ZorbelEditor::laneCount() const
{
    const auto song = currentSong();
    return song != nullptr ? (int) song->lanes.size() : 0;
}

// Gives the parameter in its own units, unlike getValue, which is normalised to 0..1; an engine
// choice can therefore be cast straight to its index. An unknown id gives 0.
float ZorbelEditor::raw (const char* id) const
{
    if (auto* v = processor.apvts.getRawParameterValue (id))
        return v->load();
    return 0.0f;
}

//==============================================================================
void ZorbelEditor::setTab (int tab)
{
    // Out-of-range input opens the nearest end tab: -1 gives 0 and 9 gives 5. The clamped value is
    // what the processor remembers for the next opening.
    currentTab = juce::jlimit (0, 5, tab);
    processor.setUiTab (currentTab);
    for (int i = 0; i < tabButtons.size(); ++i)
        tabButtons[i]->setToggleState (i == currentTab, juce::dontSendNotification);
    applyMode();
    resized();
    repaint();
}

// Decides in one place what each view shows, from the mode, the open tab, the workflow's state and
// the lane count. It moves nothing, so callers follow it with resized. It may be called
// repeatedly, as it recomputes everything from current state.
void ZorbelEditor::applyMode()
{
    auto& workflow = *captureWorkflow;
    auto& forcePublishButton = workflow.getForcePublishButton();
    auto& loadSongButton = workflow.getLoadSongButton();
    auto& heroStatusLabel = workflow.getHeroStatusLabel();
    const bool S = simpleMode, P = ! simpleMode;
    const bool busy = workflow.isBusy();
    const bool H = laneCount() > 0;
    const bool I = H && playLane >= 0;

    presetBrowser->setCompact (S);
    presetBrowser->repaint();
    abControls->setCompact (S);

    // In the Pro view the button belongs to the Capture tab. In the Simple view it appears when
    // the capture engine's state calls for it or the option is already on, and gives way to a
    // result notice.
    if (P)
        forcePublishButton.setVisible (currentTab == 4);
    else
        forcePublishButton.setVisible (! workflow.isResultNoticeShown()
                                        && (processor.captureEngine.publishState.load() == 1
                                            || processor.captureEngine.forcePublish.load()));

    loadSongButton.setVisible (S && ! busy);
    setTextIfChanged (loadSongButton, H ? "Load another song" : "Load song");
    // With no lanes loaded, loading a song is the main action and the button is drawn as primary;
    // afterwards it steps back to the default style. Setting a property does not redraw a
    // component, hence the repaint.
    loadSongButton.getProperties().set ("ds.variant", H ? "default" : "primary");
    loadSongButton.repaint();

    heroStatusLabel.setVisible (S && (busy || workflow.isResultNoticeShown() || heroStatusLabel.getText().isNotEmpty()));
    workflow.getProgressBar().setVisible (S && busy);
    workflow.getCancelButton().setVisible (S && busy);
    workflow.getShowControlsButton().setVisible (false);
    workflow.getNoticeLabel().setVisible (workflow.isNoticeShown() && S);
    workflow.getNoticeDismissButton().setVisible (workflow.isNoticeShown() && S);

    voiceStatusLabel.setVisible (P);
    inMeter.setVisible (P);
    outMeter.setVisible (P);
    for (auto* b : tabButtons)
        b->setVisible (P);

    // The Simple view hides the keyboard until it has an instrument to play;
    // the Keys choice itself stays as the user left it for the Pro view.
    keyboard->setVisible (keyboardShown && (P || I));
    keysButton.setVisible (P || I);
    // Has to come before the four lines below. It shows the name and drag button by mode and song
    // alone, without regard to a running capture; the lines below then hide them while the
    // workflow is busy.
    syncKeyboardPlayLane();

    instrumentNameLabel.setVisible (S && ! busy && H);
    prevInstrumentButton.setVisible (S && ! busy && H);
    nextInstrumentButton.setVisible (S && ! busy && H);
    simpleDragButton->setVisible (S && ! busy && H);

    const auto panels = tabs();
    // The Song tab, index 5, is left out here and switched last, after the Capture tab has been
    // refreshed.
    for (int i = 0; i < (int) panels.size(); ++i)
        if (i != 5)
            panels[(size_t) i]->showTab (P && currentTab == i);
    if (P && currentTab == 4)
        workflow.refreshCaptureUi();
    songTab->showTab (P && currentTab == 5);
}

// Polls state that can change without any widget being clicked, for example through host
// automation or the audio engine.
void ZorbelEditor::timerCallback()
{
    captureWorkflow->refreshOnTimer();

    const auto e = (int) raw ("engine");
    instTab->refresh();
    // Showing another engine can change which widgets there are and where they go, so a full
    // layout is needed. Comparing first keeps that work out of the ticks where the engine is the
    // same.
    if (e != synthTab->getShownEngine())
    {
        applyMode();
        resized();
        repaint();
    }
    songTab->refreshSongButtons();
    voiceStatusLabel.setText (zorbel::voiceStatusText (processor.engine.activeVoices.load(), e),
                              juce::dontSendNotification);
    synthTab->refresh();
}

//==============================================================================
void ZorbelEditor::previousInstrument()
{
    // Stops at the first lane instead of wrapping round, in line with the sync, which disables the
    // button there.
    if (playLane <= 0)
        return;
    --playLane;
    syncKeyboardPlayLane();
    resized();
}

void ZorbelEditor::nextInstrument()
{
    // Also covers an empty song: with 0 lanes and playLane at 0, 1 >= 0 returns here.
    if (playLane + 1 >= laneCount())
        return;
    ++playLane;
    syncKeyboardPlayLane();
    resized();
}

void ZorbelEditor::toggleKeyboard()
{
    // The click has already flipped the button, so its state is the new choice. Visibility has to
    // change before resized, which takes the keyboard's space from it.
    keyboardShown = keysButton.getToggleState();
    keyboard->setVisible (keyboardShown);
    resized();
    repaint();
}

// Turns playLane into a lane that exists in the current song, gives it to the engine and updates
// the name, arrows and drag button to match. Called after anything that may change the lane, the
// song or the mode.
void ZorbelEditor::syncKeyboardPlayLane()
{
    // Count and name are both read through this one pointer, so they describe the same song even
    // if another replaces it meanwhile.
    const auto song = currentSong();
    const int n = song != nullptr ? (int) song->lanes.size() : 0;
    if (n < 1 || (! simpleMode && songTab == nullptr))
    {
        // With nothing to play, -1 takes the place of a lane index and everything that names or
        // steps through instruments is hidden.
        processor.engine.keyboardLane.store (-1);
        instrumentNameLabel.setVisible (false);
        prevInstrumentButton.setVisible (false);
        nextInstrumentButton.setVisible (false);
        simpleDragButton->setVisible (false);
        return;
    }

    // The Simple view clamps its own choice: playLane 7 in a song of 3 lanes becomes 2. The Pro
    // view follows the Song tab instead, and falls back to lane 0 if that index is outside the
    // song.
    int k = 0;
    if (simpleMode)
        k = juce::jlimit (0, n - 1, playLane);
    else if (const int chosen = songTab->getActiveLane(); chosen >= 0 && chosen < n)
        k = chosen;
    playLane = k;
    processor.engine.keyboardLane.store (k);

    const auto& laneName = song->lanes[(size_t) k].name;
    // People count from one: an unnamed lane at index 2 of 5 reads "Lane 3", followed by the
    // separator and "3 of 5".
    const auto name = laneName.isNotEmpty() ? laneName : "Lane " + juce::String (k + 1);
    instrumentNameLabel.setText (name + zorbel::dotSeparator + juce::String (k + 1) + " of " + juce::String (n),
                                 juce::dontSendNotification);
    if (simpleMode)
        captureWorkflow->describeInstrument (name);

    // The drag button works on its own index, so it is updated together with the name shown beside
    // it.
    simpleDragButton->laneIndex = k;
    simpleDragButton->setVisible (simpleMode);
    instrumentNameLabel.setVisible (simpleMode);
    prevInstrumentButton.setVisible (simpleMode && n != 1);
    nextInstrumentButton.setVisible (simpleMode && n != 1);
    prevInstrumentButton.setEnabled (k != 0);
    nextInstrumentButton.setEnabled (k + 1 < n);
}

// Returning true consumes the key; false lets it travel on to the parent and perhaps the host.
// Each test therefore claims a key just when there is something to do with it.
bool ZorbelEditor::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const auto mods = key.getModifiers();
    const auto c = key.getTextCharacter();

    if (mods.isCommandDown() && code >= '1' && code <= '6')
    {
        // Key codes of digits are consecutive: '3' minus '1' gives 2, the FX tab.
        setTab (code - '1');
        return true;
    }
    if (code == juce::KeyPress::tabKey && mods.isCtrlDown())
    {
        // Adding 5 modulo 6 steps back by one without going negative: from tab 0 it gives 5.
        // Forward from tab 5, the 1 wraps to 0.
        setTab ((currentTab + (mods.isShiftDown() ? 5 : 1)) % 6);
        return true;
    }
    const auto lanes = laneCount();
    // Comma and full stop double as arrows, with their shifted forms accepted too. At the first or
    // last lane the key is not claimed and falls through to the tests below.
    if ((code == juce::KeyPress::leftKey || c == ',' || c == '<') && lanes > 0 && playLane > 0)
    {
        previousInstrument();
        return true;
    }
    if ((code == juce::KeyPress::rightKey || c == '.' || c == '>') && lanes > 0 && playLane + 1 < lanes)
    {
        nextInstrument();
        return true;
    }
    if (nui::toggleBypassOnKey (processor.apvts, key))
        return true;
    // Undo and redo of the roll's edits follow the Song tab, whichever of its
    // buttons (or the editor's) took the focus from the roll.
    if (! simpleMode && currentTab == 5 && songTab->pianoRoll != nullptr && songTab->pianoRoll->undoRedoKey (key))
        return true;
    // Bare space alone controls playback, and just while Song is the current tab, so combinations
    // with a modifier remain free for the host.
    if (code == juce::KeyPress::spaceKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown()
        && ! mods.isCommandDown() && currentTab == 5)
    {
        auto& engine = processor.engine;
        engine.songPlaying.store (! engine.songPlaying.load());
        return true;
    }
    return false;
}

//==============================================================================
void ZorbelEditor::resized()
{
    // Some hosts size the view without asking the constrainer; the limits
    // hold either way (once the design size is set).
    if (! base.isEmpty())
    {
        const auto w = juce::jlimit (minWidth, maxWidth, getWidth());
        const auto h = juce::jlimit (minHeight, maxHeight, getHeight());
        if (w != getWidth() || h != getHeight())
        {
            // setSize calls resized again with a size inside the limits, and that inner call does
            // the whole layout. Returning avoids repeating it, and the inner call finds nothing to
            // clamp, so the recursion ends there.
            setSize (w, h);
            return;
        }
    }
    // Everything the frame depends on is collected here, much of it as the visibility of widgets.
    // A layout made before applyMode would reserve space for what the previous state showed.
    zorbel::FrameInput in;
    in.width = getWidth();
    in.height = getHeight();
    in.simple = simpleMode;
    in.abPreferredWidth = abControls->preferredWidth();
    in.keysVisible = keysButton.isVisible();
    in.voiceStatusVisible = voiceStatusLabel.isVisible();
    auto& workflow = *captureWorkflow;
    auto& forcePublishButton = workflow.getForcePublishButton();
    in.noticeShown = workflow.isNoticeShown();
    in.busy = workflow.isBusy();
    // A song that is still loaded does not count while the workflow is busy, matching applyMode,
    // which hides the instrument row then.
    in.hasInstruments = ! in.busy && laneCount() > 0;
    in.keyboardVisible = keyboard->isVisible();
    in.forcePublishVisible = forcePublishButton.isVisible();
    in.fitSummaryEmpty = workflow.getFitSummaryText().isEmpty();
    in.keyboardExists = keyboard != nullptr;
    in.keyboardShown = keyboardShown;
    frame = zorbel::layoutFrame (in);

    // paint draws whatever these hold, so they are emptied at each layout. Otherwise the drop card
    // of the Simple view would linger behind the Pro tabs.
    cards.clear();
    tabBarArea = dropCardArea = nowPlayingArea = {};

    shell = frame.shell;
    bypassVeil->setBounds (getLocalBounds());
    presetBrowser->setBounds (shell.presetArea);
    modeToggle->setBounds (shell.modeArea);
    abControls->setBounds (frame.abControls);
    keysButton.setBounds (frame.keysButton);
    voiceStatusLabel.setBounds (frame.voiceStatus);

    // An empty title marks a plain card; paint draws a titled section for the others.
    for (const auto& card : frame.plainCards)
        cards.emplace_back (card, juce::String());
    if (! frame.keyboard.isEmpty())
    {
        keyboard->setBounds (frame.keyboard);
        // Compared with a tolerance, so that rounding in the layout does not count as a new key
        // width.
        if (! juce::approximatelyEqual (keyboard->getKeyWidth(), frame.keyWidth))
            keyboard->setKeyWidth (frame.keyWidth);
    }

    if (simpleMode)
    {
        dropCardArea = frame.dropCard;
        nowPlayingArea = frame.nowPlaying;
        workflow.getHeroStatusLabel().setBounds (frame.heroStatus);
        workflow.getProgressBar().setBounds (frame.progressBar);
        workflow.getCancelButton().setBounds (frame.cancelButton);
        workflow.getLoadSongButton().setBounds (frame.loadSong);
        if (forcePublishButton.isVisible())
            forcePublishButton.setBounds (frame.forcePublish);
        prevInstrumentButton.setBounds (frame.prevInstrument);
        nextInstrumentButton.setBounds (frame.nextInstrument);
        instrumentNameLabel.setBounds (frame.instrumentName);
        simpleDragButton->setBounds (frame.dragButton);
        workflow.getNoticeLabel().setBounds (frame.noticeLabel);
        workflow.getNoticeDismissButton().setBounds (frame.noticeDismiss);
        return;
    }

    tabBarArea = frame.tabBar;
    inMeter.setBounds (frame.inMeter);
    outMeter.setBounds (frame.outMeter);
    for (int i = 0; i < tabButtons.size(); ++i)
        tabButtons[i]->setBounds (frame.tabButtons[(size_t) i]);

    // The open tab places its widgets; the editor paints its cards.
    captureTab->forcePublishVisible = forcePublishButton.isVisible();
    std::vector<zorbel::Card> tabCards;
    // Just the open tab is laid out, which is why setTab has to call resized. The tab reports its
    // cards with their titles and the editor draws them.
    tabs()[(size_t) currentTab]->layoutContent (frame.content, tabCards);
    for (const auto& c : tabCards)
        cards.emplace_back (c.area, c.title);
    // The button is the workflow's, not the tab's, so the editor places it. Its area is asked for
    // after layoutContent has run for the current size.
    if (currentTab == 4 && forcePublishButton.isVisible())
        forcePublishButton.setBounds (captureTab->getForcePublishArea());
}

// Draws the backgrounds that lie beneath the child widgets, using the areas from the last resized.
// The Simple view has its own branch and returns early.
void ZorbelEditor::paint (juce::Graphics& g)
{
    nui::paintShell (g, shell, "Zorbel", "Copy any instrument", accent);

    const auto paintCards = [&]
    {
        for (const auto& [area, title] : cards)
        {
            if (title.isNotEmpty())
                nui::ds::paintSection (g, area, title);
            else
                nui::ds::paintCard (g, area.toFloat());
        }
    };

    if (simpleMode)
    {
        auto& workflow = *captureWorkflow;
        const auto& heroStatusLabel = workflow.getHeroStatusLabel();
        const auto& loadSongButton = workflow.getLoadSongButton();
        const auto& noticeLabel = workflow.getNoticeLabel();
        const auto& noticeDismissButton = workflow.getNoticeDismissButton();
        const auto& fitSummaryText = workflow.getFitSummaryText();
        // Both conditions are needed: a busy workflow whose Simple capture is not active keeps the
        // idle look of the card.
        const bool busyLook = workflow.isSimpleCaptureActive() && workflow.isBusy();
        if (! dropCardArea.isEmpty())
        {
            const auto card = dropCardArea.toFloat();
            const auto c = card.getCentre();
            juce::Path shape;
            shape.addRoundedRectangle (card, 14.0f);
            // A vertical gradient from 40% to 110% of the card's height. On a card 200 high it
            // runs from 80 to 220, so the dark end lies 20 pixels below the card and is not quite
            // reached.
            g.setGradientFill ({ accent.withAlpha ((juce::uint8) 0x0d), c.x, c.y - 0.1f * card.getHeight(),
                                 juce::Colours::black.withAlpha ((juce::uint8) 0x2e), c.x, c.y + 0.6f * card.getHeight(),
                                 false });
            g.fillPath (shape);
            // Half a pixel inwards keeps the one-pixel outline wholly inside the card.
            const auto edge = card.reduced (0.5f);
            if (busyLook)
            {
                {
                    // The clip gives the progress fill the card's round corners. The inner braces
                    // end it before the dashed outline is drawn.
                    juce::Graphics::ScopedSaveState save (g);
                    g.reduceClipRegion (shape);
                    g.setColour (accent.withAlpha ((juce::uint8) 0x0f));
                    // The fill grows from the left: progress 0.25 on a card 400 wide covers 100
                    // pixels. The clamp keeps odd progress values inside the card.
                    g.fillRect (card.withWidth (card.getWidth() * (float) juce::jlimit (0.0, 1.0, workflow.getCaptureProgress())));
                }
                juce::Path outline, dashed;
                outline.addRoundedRectangle (edge, 14.0f);
                const float dashes[] = { 5.0f, 5.0f };
                // Five pixels on, five off. The result is already the outline of the dashes, so it
                // is filled, not stroked.
                juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
                g.setColour (accent.withAlpha ((juce::uint8) 0x80));
                g.fillPath (dashed);
            }
            else
            {
                g.setGradientFill ({ juce::Colours::white.withAlpha ((juce::uint8) 0x17), 0.0f, card.getY(),
                                     juce::Colours::white.withAlpha ((juce::uint8) 0x08), 0.0f, card.getBottom(), false });
                g.drawRoundedRectangle (edge, 14.0f, 1.0f);
            }

            // The text hangs from a widget that resized has placed: the status label during a
            // capture, otherwise the load button. With that button at 300, y0 is 224, the mark
            // starts at 153, the title at 194 and the line below it at 244.
            const auto y0 = busyLook ? heroStatusLabel.getY() - 50 : loadSongButton.getY() - 76;
            const auto cx = dropCardArea.getCentreX();
            // Leaves 24 pixels on each side and stops at zero on a very narrow card.
            const auto tw = std::max (dropCardArea.getWidth() - 48, 0);
            nui::ds::paintMark (g, juce::Rectangle<int> (cx - 22, y0 - 71, 44, 30).toFloat(), accent);
            g.setColour (nui::ds::text0);
            g.setFont (nui::ds::display (40.0f, false));
            g.drawText (busyLook ? "Copying the instruments" : "Drop a song", cx - tw / 2, y0 - 30, tw, 48,
                        juce::Justification::centred);
            if (! busyLook)
            {
                g.setColour (nui::ds::text1);
                g.setFont (nui::ds::font (14.0f, Weight::regular));
                g.drawText ("Zorbel separates it, copies every playable instrument and writes editable MIDI.",
                            cx - tw / 2, y0 + 20, tw, 20, juce::Justification::centred);
                if (fitSummaryText.isNotEmpty())
                {
                    g.setColour (processor.captureEngine.forcePublish.load() ? nui::ds::warn : nui::ds::text2);
                    g.setFont (nui::ds::font (12.5f, Weight::medium));
                    g.drawText (fitSummaryText, loadSongButton.getBounds().getCentreX() - tw / 2,
                                loadSongButton.getY() + 58, tw, 18, juce::Justification::centred);
                }
            }
        }
        paintCards();
        if (! nowPlayingArea.isEmpty())
            nui::ds::paintSection (g, nowPlayingArea, "Now playing");
        if (noticeLabel.isVisible())
        {
            // One pill behind both the notice and its dismiss button, so they read as a single
            // item; a radius of half the height makes the ends round.
            auto area = noticeLabel.getBounds();
            if (! noticeDismissButton.getBounds().isEmpty())
                area = area.getUnion (noticeDismissButton.getBounds());
            const auto r = area.toFloat().reduced (0.5f);
            g.setColour (nui::ds::bg2);
            g.fillRoundedRectangle (r, r.getHeight() / 2.0f);
            g.setColour (nui::ds::line);
            g.drawRoundedRectangle (r, r.getHeight() / 2.0f, 1.0f);
        }
        return;
    }

    // The engine strip exists on the Instrument tab alone. Elsewhere its rectangle is empty and
    // the loop passes over it, so both strips share one drawing routine.
    const auto engineStripArea = currentTab == 3 ? instTab->getEngineStripArea() : juce::Rectangle<int>();
    for (const auto& area : { tabBarArea, engineStripArea })
    {
        if (area.isEmpty())
            continue;
        const auto r = area.toFloat().translated (0.5f, 0.5f).withSizeKeepingCentre ((float) area.getWidth() - 1.0f,
                                                                                    (float) area.getHeight() - 1.0f);
        // Round ends on a low strip, at most 8 on a taller one: height 13 gives 6, height 30 gives
        // 8 instead of 14.5.
        const auto corner = std::min (((float) area.getHeight() - 1.0f) / 2.0f, 8.0f);
        g.setColour (nui::ds::bg0);
        g.fillRoundedRectangle (r, corner);
        g.setColour (nui::ds::line);
        g.drawRoundedRectangle (r, corner, 1.0f);
    }
    paintCards();
}
