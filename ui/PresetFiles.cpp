/*
 * Reads and writes preset files and the favourites list, and decides where they live. Saving goes
 * from currentSoundValues through presetFileText to writePresetFile; loading goes through
 * parseCapped, which limits size and nesting before parsing, into readPresetFile, which checks the
 * content. Nothing here keeps state between calls. Failure comes back as false, an empty optional
 * or an empty File, so callers must test the result.
 */
#include "ui/PresetFiles.h"

#include "ui/FileReader.h"

namespace nui
{
namespace
{
// A preset is two levels deep; JUCE's JSON parser recurses once per level, so
// anything much deeper is refused before parsing rather than risking the stack.
constexpr int maxJsonDepth = 16;

// Counts open brackets without parsing, and accepts a depth equal to maxDepth. {"a": [1]} reaches
// 2. Unbalanced text can pass, since the parser is left to judge that.
bool nestingWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Brackets inside strings don't nest, so they are skipped. The escaped flag keeps a \"
        // from ending the string too early; without it, a preset name holding quotes and braces
        // could upset the count.
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == '}' || c == ']')
            --depth;
    }
    return true;
}

// The JSON document of a preset file; on refusal, why says why.
juce::var parseCapped (const juce::File& file, juce::String& why)
{
    const auto read = readRegularFile (file, maxPresetFileBytes);
    if (! read.ok())
    {
        why = read.error;
        return {};
    }

    const auto text = read.data.toString();
    if (! nestingWithin (text, maxJsonDepth))
    {
        why = "it is nested too deeply to be a preset";
        return {};
    }
    juce::var json;
    if (juce::JSON::parse (text, json).failed())
        why = "it is not a JSON document";
    return json;
}

// Removing illegal characters can leave nothing, as with a name of only question marks, and a file
// still needs a base name.
juce::String legalBaseName (const juce::String& name)
{
    auto base = juce::File::createLegalFileName (name);
    return base.isEmpty() ? juce::String ("Untitled") : base;
}
} // namespace

// Affects the folder only; presetFileText writes the product name unchanged.
juce::String presetFolderName (const juce::String& productName)
{
    if (productName == "Quorvi Zorbel")
        return "Zorbel";
    return productName;
}

juce::File presetFolder (const juce::String& productName)
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quorvi")
        .getChildFile (juce::File::createLegalFileName (presetFolderName (productName)));
}

juce::StringArray loadFavourites (const juce::File& presetDir)
{
    // A missing or unreadable file simply means no favourites. The file holds one name per line,
    // and blank lines are dropped.
    juce::StringArray favourites;
    if (const auto read = readRegularFile (presetDir.getChildFile ("favorites.txt"), maxPresetFileBytes); read.ok())
        favourites.addLines (read.data.toString());
    favourites.removeEmptyStrings (true);
    return favourites;
}

bool saveFavourites (const juce::File& presetDir, const juce::StringArray& favourites)
{
    // replaceWithText goes through a temporary file, so a failed write does not leave a
    // half-written list.
    return presetDir.createDirectory().wasOk()
        && presetDir.getChildFile ("favorites.txt").replaceWithText (favourites.joinIntoString ("\n"));
}

// Collects the values in the parameters' own units, not as 0 to 1: on a linear range of 0 to 100,
// a normalised 0.25 is stored as 25. Utility parameters are left out, so a saved preset does not
// carry them.
std::vector<PresetValue> currentSoundValues (juce::AudioProcessorValueTreeState& tree)
{
    std::vector<PresetValue> values;
    for (auto* p : tree.processor.getParameters())
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p); param != nullptr && ! isUtilityParam (param->getParameterID()))
            values.push_back ({ param->getParameterID(), param->convertFrom0to1 (param->getValue()) });
    return values;
}

juce::String presetFileText (const juce::String& productName, const Preset& preset)
{
    auto values = std::make_unique<juce::DynamicObject>();
    for (const auto& v : preset.values)
        values->setProperty (v.id, (double) v.value);

    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty ("format", presetFileFormat);
    root->setProperty ("plugin", productName);
    root->setProperty ("name", preset.name);
    root->setProperty ("tag", preset.tag);
    // release hands the object to the var, which counts references and frees it. Keeping the
    // unique_ptr as owner would delete it twice.
    root->setProperty ("values", juce::var (values.release()));
    return juce::JSON::toString (juce::var (root.release()), false);
}

bool writePresetFile (const juce::File& file, const juce::String& productName, const Preset& preset)
{
    return file.getParentDirectory().createDirectory().wasOk()
        && file.replaceWithText (presetFileText (productName, preset));
}

// Import mode is strict, asking for the format mark and at least one value; scan mode accepts
// files without either. Both need a name. The reason for a refusal is written to why only if the
// caller passed one.
std::optional<Preset> readPresetFile (const juce::File& file, PresetReadMode mode, juce::String* why)
{
    juce::String reason;
    const auto refuse = [&] (const juce::String& r) -> std::optional<Preset>
    {
        if (why != nullptr)
            *why = r;
        return std::nullopt;
    };

    const auto json = parseCapped (file, reason);
    // The reason decides, not the JSON value, because a failed parse also returns a value.
    if (reason.isNotEmpty())
        return refuse (reason);
    // Valid JSON that is not an object, such as a list or a number, ends here.
    auto* object = json.getDynamicObject();
    if (object == nullptr)
        return refuse ("it is not a preset file");

    const bool importing = mode == PresetReadMode::import;
    if (importing && object->getProperty ("format").toString() != presetFileFormat)
        return refuse (juce::String ("it is not in the preset format \"") + presetFileFormat + "\"");

    Preset preset;
    preset.name = object->getProperty ("name").toString();
    // The default applies only when the tag is absent; a tag that is present but empty stays
    // empty.
    preset.tag = object->hasProperty ("tag") ? object->getProperty ("tag").toString()
                                             : juce::String (importing ? "Imported" : "User");
    preset.isFactory = false;
    preset.file = file;

    if (auto* values = object->getProperty ("values").getDynamicObject())
    {
        for (const auto& member : values->getProperties())
        {
            // A number too large for a float, such as 1e60, turns infinite in this conversion and
            // is caught by the test below.
            const auto value = (float) (double) member.value;
            // A value no parameter can take is dropped, as if not listed.
            if (std::isfinite (value))
                preset.values.push_back ({ member.name.toString(), value });
        }
    }

    if (preset.name.isEmpty())
        return refuse ("the preset has no name");
    if (importing && preset.values.empty())
        return refuse ("the preset holds no values");
    return preset;
}

std::vector<Preset> scanUserPresets (const juce::File& userDir)
{
    std::vector<Preset> presets;
    // The folder does not exist until the first preset is saved, so its absence is no error.
    if (! userDir.isDirectory())
        return presets;

    // Subfolders are not searched. A file that cannot be read as a preset is skipped without a
    // message, and the order is whatever the directory gives.
    for (const auto& entry : juce::RangedDirectoryIterator (userDir, false, juce::String ("*") + presetFileExtension, juce::File::findFiles))
        if (auto preset = readPresetFile (entry.getFile(), PresetReadMode::scan))
            presets.push_back (std::move (*preset));
    return presets;
}

juce::File userPresetFileFor (const juce::File& userDir, const juce::String& name, const juce::File& ownFile)
{
    // An own file is reused only when it lies directly in userDir; otherwise the preset gets a new
    // file there.
    if (ownFile != juce::File() && ownFile.getParentDirectory() == userDir)
        return ownFile;

    // Joined as text: File::getChildFile (and getNonexistentChildFile, which
    // uses it) would read a leading "~" as a home folder.
    const auto childNamed = [&userDir] (const juce::String& fileName)
    {
        const juce::File f (userDir.getFullPathName() + juce::File::getSeparatorString() + fileName);
        // If the name leads anywhere but directly into userDir, the result is an empty File.
        return f.getParentDirectory() == userDir ? f : juce::File();
    };

    const auto base = legalBaseName (name);
    // Tries "Lead", then "Lead (2)", "Lead (3)" and so on, each with the extension, and returns
    // the first that does not exist. Any existing file blocks a name, even one that
    // scanUserPresets could not read.
    for (int n = 1; n < 100000; ++n)
    {
        const auto candidate = childNamed (n == 1 ? base + presetFileExtension
                                                  : base + " (" + juce::String (n) + ")" + presetFileExtension);
        // Another number would not bring the path back into the folder, so the search ends with an
        // empty File.
        if (candidate == juce::File())
            break;
        if (! candidate.exists())
            return candidate;
    }
    return {};
}
} // namespace nui
