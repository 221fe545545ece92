#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ort
{
struct Env;
struct Session;
} // namespace Ort

namespace zorbel::capture
{
namespace ort
{
// Opens ONNX Runtime from the folder of the binary holding this code and binds
// its function table, once per process; thread-safe. A failure is final for
// the process; its text goes to error (when given) on every later call too.
bool ensureLoaded (std::string* error = nullptr);

// The runtime's version once bound, else empty.
std::string loadedVersion();
} // namespace ort

// One model file in an inference session: names and shapes of its inputs and
// outputs, and runs on one float tensor. No exception leaves it; failures
// come back as false with a text.
class OnnxModel
{
public:
    struct Tensor
    {
        std::vector<float> data; // row-major
        std::vector<int64_t> shape;
    };

    OnnxModel();
    ~OnnxModel();

    // Replaces any session this object held. On failure the object has none.
    bool load (const juce::File& file, juce::String& error);
    bool isLoaded() const noexcept { return session != nullptr; }

    // The recorded shape (a dynamic dimension is -1); empty outside the range.
    std::vector<int64_t> inputShape (int index) const;
    std::vector<int64_t> outputShape (int index) const;
    const std::vector<std::string>& getInputNames() const noexcept { return inputNames; }
    const std::vector<std::string>& getOutputNames() const noexcept { return outputNames; }

    // Feeds input to the first input and returns every output by name. Only
    // float outputs are read; a failed run leaves outputs as they were.
    bool run (const Tensor& input, std::map<std::string, Tensor>& outputs, juce::String& error);

private:
    std::unique_ptr<Ort::Env> environment;
    std::unique_ptr<Ort::Session> session;
    std::vector<std::string> inputNames, outputNames;
    std::vector<std::vector<int64_t>> inputShapes, outputShapes;

    JUCE_DECLARE_NON_COPYABLE (OnnxModel)
};
} // namespace zorbel::capture
