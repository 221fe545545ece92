#pragma once

// One product's built bundles, and the plug-in's own state inside the state a
// host saves, for the hosting tests.
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace hosting
{
struct Bundle
{
    juce::String format;
    juce::File file;
};

// The bundles built for `product`, from the list the build passes in.
inline std::vector<Bundle> bundlesOf (const juce::String& product)
{
    std::vector<Bundle> result;
    for (const auto& line : juce::StringArray::fromLines (QUORVI_BUNDLES))
    {
        const auto parts = juce::StringArray::fromTokens (line, "|", {});
        if (parts.size() == 3 && parts[0] == product)
            result.push_back ({ parts[1], juce::File (parts[2]) });
    }
    return result;
}

// Every built bundle, each product in each format.
struct BuiltBundle
{
    juce::String product, format;
    juce::File file;
};

inline void PrintTo (const BuiltBundle& b, std::ostream* os) { *os << b.product << " " << b.format; }

inline std::vector<BuiltBundle> builtBundles()
{
    std::vector<BuiltBundle> result;
    for (const auto& line : juce::StringArray::fromLines (QUORVI_BUNDLES))
    {
        const auto parts = juce::StringArray::fromTokens (line, "|", {});
        if (parts.size() == 3)
            result.push_back ({ parts[0], parts[1], juce::File (parts[2]) });
    }
    return result;
}

// A test name for a bundle: "QuorviZorbel_LV2".
inline std::string labelOf (const BuiltBundle& b)
{
    return (b.product + "_" + b.format).removeCharacters (" ").toStdString();
}

struct ProductBundle
{
    juce::String product;
    juce::File file;
};

inline void PrintTo (const ProductBundle& b, std::ostream* os) { *os << b.product; }

// A test name for a product's bundle of one format: "QuorviZorbel".
inline std::string labelOf (const ProductBundle& b)
{
    return b.product.removeCharacters (" ").toStdString();
}

// Names a parameterised suite's cases after their bundles (labelOf).
struct BundleLabel
{
    template <typename TestParamInfo>
    std::string operator() (const TestParamInfo& info) const
    {
        return labelOf (info.param);
    }
};

// Every product's bundle of one format ("VST3", "LV2").
inline std::vector<ProductBundle> bundlesIn (const juce::String& format)
{
    std::vector<ProductBundle> result;
    for (const auto& line : juce::StringArray::fromLines (QUORVI_BUNDLES))
    {
        const auto parts = juce::StringArray::fromTokens (line, "|", {});
        if (parts.size() == 3 && parts[1] == format)
            result.push_back ({ parts[0], juce::File (parts[2]) });
    }
    return result;
}

// Where a JUCE plug-in's state string ("<byte count>.<base64>") stands in the
// text of an LV2 host's state: [begin, end); begin is -1 without one.
struct TextSpan
{
    int begin = -1, end = -1;
    bool found() const noexcept { return begin >= 0 && end >= begin; }
};

inline TextSpan findLv2StateString (const juce::String& hostState)
{
    const juce::String marker ("StateString> \"");
    const auto at = hostState.indexOf (marker);
    if (at < 0)
        return {};
    const auto begin = at + marker.length();
    const auto end = hostState.indexOfChar (begin, '"');
    return end < 0 ? TextSpan {} : TextSpan { begin, end };
}

// The plug-in's own state (JUCE's binary XML) inside a host's saved state:
// base64 inside the VST3 host's XML (followed by the wrapper's private data),
// the state string of the LV2 host's description. `edit` may change the XML;
// the host state is rebuilt around the result.
struct InnerState
{
    std::unique_ptr<juce::XmlElement> xml;
    juce::MemoryBlock hostState;
};

inline InnerState editInnerState (const juce::MemoryBlock& hostState, const std::function<void (juce::XmlElement&)>& edit)
{
    InnerState result;
    std::unique_ptr<juce::XmlElement> vst3 = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::String text = vst3 != nullptr ? vst3->getChildElementAllSubText ("IComponent", {}) : hostState.toString();
    const auto span = vst3 != nullptr ? TextSpan { 0, text.length() } : findLv2StateString (text);
    if (! span.found())
        return result;
    const int begin = span.begin, end = span.end;

    juce::MemoryBlock inner;
    if (! inner.fromBase64Encoding (text.substring (begin, end)) || inner.getSize() < 8)
        return result;
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (inner.getData()) + 4);
    result.xml = juce::AudioProcessor::getXmlFromBinary (inner.getData(), (int) inner.getSize());
    if (result.xml == nullptr || 8 + length > inner.getSize())
        return result;
    edit (*result.xml);

    juce::MemoryBlock rebuilt;
    juce::AudioProcessor::copyXmlToBinary (*result.xml, rebuilt);
    rebuilt.append (static_cast<const char*> (inner.getData()) + 8 + length, inner.getSize() - 8 - length);
    const auto encoded = text.substring (0, begin) + rebuilt.toBase64Encoding() + text.substring (end);
    if (vst3 != nullptr)
    {
        vst3->getChildByName ("IComponent")->deleteAllTextElements();
        vst3->getChildByName ("IComponent")->addTextElement (encoded);
        juce::AudioProcessor::copyXmlToBinary (*vst3, result.hostState);
    }
    else
    {
        result.hostState.append (encoded.toRawUTF8(), encoded.getNumBytesAsUTF8());
    }
    return result;
}
} // namespace hosting
