#pragma once

#include "ui/Presets.h"

#include <optional>

// The on-disk side of the preset library: each product's folder under the
// user's application-data folder, its "favorites.txt" and its "User" folder
// of ".qvrpreset" files. Message thread only; reading never creates anything.
namespace nui
{
inline constexpr const char* presetFileFormat = "quorvi-preset-1";
inline constexpr const char* presetFileExtension = ".qvrpreset";

// Files larger than this are skipped unread: a real preset is a few kilobytes.
// Every preset and favourites file is read through nui::readRegularFile.
inline constexpr juce::int64 maxPresetFileBytes = 1 << 20;

// The name of a product's preset folder, from either name the product goes
// by: the one its editor gives its preset browser or the one hosts see. The
// instrument's editor files its presets under "Zorbel" while hosts see it as
// "Quorvi Zorbel"; every other product uses one name for both.
juce::String presetFolderName (const juce::String& productName);

// (user application data) / "Quorvi" / presetFolderName (productName): the one
// place the editors' preset browsers and the render tool find a product's presets.
juce::File presetFolder (const juce::String& productName);

// Favourite names, blank lines dropped, duplicates kept.
juce::StringArray loadFavourites (const juce::File& presetDir);

// Creates presetDir and replaces "favorites.txt"; false when that failed.
bool saveFavourites (const juce::File& presetDir, const juce::StringArray& favourites);

// The current plain value of every sound parameter, in parameter order.
std::vector<PresetValue> currentSoundValues (juce::AudioProcessorValueTreeState& tree);

// The JSON document of a preset file, keys in file order.
juce::String presetFileText (const juce::String& productName, const Preset& preset);

// Creates the parent folder and replaces the file with the preset's document
// (UTF-8, no byte-order mark, CR LF); false when either step failed.
bool writePresetFile (const juce::File& file, const juce::String& productName, const Preset& preset);

enum class PresetReadMode
{
    scan,    // a file found in the User folder: lenient, missing tag = "User"
    import   // a dropped file: must carry the format and values, missing tag = "Imported"
};

// Reads one preset file into a user preset whose `file` is the file read.
// Anything that is not a regular file, unreadable, oversized, too deeply
// nested, not an object or without a name gives nothing, and why (when
// given) says which of these it was, as the end of a sentence.
std::optional<Preset> readPresetFile (const juce::File& file, PresetReadMode mode, juce::String* why = nullptr);

// Every readable "*.qvrpreset" directly inside userDir, in listing order.
std::vector<Preset> scanUserPresets (const juce::File& userDir);

// The file a preset named `name` is written to inside userDir. A preset that
// already has its own file there keeps it. Otherwise the legal file name is
// used, always as a plain child of userDir (never read as a home-folder or
// absolute path), and numbered when that file already exists, so another
// preset's file is never overwritten.
// Empty when no such file can be named.
juce::File userPresetFileFor (const juce::File& userDir, const juce::String& name, const juce::File& ownFile);
} // namespace nui
