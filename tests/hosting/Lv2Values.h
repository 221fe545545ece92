#pragma once

// What a host's saved LV2 state says of the parameters: the values of its
// control ports, and the values inside the plug-in's own state; and the ports
// a bundle describes.
#include "HostState.h"

#include <cmath>
#include <map>

namespace hosting
{
using Values = std::map<juce::String, double>;

// The control ports' values in a host's saved state: lv2:symbol "x" ; pset:value v.
inline Values portValuesIn (const juce::String& hostState)
{
    Values result;
    const juce::String symbolKey ("lv2:symbol \""), valueKey ("pset:value ");
    for (int at = hostState.indexOf (symbolKey); at >= 0; at = hostState.indexOf (at + 1, symbolKey))
    {
        const auto begin = at + symbolKey.length();
        const auto symbol = hostState.substring (begin, hostState.indexOfChar (begin, '"'));
        const auto value = hostState.indexOf (begin, valueKey);
        if (value >= 0)
            result[symbol] = hostState.substring (value + valueKey.length()).getDoubleValue();
    }
    return result;
}

// The parameter values the plug-in holds, from its own state inside the host's.
inline Values pluginValuesIn (const juce::String& hostState)
{
    juce::MemoryBlock block (hostState.toRawUTF8(), hostState.getNumBytesAsUTF8());
    const auto inner = hosting::editInnerState (block, [] (juce::XmlElement&) {});
    Values result;
    if (inner.xml != nullptr)
        for (auto* p : inner.xml->getChildWithTagNameIterator ("PARAM"))
            result[p->getStringAttribute ("id")] = p->getDoubleAttribute ("value");
    return result;
}

struct Port
{
    double defaultValue = 0.0, minimum = 0.0, maximum = 0.0;
};

// The parameter ports the bundle's description declares, by symbol.
inline std::map<juce::String, Port> describedPorts (const juce::File& bundle)
{
    std::map<juce::String, Port> result;
    const auto ttl = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    auto number = [] (const juce::String& block, const juce::String& key) {
        const auto at = block.indexOf (key);
        return at < 0 ? std::nan ("") : block.substring (at + key.length()).getDoubleValue();
    };
    for (const auto& block : juce::StringArray::fromTokens (ttl, "[]", ""))
    {
        if (! block.contains ("lv2:ControlPort") || ! block.contains ("lv2:InputPort"))
            continue;
        const auto symbol = block.fromFirstOccurrenceOf ("lv2:symbol \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        if (symbol != "enabled" && symbol != "freeWheeling")
            result[symbol] = { number (block, "lv2:default "), number (block, "lv2:minimum "), number (block, "lv2:maximum ") };
    }
    return result;
}

// The state as an older host saved it, or one that keeps no port values: the
// plug-in's own state alone.
inline juce::String withoutPortValues (const juce::String& hostState)
{
    const auto ports = hostState.indexOf ("lv2:port [");
    const auto state = hostState.indexOf ("state:state [");
    if (ports < 0 || state < ports)
        return hostState;
    return hostState.substring (0, ports) + hostState.substring (state);
}

} // namespace hosting
