#pragma once

#include "ui/Presets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Hit packs: finished drum and 808 settings picked from the factory presets,
// loaded whole ("sync" included) from a menu on the editor's button.
namespace snv::packs
{
// One copy of the factory presets for the whole process, made on first use;
// menus refer to its entries, which never move.
const std::vector<nui::Preset>& factoryCache();

// The named packs offered first, in menu order.
const juce::StringArray& featured();

// The featured names found in the list (exact names), then every other
// "Hit" or "Drums" entry in table order, each name once.
std::vector<const nui::Preset*> list (const std::vector<nui::Preset>& factory, const juce::StringArray& featuredNames);

// "Hit packs" header, then item i + 1 reading "<name>  ·  <tag>".
juce::PopupMenu menu (const std::vector<const nui::Preset*>& packs);

// Writes every stored value, changed or not, each in its own gesture; ids
// the tree lacks are skipped.
void write (juce::AudioProcessorValueTreeState& tree, const nui::Preset& pack);

// The browser entry to select after a pack: the factory entry of that name
// (ignoring case), never a user preset that shares it. -1 when none.
int factoryEntryIn (const std::vector<nui::Preset>& browserList, const juce::String& name);
} // namespace snv::packs
