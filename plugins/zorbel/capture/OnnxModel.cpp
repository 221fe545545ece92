/*
 * Opens ONNX Runtime with dlopen instead of linking to it, then runs one model through its C++
 * wrappers. bind does the opening once per process and leaves its outcome in a shared state that
 * ensureLoaded reports. The wrappers call through the table bind installs, so load asks
 * ensureLoaded before it makes an Ort object. load then builds environment and session and records
 * names and shapes, from which run builds its call. Both turn exceptions into a false result with
 * a text.
 */
#include "OnnxModel.h"

#include <onnxruntime_cxx_api.h>

#include <dlfcn.h>
#include <exception>
#include <mutex>

namespace zorbel::capture
{
namespace
{
// The runtime's API version this code is written against: only calls of
// this table and older are used, so a newer runtime works too.
constexpr uint32_t apiVersion = 20;

struct LoadState
{
    bool ok = false;
    std::string error;
    std::string version;
};

LoadState& loadState()
{
    // A function-local static is built on first use, so a call made during another file's static
    // initialisation still finds it constructed.
    static LoadState state;
    return state;
}

std::once_flag& loadOnce()
{
    static std::once_flag flag;
    return flag;
}

// The folder of the binary this code was linked into: the plug-in bundle's
// library, or the program itself.
juce::File ownBinaryFolder()
{
    Dl_info info {};
    if (::dladdr (reinterpret_cast<const void*> (&ort::ensureLoaded), &info) != 0 && info.dli_fname != nullptr
        && info.dli_fname[0] == '/')
        return juce::File (juce::String::fromUTF8 (info.dli_fname)).getParentDirectory();
    // The main program can be reported by the relative name it was started with.
    return juce::File ("/proc/self/exe").getLinkedTarget().getParentDirectory();
}

void bind (LoadState& state)
{
    const auto library = ownBinaryFolder().getChildFile (QUORVI_ONNXRUNTIME_FILE);
    // Kept open for the life of the process: sessions and the bound table live in it.
    void* handle = ::dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves the library's symbols while opening it, so a missing dependency ends here
    // as null and not later in the middle of a call.
    if (handle == nullptr)
    {
        // dlerror clears its text once read and may return null, so it is called once and the
        // result kept.
        const char* why = ::dlerror();
        state.error = "ONNX Runtime not found (" + std::string (why != nullptr ? why : library.getFullPathName().toStdString()) + ")";
        return;
    }
    using GetApiBase = const OrtApiBase* (*) ();
    // RTLD_LOCAL keeps the library's symbols out of the global lookup, so the entry point is asked
    // for through the handle. A missing symbol ends in the same branch as a null base.
    auto getApiBase = reinterpret_cast<GetApiBase> (::dlsym (handle, "OrtGetApiBase"));
    const OrtApiBase* base = getApiBase != nullptr ? getApiBase() : nullptr;
    if (base == nullptr)
    {
        state.error = "ONNX Runtime unknown is too old for this build of Zorbel";
        return;
    }
    // Read before the table is requested, so that a refusal below can name the version found.
    const char* version = base->GetVersionString != nullptr ? base->GetVersionString() : nullptr;
    const std::string versionText = version != nullptr ? version : "unknown";
    // The runtime answers null when it doesn't know the requested version: one that stops at 19
    // fails here.
    const OrtApi* api = base->GetApi (apiVersion);
    if (api == nullptr)
    {
        state.error = "ONNX Runtime " + versionText + " is too old for this build of Zorbel";
        return;
    }
    Ort::InitApi (api);
    state.version = versionText;
    // Set last, after the table is installed; the early returns above leave it false.
    state.ok = true;
}

std::vector<int64_t> tensorShape (const Ort::TypeInfo& info)
{
    // Sequences and maps have no single shape. They still get an empty entry, so shapes and names
    // keep the same indices.
    if (info.GetONNXType() != ONNX_TYPE_TENSOR)
        return {};
    return info.GetTensorTypeAndShapeInfo().GetShape();
}

std::vector<int64_t> shapeAt (const std::vector<std::vector<int64_t>>& shapes, int index)
{
    // The sign is tested first, as a negative index would turn into a huge one in the cast below.
    if (index < 0 || index >= (int) shapes.size())
        return {};
    return shapes[(size_t) index];
}
} // namespace

namespace ort
{
bool ensureLoaded (std::string* error)
{
    auto& state = loadState();
    // Callers arriving during the first bind wait for it to end. The state isn't written
    // afterwards, so it is read without a lock.
    std::call_once (loadOnce(), [&state] { bind (state); });
    if (! state.ok && error != nullptr)
        *error = state.error;
    return state.ok;
}

std::string loadedVersion()
{
    // Asking for the version binds the runtime too if nothing has done so yet.
    return ensureLoaded() ? loadState().version : std::string();
}
} // namespace ort

// Defined here because the header only forward-declares the Ort types, and unique_ptr needs them
// complete to destroy them.
OnnxModel::OnnxModel() = default;

OnnxModel::~OnnxModel()
{
    session.reset();
    environment.reset();
}

bool OnnxModel::load (const juce::File& file, juce::String& error)
{
    std::string bindError;
    // A failed bind is final, so no earlier load can have left a session behind at this return.
    if (! ort::ensureLoaded (&bindError))
    {
        error = juce::String::fromUTF8 (bindError.c_str());
        return false;
    }
    try
    {
        // The old session goes before the environment it was created in is replaced.
        session.reset();
        environment = std::make_unique<Ort::Env> (ORT_LOGGING_LEVEL_ERROR, "zorbel");
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads (2);
        options.SetGraphOptimizationLevel (ORT_ENABLE_ALL);
        session = std::make_unique<Ort::Session> (*environment, file.getFullPathName().toRawUTF8(), options);

        Ort::AllocatorWithDefaultOptions allocator;
        inputNames.clear();
        outputNames.clear();
        inputShapes.clear();
        outputShapes.clear();
        for (size_t i = 0; i < session->GetInputCount(); ++i)
        {
            // The runtime allocates the name and the temporary frees it at the end of the
            // statement; the vector keeps its own copy.
            inputNames.emplace_back (session->GetInputNameAllocated (i, allocator).get());
            inputShapes.push_back (tensorShape (session->GetInputTypeInfo (i)));
        }
        for (size_t i = 0; i < session->GetOutputCount(); ++i)
        {
            outputNames.emplace_back (session->GetOutputNameAllocated (i, allocator).get());
            outputShapes.push_back (tensorShape (session->GetOutputTypeInfo (i)));
        }
        return true;
    }
    catch (const std::exception& e)
    {
        error = "ONNX load failed: " + juce::String::fromUTF8 (e.what());
    }
    catch (...)
    {
        error = "ONNX load failed: unknown error";
    }
    // Reading names or shapes can throw after the session was made. Dropping it keeps isLoaded
    // false after a failed load.
    session.reset();
    return false;
}

std::vector<int64_t> OnnxModel::inputShape (int index) const
{
    return shapeAt (inputShapes, index);
}

std::vector<int64_t> OnnxModel::outputShape (int index) const
{
    return shapeAt (outputShapes, index);
}

bool OnnxModel::run (const Tensor& input, std::map<std::string, Tensor>& outputs, juce::String& error)
{
    if (session == nullptr || inputNames.empty())
    {
        error = "no session";
        return false;
    }
    try
    {
        // The tensor wraps the caller's floats without copying them, so input must stay unchanged
        // until Run returns. A shape of 1 x 1000 needs 1000 floats in data; with fewer the runtime
        // throws.
        const auto memory = Ort::MemoryInfo::CreateCpu (OrtArenaAllocator, OrtMemTypeDefault);
        // The runtime only reads the input; its API takes the pointer as mutable.
        auto value = Ort::Value::CreateTensor<float> (memory, const_cast<float*> (input.data.data()), input.data.size(),
                                                      input.shape.data(), input.shape.size());
        // These pointers refer to strings held by the members, which therefore must not change
        // during Run.
        const char* inputName = inputNames.front().c_str();
        std::vector<const char*> names;
        for (const auto& n : outputNames)
            names.push_back (n.c_str());
        // One input is fed, so a model that requires more makes Run throw. Results come back in
        // the order of names, which lets the loop pair them by index.
        auto results = session->Run (Ort::RunOptions { nullptr }, &inputName, &value, 1, names.data(), names.size());

        // Checked before outputs change, so a refused output leaves them as they were.
        std::map<std::string, Tensor> read;
        for (size_t i = 0; i < results.size() && i < outputNames.size(); ++i)
        {
            auto& result = results[i];
            const auto info = result.GetTensorTypeAndShapeInfo();
            if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            {
                error = "ONNX run failed: output " + juce::String (outputNames[i]) + " is not float";
                return false;
            }
            Tensor tensor;
            tensor.shape = info.GetShape();
            const size_t count = info.GetElementCount();
            // An output with a zero dimension has no elements; the null pointer then forms an
            // empty range.
            const float* data = count > 0 ? result.GetTensorMutableData<float>() : nullptr;
            tensor.data.assign (data, data + count);
            read[outputNames[i]] = std::move (tensor);
        }
        outputs = std::move (read);
        return true;
    }
    catch (const std::exception& e)
    {
        error = "ONNX run failed: " + juce::String::fromUTF8 (e.what());
    }
    catch (...)
    {
        error = "ONNX run failed: unknown error";
    }
    return false;
}
} // namespace zorbel::capture
