#include "StateFile.h"

#include <serd/serd.h>
#include <sord/sord.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace quorvi::host
{
namespace
{
// JUCE's base64 alphabet (MemoryBlock::toBase64Encoding), not RFC 4648's.
constexpr const char* juceBase64Alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// The tag JUCE's copyXmlToBinary starts with: "VC2!" read as a little-endian int.
constexpr std::uint32_t binaryXmlMagic = 0x21324356;

juce::String quoted (juce::StringRef text, int most = 24)
{
    const juce::String s (text);
    return "\"" + (s.length() > most ? s.substring (0, most) + "..." : s) + "\"";
}
} // namespace

std::optional<std::uint32_t> juceBase64Size (juce::StringRef text, juce::String& why, bool emptyAllowed)
{
    const juce::String all (text);
    const int dot = all.indexOfChar ('.');
    if (dot < 0)
    {
        why = "it has no size before its data (no \".\")";
        return std::nullopt;
    }
    const auto sizeText = all.substring (0, dot).trim();
    // Ten digits at most: anything longer overflows the 32-bit count JUCE reads.
    if (sizeText.isEmpty() || ! sizeText.containsOnly ("0123456789") || sizeText.length() > 10)
    {
        why = "its size " + quoted (sizeText) + " is not a byte count";
        return std::nullopt;
    }
    const auto claimed = sizeText.getLargeIntValue();
    if (claimed == 0 && ! emptyAllowed)
    {
        why = "its size is 0: it holds no data";
        return std::nullopt;
    }
    // JUCE reads the count into an int and allocates it before decoding.
    if (claimed > std::numeric_limits<int>::max())
    {
        why = "its size " + sizeText + " is more than a state can hold";
        return std::nullopt;
    }

    juce::int64 characters = 0;
    for (auto p = text.text + (size_t) dot + 1; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (juce::CharacterFunctions::isWhitespace (c))
            continue;
        if (c > 127 || std::strchr (juceBase64Alphabet, (int) c) == nullptr)
        {
            why = "its data holds a character that is not base64";
            return std::nullopt;
        }
        ++characters;
    }
    // Six bits a character: exactly as many as the size needs.
    const auto needed = (claimed * 8 + 5) / 6;
    if (characters != needed)
    {
        const auto held = characters * 6 / 8;
        why = "its size says " + sizeText + " bytes but its data holds " + juce::String (held);
        return std::nullopt;
    }
    return (std::uint32_t) claimed;
}

namespace
{
// JUCE's XML parser and serd both descend by recursion, one call per level:
// a file nested some hundred thousand levels deep overflows the stack. A
// host state nests two levels at most; anything near this bound is no state.
constexpr int maxNesting = 16;

// How deep the elements of an XML text nest, as JUCE's parser descends them:
// each start tag one level in, each end tag one out, quoted attribute values,
// comments, declarations and CDATA skipped.
int xmlNesting (const char* text, size_t size)
{
    int depth = 0, deepest = 0;
    const auto skipPast = [&] (size_t from, const char* end)
    {
        const auto length = std::strlen (end);
        for (auto i = from; i + length <= size; ++i)
            if (std::memcmp (text + i, end, length) == 0)
                return i + length;
        return size;
    };
    for (size_t i = 0; i < size;)
    {
        if (text[i] != '<' || i + 1 >= size)
        {
            ++i;
            continue;
        }
        if (std::strncmp (text + i, "<!--", std::min<size_t> (4, size - i)) == 0)
        {
            i = skipPast (i + 4, "-->");
            continue;
        }
        if (std::strncmp (text + i, "<![CDATA[", std::min<size_t> (9, size - i)) == 0)
        {
            i = skipPast (i + 9, "]]>");
            continue;
        }
        const bool closing = text[i + 1] == '/', declaration = text[i + 1] == '?' || text[i + 1] == '!';
        auto j = i + 1;
        for (char quote = 0; j < size && (quote != 0 || text[j] != '>'); ++j)
            if (quote != 0 && text[j] == quote)
                quote = 0;
            else if (quote == 0 && (text[j] == '"' || text[j] == '\''))
                quote = text[j];
        const bool empty = text[j - 1] == '/';
        if (closing)
            --depth;
        else if (! declaration && ! empty)
            deepest = std::max (deepest, ++depth);
        i = j + 1;
    }
    return deepest;
}

// How deep a Turtle text's blank nodes and collections nest ("[" and "("),
// outside IRIs, strings and comments.
int turtleNesting (const char* text, size_t size)
{
    int depth = 0, deepest = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (c == '#')
        {
            while (i < size && text[i] != '\n')
                ++i;
        }
        else if (c == '<')
        {
            while (i < size && text[i] != '>')
                ++i;
        }
        else if (c == '"' || c == '\'')
        {
            const bool longString = i + 2 < size && text[i + 1] == c && text[i + 2] == c;
            i += longString ? 3 : 1;
            for (; i < size; ++i)
            {
                if (text[i] == '\\')
                    ++i;
                else if (text[i] == c && (! longString || (i + 2 < size && text[i + 1] == c && text[i + 2] == c)))
                {
                    i += longString ? 2 : 0;
                    break;
                }
            }
        }
        else if (c == '[' || c == '(')
            deepest = std::max (deepest, ++depth);
        else if (c == ']' || c == ')')
            --depth;
    }
    return deepest;
}

juce::String whyNotVst3State (const juce::MemoryBlock& state)
{
    const auto* bytes = static_cast<const char*> (state.getData());
    if (state.getSize() <= 8 || juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return "it is not a VST3 host state (no binary XML header)";
    const auto length = (juce::int64) (std::int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0 || length > (juce::int64) state.getSize() - 8)
        return "its XML claims " + juce::String (length) + " bytes but the file holds " + juce::String ((juce::int64) state.getSize() - 8);

    if (const auto depth = xmlNesting (bytes + 8, (size_t) length); depth > maxNesting)
        return "its XML nests " + juce::String (depth) + " levels deep, far more than a host state does";
    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) length));
    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
        return "its XML is not a VST3 host state (no VST3PluginState)";
    auto* component = xml->getChildByName ("IComponent");
    if (component == nullptr)
        return "it holds no IComponent data";

    // The controller's data is decoded the same way, when there is any; a
    // controller with nothing to keep saves an empty one.
    for (const auto* name : { "IComponent", "IEditController" })
    {
        if (auto* element = xml->getChildByName (name))
        {
            juce::String why;
            if (! juceBase64Size (element->getAllSubText(), why, element != component))
                return juce::String ("its ") + name + " data is damaged: " + why;
        }
    }
    return {};
}

// lilv's prefixes for a state read from a string (set_prefixes in its state.c):
// a state may use them without declaring them.
void setLilvPrefixes (SerdEnv* env)
{
    const std::pair<const char*, const char*> prefixes[] = {
        { "atom", "http://lv2plug.in/ns/ext/atom#" },
        { "lv2", "http://lv2plug.in/ns/lv2core#" },
        { "pset", "http://lv2plug.in/ns/ext/presets#" },
        { "rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#" },
        { "rdfs", "http://www.w3.org/2000/01/rdf-schema#" },
        { "state", "http://lv2plug.in/ns/ext/state#" },
        { "xsd", "http://www.w3.org/2001/XMLSchema#" },
    };
    for (const auto& [name, uri] : prefixes)
        serd_env_set_prefix_from_strings (env, reinterpret_cast<const uint8_t*> (name), reinterpret_cast<const uint8_t*> (uri));
}

// The first syntax error serd reports, kept instead of printed.
SerdStatus keepFirstError (void* handle, const SerdError* error)
{
    auto& message = *static_cast<juce::String*> (handle);
    if (message.isEmpty())
    {
        char text[256] {};
        va_list args;
        va_copy (args, *error->args);
        std::vsnprintf (text, sizeof (text), error->fmt, args);
        va_end (args);
        message = juce::String (text).trim() + " (line " + juce::String (error->line) + ")";
    }
    return SERD_SUCCESS;
}

struct Turtle
{
    Turtle() : world (sord_world_new()), model (sord_new (world, SORD_SPO | SORD_OPS, false)), env (serd_env_new (nullptr)) {}
    ~Turtle()
    {
        serd_env_free (env);
        sord_free (model);
        sord_world_free (world);
    }
    Turtle (const Turtle&) = delete;
    Turtle& operator= (const Turtle&) = delete;

    SordNode* uri (const char* text) { return sord_new_uri (world, reinterpret_cast<const uint8_t*> (text)); }

    SordWorld* world;
    SordModel* model;
    SerdEnv* env;
};

struct NodeFree
{
    SordWorld* world;
    void operator() (SordNode* n) const { sord_node_free (world, n); }
};
using Node = std::unique_ptr<SordNode, NodeFree>;

juce::String whyNotLv2State (const juce::MemoryBlock& state)
{
    const auto* bytes = static_cast<const char*> (state.getData());
    if (state.getSize() >= 4 && juce::ByteOrder::littleEndianInt (bytes) == binaryXmlMagic)
        return "it is a VST3 host state, not an LV2 one";
    if (std::memchr (bytes, 0, state.getSize()) != nullptr || ! juce::CharPointer_UTF8::isValidString (bytes, (int) state.getSize()))
        return "it is not an LV2 state (not UTF-8 text)";

    if (const auto depth = turtleNesting (bytes, state.getSize()); depth > maxNesting)
        return "it nests " + juce::String (depth) + " levels deep, far more than a host state does";

    Turtle turtle;
    setLilvPrefixes (turtle.env);
    const std::string text (bytes, state.getSize());
    juce::String syntaxError;
    {
        auto* reader = sord_new_reader (turtle.model, turtle.env, SERD_TURTLE, nullptr);
        serd_reader_set_error_sink (reader, keepFirstError, &syntaxError);
        const auto status = serd_reader_read_string (reader, reinterpret_cast<const uint8_t*> (text.c_str()));
        serd_reader_free (reader);
        if (status != SERD_SUCCESS && syntaxError.isEmpty())
            syntaxError = "it ends before its last statement";
    }
    if (syntaxError.isNotEmpty())
        return "it is not valid Turtle: " + syntaxError;

    const NodeFree free { turtle.world };
    const Node type (turtle.uri ("http://www.w3.org/1999/02/22-rdf-syntax-ns#type"), free),
        preset (turtle.uri ("http://lv2plug.in/ns/ext/presets#Preset"), free),
        statePredicate (turtle.uri ("http://lv2plug.in/ns/ext/state#state"), free);
    // lilv restores the first subject typed pset:Preset and reads through a
    // null one when there is none.
    const Node subject (sord_get (turtle.model, nullptr, type.get(), preset.get(), nullptr), free);
    if (subject == nullptr)
        return "it describes no LV2 preset (nothing is \"a pset:Preset\")";

    // A JUCE plug-in's own state is base64 in its "<plug-in URI>:StateString"
    // property, decoded by the plug-in the way a VST3 host decodes its data.
    const Node properties (sord_get (turtle.model, subject.get(), statePredicate.get(), nullptr, nullptr), free);
    if (properties == nullptr)
        return {};
    auto* it = sord_search (turtle.model, properties.get(), nullptr, nullptr, nullptr);
    juce::String why;
    for (; it != nullptr && ! sord_iter_end (it); sord_iter_next (it))
    {
        const auto* predicate = sord_iter_get_node (it, SORD_PREDICATE);
        const auto* object = sord_iter_get_node (it, SORD_OBJECT);
        const auto key = juce::String::fromUTF8 (reinterpret_cast<const char*> (sord_node_get_string (predicate)));
        if (! key.endsWith (":StateString"))
            continue;
        if (sord_node_get_type (object) != SORD_LITERAL)
        {
            why = "its StateString is not text";
            break;
        }
        juce::String base64Why;
        if (! juceBase64Size (juce::String::fromUTF8 (reinterpret_cast<const char*> (sord_node_get_string (object))), base64Why))
        {
            why = "its StateString is damaged: " + base64Why;
            break;
        }
    }
    if (it != nullptr)
        sord_iter_free (it);
    return why;
}
} // namespace

juce::String whyNotRestorable (const juce::MemoryBlock& state, bool lv2)
{
    if (state.isEmpty())
        return "it is empty";
    return lv2 ? whyNotLv2State (state) : whyNotVst3State (state);
}
} // namespace quorvi::host
