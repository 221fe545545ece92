/*
 * Checks the instrument's host-facing parameter list against a second copy written out by hand, so
 * an accidental change of id, order, range or default fails a test. The small builders turn short
 * calls into rows, expectedRows joins them in host order, and the layout test walks rows and live
 * parameters side by side by index. The other tests build a tree the same way and check choice
 * texts, and the block of value pointers that prepare fills from the tree. A wanted change to a
 * parameter therefore has to be made in the layout and here, at the same position.
 */
#include "Fixture.h"

#include "common/Toggle.h"
#include "tests/ui/TreeProcessor.h"

#include <cmath>

using namespace zorbeltest;

namespace
{
// Tells the layout test which concrete class to expect. Bool stands for the project's own Toggle,
// not for juce::AudioParameterBool; the other three stand for the JUCE class of that kind.
enum class K { Float, Bool, Choice, Int };

// One expected parameter. Rows are filled by position with brace lists, so changing the order of
// the fields silently shifts values between the float members.
struct Row
{
    juce::String id, name;
    K kind;
    // In the parameter's own units, not the normalised 0 to 1 that hosts see: a cutoff row holds
    // 20 to 20000, a choice row holds entry indices.
    float min, max, step, defaultValue;
    juce::String label;
    float centre = 0.0f; // value at mid-travel of a skewed float (0: linear)
};

Row percent (juce::String id, juce::String name, float d) { return { id, name, K::Float, 0, 100, 0.1f, d, "%" }; }
Row bipolar (juce::String id, juce::String name) { return { id, name, K::Float, -100, 100, 0.1f, 0, "%" }; }
// A switch is described as the range 0 to 1 in steps of 1, so the range checks in the layout test
// need no special case for it.
Row toggle (juce::String id, juce::String name, bool d) { return { id, name, K::Bool, 0, 1, 1, d ? 1.0f : 0.0f, "" }; }
// Takes the number of entries and stores the last index as the maximum: a count of 6 gives the
// range 0 to 5. Adding an entry to a choice means raising the count here.
Row choice (juce::String id, juce::String name, int count, int d = 0) { return { id, name, K::Choice, 0, (float) count - 1, 1, (float) d, "" }; }
Row integer (juce::String id, juce::String name, int lo, int hi, int d) { return { id, name, K::Int, (float) lo, (float) hi, 1, (float) d, "" }; }
// Times are skewed, so centre is a required argument here: it is the value expected at half
// travel, and passing 0 would make the test expect a linear range instead.
Row ms (juce::String id, juce::String name, float lo, float hi, float d, float centre) { return { id, name, K::Float, lo, hi, 0.01f, d, "ms", centre }; }

// The host's list, written out from the instrument's parameter tables.
std::vector<Row> expectedRows()
{
    // Position matters from here on, since row i is compared with host parameter i. "simple" sits
    // at index 4 and is the one id the parameter block leaves out, which moves each later
    // parameter one slot down.
    std::vector<Row> r {
        { "outGain", "Output", K::Float, -24, 24, 0.1f, 0, "dB" },
        toggle ("bypass", "Bypass", false),
        toggle ("match", "Match", false),
        toggle ("hq", "HQ", true),
        toggle ("simple", "Simple", true),
        choice ("engine", "Engine", 4),
        choice ("poly", "Voice Mode", 3),
        ms ("glide", "Glide", 0, 500, 40, 50),
        percent ("macro1", "Macro 1", 0),
        percent ("macro2", "Macro 2", 0),
    };
    // Adds the 13 rows of oscillator A, then the 13 of B. The letter is upper case in names and
    // lower case in ids, as in "Osc A Pan" and "aPan".
    for (const auto* o : { "A", "B" })
    {
        // The two oscillators differ in two defaults only: A starts switched on at level 80, B
        // switched off at level 60.
        const bool isA = juce::String (o) == "A";
        const auto id = juce::String (o).toLowerCase();
        const auto name = juce::String ("Osc ") + o + " ";
        r.push_back (toggle (id + "On", name + "On", isA));
        r.push_back (choice (id + "Table", name + "Table", 6));
        r.push_back (percent (id + "Pos", name + "Position", 0));
        r.push_back (choice (id + "Warp", name + "Warp", 5));
        r.push_back (percent (id + "WarpAmt", name + "Warp Amt", 0));
        r.push_back (integer (id + "Oct", name + "Octave", -3, 3, 0));
        r.push_back (integer (id + "Semi", name + "Semi", -12, 12, 0));
        r.push_back ({ id + "Fine", name + "Fine", K::Float, -100, 100, 1, 0, "ct" });
        r.push_back (percent (id + "Level", name + "Level", isA ? 80.0f : 60.0f));
        r.push_back (bipolar (id + "Pan", name + "Pan"));
        r.push_back (integer (id + "Uni", name + "Unison", 1, 8, 1));
        r.push_back (percent (id + "Detune", name + "Detune", 20));
        r.push_back (percent (id + "Width", name + "Uni Width", 60));
    }
    // Cutoff rests at the top of its range, 20000 Hz, while half travel is 900 Hz, so the default
    // and the centre of this row are far apart on purpose of the skew check.
    for (const auto& row : std::vector<Row> {
             percent ("subLevel", "Sub Level", 0), choice ("subOct", "Sub Octave", 2), choice ("subShape", "Sub Shape", 3),
             percent ("noiseLevel", "Noise Level", 0), bipolar ("noiseColor", "Noise Color"), choice ("fltMode", "Filter", 5),
             { "cutoff", "Cutoff", K::Float, 20, 20000, 0.1f, 20000, "Hz", 900 }, percent ("res", "Resonance", 10),
             percent ("fltDrive", "Flt Drive", 0), bipolar ("fltEnv", "Flt Env"), percent ("fltKey", "Flt Keytrk", 0) })
        r.push_back (row);

    // One line per envelope, in the order attack, decay, sustain, release. Sustain is a
    // percentage, the other three are milliseconds: envelope 2 decays in 300 ms to a sustain of 0.
    const float envDefaults[4][4] = { { 2, 200, 80, 120 }, { 2, 300, 0, 200 }, { 5, 250, 50, 150 }, { 5, 250, 50, 150 } };
    for (int n = 1; n <= 4; ++n)
    {
        const auto id = "env" + juce::String (n);
        const auto name = "Env " + juce::String (n);
        const auto* d = envDefaults[n - 1];
        // The minimum of 0.1 ms is also the origin of the 0.01 ms step grid: the default of 2 ms
        // lies 190 steps above it.
        r.push_back (ms (id + "A", name + " Attack", 0.1f, 5000, d[0], 500));
        r.push_back (ms (id + "D", name + " Decay", 1, 8000, d[1], 800));
        r.push_back (percent (id + "S", name + " Sustain", d[2]));
        r.push_back (ms (id + "R", name + " Release", 1, 8000, d[3], 800));
    }
    for (int n = 1; n <= 4; ++n)
    {
        const auto id = "lfo" + juce::String (n);
        const auto name = "LFO " + juce::String (n);
        // Half travel is 1.5 Hz in a range that reaches 20 Hz, so the slow rates take up the lower
        // half of the control.
        r.push_back ({ id + "Rate", name + " Rate", K::Float, 0.01f, 20, 0.001f, 1, "Hz", 1.5f });
        r.push_back (choice (id + "Sync", name + " Sync", 10));
        r.push_back (choice (id + "Shape", name + " Shape", 5));
    }
    // Twelve slots of three rows each, grouped by slot and not by column: mod1Src, mod1Dst,
    // mod1Amt, then mod2Src.
    for (int n = 1; n <= 12; ++n)
    {
        const auto id = "mod" + juce::String (n);
        const auto name = "Mod " + juce::String (n);
        r.push_back (choice (id + "Src", name + " Source", 14));
        r.push_back (choice (id + "Dst", name + " Dest", 16));
        r.push_back (bipolar (id + "Amt", name + " Amount"));
    }
    // The last 40 rows. "widAmt" has to stay at the very end, because the block test looks for it
    // in the last slot, 149.
    for (const auto& row : std::vector<Row> {
             percent ("pkPos", "Pick Position", 25), percent ("pkHard", "Pick Hardness", 60),
             percent ("pkDamp", "String Damping", 40), percent ("pkBody", "Body Size", 50), choice ("pkWood", "Body Wood", 4),
             percent ("pkMute", "Palm Mute", 0), ms ("pkStrum", "Strum Spread", 0, 60, 12, 6),
             percent ("hmHard", "Hammer Hardness", 55), percent ("hmDetune", "String Detune", 30),
             percent ("hmInharm", "Inharmonicity", 35), percent ("hmBoard", "Soundboard", 60),
             percent ("hmSym", "Sympathetic", 30), toggle ("hmPedal", "Sustain Pedal", false),
             toggle ("hmUna", "Una Corda", false),
             toggle ("dstOn", "Dist On", false), percent ("dstDrive", "Dist Drive", 35), choice ("dstChar", "Dist Character", 4),
             percent ("dstMix", "Dist Mix", 100),
             toggle ("choOn", "Chorus On", false), { "choRate", "Chorus Rate", K::Float, 0.05f, 8, 0.001f, 0.4f, "Hz", 0.8f },
             percent ("choDepth", "Chorus Depth", 40), percent ("choMix", "Chorus Mix", 50),
             toggle ("phsOn", "Phaser On", false), { "phsRate", "Phaser Rate", K::Float, 0.02f, 6, 0.001f, 0.25f, "Hz", 0.5f },
             percent ("phsDepth", "Phaser Depth", 50), percent ("phsMix", "Phaser Mix", 40),
             toggle ("dlyOn", "Delay On", false), choice ("dlySync", "Delay Time", 9), percent ("dlyFb", "Delay Feedback", 35),
             percent ("dlyMix", "Delay Mix", 25),
             toggle ("rvbOn", "Reverb On", false), percent ("rvbSize", "Reverb Size", 55),
             percent ("rvbShim", "Reverb Shimmer", 0), percent ("rvbMix", "Reverb Mix", 25),
             { "eqLow", "EQ Low", K::Float, -12, 12, 0.1f, 0, "dB" }, { "eqHigh", "EQ High", K::Float, -12, 12, 0.1f, 0, "dB" },
             toggle ("cmpOn", "Comp On", false), percent ("cmpAmt", "Comp Amount", 30),
             toggle ("widOn", "Width On", false), percent ("widAmt", "Width Amount", 30) })
        r.push_back (row);
    // The groups add up to 10 + 26 + 11 + 16 + 12 + 36 + 40 = 151 rows, the number the layout test
    // asserts.
    return r;
}
} // namespace

// Compares by index, not by id, so swapping two parameters fails even when both are otherwise
// right. One missing or extra parameter is caught by the counts before the loop, which keeps it
// from showing up as a long run of shifted mismatches.
TEST (ZorbelParameters, LayoutIsTheTableInHostOrder)
{
    // The value tree state relies on JUCE's message thread machinery. Declared before the
    // processor, this object is destroyed after it.
    juce::ScopedJuceInitialiser_GUI juce;
    uitest::TreeProcessor owner (zorbel::createParameterLayout());
    const auto rows = expectedRows();
    const auto& params = owner.getParameters();
    // The first count guards the hand-written table, the second the real layout. Both are fatal,
    // because the loop below uses one index for both lists.
    ASSERT_EQ (rows.size(), 151u);
    ASSERT_EQ (params.size(), 151);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id.toStdString());
        // The id, version hint and range are only reachable through RangedAudioParameter. The
        // fatal null check right after it protects the calls that follow.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        // 64 is the longest text the call may return, well above the length of the names in the
        // table, so nothing is cut off before the comparison.
        EXPECT_EQ (p->getName (64), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getVersionHint(), 1);

        // Equal ranges do not prove equal types: a choice of two entries and a toggle both run
        // from 0 to 1 in steps of 1. The cast settles which one the layout really built.
        switch (row.kind)
        {
            case K::Float: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr); break;
            case K::Bool: EXPECT_NE (dynamic_cast<quorvi::params::Toggle*> (p), nullptr); break;
            case K::Choice: EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (p), nullptr); break;
            case K::Int: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (p), nullptr); break;
        }

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min);
        EXPECT_FLOAT_EQ (range.end, row.max);
        EXPECT_FLOAT_EQ (range.interval, row.step);
        // A symmetric skew would bend the range around its middle, and half travel would then
        // always be the plain midpoint, never a centre such as 900 Hz.
        EXPECT_FALSE (range.symmetricSkew);

        // JUCE reports the default normalised, so it is turned back into real units first. The
        // trip through a skewed range rounds, hence the small tolerance.
        const float d = p->convertFrom0to1 (p->getDefaultValue());
        EXPECT_NEAR (d, row.defaultValue, 1e-4f);
        EXPECT_GE (d, row.min);
        EXPECT_LE (d, row.max);
        // Finds the nearest step counted from the minimum and not from zero. For "res" that is 0 +
        // 0.1 * round (10 / 0.1) = 10, so the default is a value the control can land on.
        const float onGrid = row.min + row.step * std::round ((d - row.min) / row.step);
        EXPECT_NEAR (d, onGrid, row.step * 1e-3f) << "default off the step grid";

        // Checks the skew by its effect instead of its exponent. The tolerance is a thousandth of
        // the centre: for cutoff, half travel must give 900 Hz within 0.9 Hz.
        if (row.centre > 0.0f)
        {
            EXPECT_NEAR (p->convertFrom0to1 (0.5f), row.centre, row.centre * 1e-3f) << "mid-travel";
        }
        else if (row.kind == K::Float)
        {
            // A float without a centre must be linear, so a skew added in the layout but not in
            // the table is noticed. The other kinds carry no centre and are not checked for skew.
            EXPECT_FLOAT_EQ (range.skew, 1.0f);
        }
    }
}

// Samples entries whose index has meaning elsewhere, mostly the last of a list, where an entry
// inserted or removed earlier would show.
TEST (ZorbelParameters, ChoiceTextsWhereTheyMatter)
{
    juce::ScopedJuceInitialiser_GUI juce;
    uitest::TreeProcessor owner (zorbel::createParameterLayout());
    auto& tree = owner.tree;
    // A missing id and a parameter of another type both end as a null cast, and return a text that
    // matches no expectation, so the test reports a mismatch instead of crashing.
    auto text = [&] (const char* id, int index) {
        auto* c = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (id));
        return c == nullptr ? juce::String ("(not a choice)") : c->choices[index];
    };
    EXPECT_EQ (text ("dlySync", 0), "1/4");
    EXPECT_EQ (text ("lfo1Sync", 0), "Free");
    // The same text has different indices in the two lists: "1/8" is 4 for the LFO, whose list
    // opens with "Free", and 3 for the delay, whose list opens with "1/4".
    EXPECT_EQ (text ("lfo1Sync", 4), "1/8");
    EXPECT_EQ (text ("dlySync", 3), "1/8");
    EXPECT_EQ (text ("aTable", 5), "Captured");
    EXPECT_EQ (text ("bWarp", 4), "FM from B");
    EXPECT_EQ (text ("mod12Src", 13), "Mod wheel");
    EXPECT_EQ (text ("mod3Dst", 15), "Reverb mix");
    EXPECT_EQ (text ("lfo4Shape", 4), "Sample & hold");
    EXPECT_EQ (text ("fltMode", 1), "Low-pass ladder");
}

// The comparisons are between addresses, not values: each slot must point at the very value the
// tree keeps for that parameter, so equal numbers from the wrong parameter cannot pass.
TEST (ZorbelParameters, BlockHoldsEveryParameterButSimpleInHostOrder)
{
    juce::ScopedJuceInitialiser_GUI juce;
    uitest::TreeProcessor owner (zorbel::createParameterLayout());
    auto& tree = owner.tree;
    zorbel::Params block;
    block.prepare (tree);

    juce::StringArray slotIds;
    for (auto* p : owner.getParameters())
    {
        // Slot ids are gathered from the live processor, which ties the slot order to the host
        // order without a second list.
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();
        if (id != "simple")
            slotIds.add (id);
    }
    // 151 parameters without "simple" leave 150 slots. A mismatch has to stop the test, as the
    // loop runs up to numSlots.
    ASSERT_EQ (slotIds.size(), zorbel::Params::numSlots);
    for (int k = 0; k < zorbel::Params::numSlots; ++k)
        EXPECT_EQ (block.slot (k), tree.getRawParameterValue (slotIds[k])) << "slot " << k;
    // "engine" is host parameter 5 and lands in slot 4, because "simple" before it is skipped.
    // This and the next two checks pin the named members to the numbered slots.
    EXPECT_EQ (block.slot (4), tree.getRawParameterValue ("engine"));
    EXPECT_EQ (block.engine, tree.getRawParameterValue ("engine"));
    EXPECT_EQ (block.widAmt, block.slot (149));
}

// Uses a tree with two parameters, one known id and one that differs from "bypass" only in its
// capital letter. An id that is not found must leave its own slot null and not disturb the others,
// so code reading the block from such a tree has to expect null.
TEST (ZorbelParameters, TreeWithoutAnIdGivesANullSlotAndFillsTheRest)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioProcessorValueTreeState::ParameterLayout partial;
    partial.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "cutoff", 1 }, "Cutoff", 20.0f, 20000.0f, 900.0f),
                 std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "Bypass", 1 }, "Wrong case", false));
    uitest::TreeProcessor owner (std::move (partial));
    auto& tree = owner.tree;
    zorbel::Params block;
    block.prepare (tree);

    EXPECT_EQ (block.cutoff, tree.getRawParameterValue ("cutoff"));
    EXPECT_EQ (block.bypass, nullptr) << "ids compare case-sensitively";
    // Counting the filled slots covers the ids not named above: just one, cutoff, may be non-null.
    int filled = 0;
    for (int k = 0; k < zorbel::Params::numSlots; ++k)
        filled += block.slot (k) != nullptr ? 1 : 0;
    EXPECT_EQ (filled, 1);
}
