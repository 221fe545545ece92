/*
 * Picks factory presets for the "Hit packs" menu and applies a chosen one to the parameters. list
 * returns pointers into the vector it is given, and menu numbers them in that order, so that
 * vector must stay alive and unchanged while they are in use.
 */
#include "HitPacks.h"

#include "Presets.h"

#include "ui/Captions.h"
#include "ui/EditorShell.h"

namespace snv::packs
{
const std::vector<nui::Preset>& factoryCache()
{
    // Built on the first call and kept until the program ends, so pointers into it stay valid.
    static const std::vector<nui::Preset> cache = presets::all();
    return cache;
}

const juce::StringArray& featured()
{
    static const juce::StringArray names { "Hit Pocket",    "808 Pocket", "Trap Snap",        "Indie Kick",
                                           "Sorvane Drums", "Rage Drums", "Transformer Punch" };
    return names;
}

std::vector<const nui::Preset*> list (const std::vector<nui::Preset>& factory, const juce::StringArray& featuredNames)
{
    std::vector<const nui::Preset*> packs;
    if (factory.empty())
        return packs;
    for (const auto& name : featuredNames)
        for (const auto& p : factory)
            if (p.name == name)
            {
                // The first preset of that name wins; a featured name without a preset is left
                // out.
                packs.push_back (&p);
                break;
            }
    for (const auto& p : factory)
    {
        if (p.tag != "Hit" && p.tag != "Drums")
            continue;
        // Featured presets may also carry these tags, so names already listed are skipped.
        const bool listed = std::any_of (packs.begin(), packs.end(), [&] (const nui::Preset* q) { return q->name == p.name; });
        if (! listed)
            packs.push_back (&p);
    }
    return packs;
}

juce::PopupMenu menu (const std::vector<const nui::Preset*>& packs)
{
    juce::PopupMenu m;
    m.addSectionHeader ("Hit packs");
    // Ids start at 1 because JUCE returns 0 for a dismissed menu: result 3 means packs[2].
    for (size_t i = 0; i < packs.size(); ++i)
        m.addItem ((int) i + 1, packs[i]->name + nui::caption::dot() + packs[i]->tag, true, false);
    return m;
}

void write (juce::AudioProcessorValueTreeState& tree, const nui::Preset& pack)
{
    for (const auto& v : pack.values)
        nui::writePlainInGesture (tree, v.id, v.value);
}

int factoryEntryIn (const std::vector<nui::Preset>& browserList, const juce::String& name)
{
    // A user preset of the same name is passed over; -1 means no factory entry matched.
    for (size_t i = 0; i < browserList.size(); ++i)
        if (browserList[i].isFactory && browserList[i].name.equalsIgnoreCase (name))
            return (int) i;
    return -1;
}
} // namespace snv::packs
