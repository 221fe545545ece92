// The model runner over the runtime the tests carry beside them.
#include "StandInModels.h"

#include "zorbel/capture/OnnxModel.h"

using zorbel::capture::OnnxModel;

namespace
{
// A failed run is handed this filled map, since an empty one could not show whether the run had
// cleared it.
const std::map<std::string, OnnxModel::Tensor> untouched { { "kept", { { 1.0f, 2.0f }, { 2 } } } };

// Exact equality, floats included. With the sizes equal, finding each name of a in b is enough, so
// b needs no walk of its own; count comes before at, which would throw on a name b lacks.
bool same (const std::map<std::string, OnnxModel::Tensor>& a, const std::map<std::string, OnnxModel::Tensor>& b)
{
    if (a.size() != b.size())
        return false;
    for (const auto& [name, t] : a)
        if (b.count (name) == 0 || b.at (name).data != t.data || b.at (name).shape != t.shape)
            return false;
    return true;
}
} // namespace

TEST (OnnxModel, RuntimeBindsOnceAndReportsItsVersion)
{
    // A text put in beforehand shows that a successful bind does not write to the error string.
    std::string error = "unchanged";
    ASSERT_TRUE (zorbel::capture::ort::ensureLoaded (&error));
    EXPECT_EQ (error, "unchanged");
    EXPECT_EQ (zorbel::capture::ort::loadedVersion(), "1.20.1");
}

TEST (OnnxModel, LoadsNamesAndShapesAndRunsEveryOutput)
{
    zorbeltest::ModelFolder folder;
    // The named dimension n has no fixed size and is reported as -1, while 1 and 2 come back as
    // they are.
    const auto file = folder.make ("id.onnx", "identity", { "--shape", "1,n,2", "--outputs", "first,second" });
    OnnxModel model;
    juce::String error;
    ASSERT_TRUE (model.load (file, error)) << error;
    EXPECT_EQ (model.getInputNames(), std::vector<std::string> { "input" });
    EXPECT_EQ (model.getOutputNames(), (std::vector<std::string> { "first", "second" }));
    EXPECT_EQ (model.inputShape (0), (std::vector<int64_t> { 1, -1, 2 }));
    EXPECT_EQ (model.outputShape (1), (std::vector<int64_t> { 1, -1, 2 }));
    // There is one input, so index 1 is just past the end; that and a negative index must give an
    // empty shape.
    EXPECT_TRUE (model.inputShape (1).empty());
    EXPECT_TRUE (model.outputShape (-1).empty());

    // Six floats fill 1 x 3 x 2, so n is 3 for this run. The outputs must carry that actual shape,
    // not the declared -1.
    const OnnxModel::Tensor input { { 0.5f, -1.0f, 2.0f, 3.0f, 4.0f, -5.0f }, { 1, 3, 2 } };
    std::map<std::string, OnnxModel::Tensor> outputs;
    ASSERT_TRUE (model.run (input, outputs, error)) << error;
    ASSERT_EQ (outputs.size(), 2u);
    for (const auto& [name, tensor] : outputs)
    {
        EXPECT_EQ (tensor.data, input.data) << name;
        EXPECT_EQ (tensor.shape, input.shape) << name;
    }
}

TEST (OnnxModel, ASecondLoadReplacesNamesAndShapes)
{
    zorbeltest::ModelFolder folder;
    const auto wide = folder.make ("wide.onnx", "identity", { "--shape", "1,4", "--outputs", "a,b,c" });
    // Fewer outputs than the first model and another rank, so anything left from the first load
    // shows: output 1 exists in wide but not here.
    const auto narrow = folder.make ("narrow.onnx", "identity", { "--shape", "2,3,5", "--outputs", "only" });
    OnnxModel model;
    juce::String error;
    ASSERT_TRUE (model.load (wide, error)) << error;
    ASSERT_TRUE (model.load (narrow, error)) << error;
    EXPECT_EQ (model.getOutputNames(), std::vector<std::string> { "only" });
    EXPECT_EQ (model.inputShape (0), (std::vector<int64_t> { 2, 3, 5 }));
    EXPECT_TRUE (model.outputShape (1).empty());
}

TEST (OnnxModel, FailuresComeBackAsTextsAndLeaveOutputsAlone)
{
    zorbeltest::ModelFolder folder;
    const auto good = folder.make ("id.onnx", "identity", { "--shape", "1,4" });
    const auto half = folder.make ("half.onnx", "identity", { "--shape", "1,4", "--type", "float16" });
    const auto whole = folder.make ("int.onnx", "identity", { "--shape", "1,4", "--outputs", "count", "--type", "int64" });
    const auto junk = folder.root.getChildFile ("junk.onnx");
    junk.replaceWithText ("not a model");

    struct Case
    {
        const char* what;
        juce::File file;
        OnnxModel::Tensor input;
        // The start of the text expected. It also decides below whether the load itself should
        // succeed.
        const char* error;
    };
    const Case cases[] = {
        { "no session", {}, { { 1, 2, 3, 4 }, { 1, 4 } }, "no session" },
        { "unreadable file", junk, {}, "ONNX load failed: " },
        { "missing file", folder.root.getChildFile ("none.onnx"), {}, "ONNX load failed: " },
        { "fewer floats than the shape", good, { { 1, 2, 3 }, { 1, 4 } }, "ONNX run failed: " },
        { "wrong rank", good, { { 1, 2, 3, 4 }, { 4 } }, "ONNX run failed: " },
        // An fp16 or int64 output has no float data to copy.
        { "fp16 output", half, { { 1, 2, 3, 4 }, { 1, 4 } }, "ONNX run failed: output output is not float" },
        { "int64 output", whole, { { 1, 2, 3, 4 }, { 1, 4 } }, "ONNX run failed: output count is not float" },
    };
    for (const auto& c : cases)
    {
        // A new model for each case, so no session carries over from the case before.
        OnnxModel model;
        juce::String error;
        if (c.file != juce::File())
        {
            const bool loaded = model.load (c.file, error);
            // Only texts starting with "ONNX load" expect a failed load. The fp16 and int64 files
            // must therefore load and fail later, in the run.
            EXPECT_EQ (loaded, ! juce::String (c.error).startsWith ("ONNX load")) << c.what << ": " << error;
            if (! loaded)
            {
                EXPECT_TRUE (error.startsWith (c.error)) << c.what << ": " << error;
                EXPECT_FALSE (model.isLoaded()) << c.what;
            }
        }
        auto outputs = untouched;
        // Drops any load error, so the check below sees only what the run wrote.
        error.clear();
        EXPECT_FALSE (model.run (c.input, outputs, error)) << c.what;
        // After a failed load the run must say "no session" and not repeat the load's text. The
        // case without a file skips the load and expects the same words through its own entry.
        if (model.isLoaded() || c.file == juce::File())
            EXPECT_TRUE (error.startsWith (c.error)) << c.what << ": " << error;
        else
            EXPECT_EQ (error, "no session") << c.what;
        EXPECT_TRUE (same (outputs, untouched)) << c.what;
    }
}
