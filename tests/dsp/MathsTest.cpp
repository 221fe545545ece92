/*
 * Sweeps each fast approximation over its working range, scores it against the double-precision
 * library function and checks the worst error found. One table holds the functions, ranges and
 * limits, and one loop runs every row. A few direct checks of the ends of tanh follow.
 */
#include "dsp/Maths.h"

#include <gtest/gtest.h>

#include <functional>

// The kit's branch-free maths against the double-precision library over
// their whole working ranges, logarithmically spaced (both signs where odd).
TEST (Maths, ApproximationsStayWithinTheirStatedError)
{
    struct Case
    {
        const char* name;
        std::function<float (float)> approx;
        std::function<double (double)> exact;
        double from, to;
        bool odd;
        // A limit of 0 means that kind of error is not checked. log2 passes through zero at x = 1,
        // where a relative error would blow up, so it is held to an absolute limit instead.
        double maxRelative, maxAbsolute;
    };
    const Case cases[] = {
        { "expApprox", ndsp::expApprox, [] (double x) { return std::exp (x); }, 1.0e-6, 80.0, false, 2.5e-7, 0.0 },
        { "expApprox<0", [] (float x) { return ndsp::expApprox (-x); }, [] (double x) { return std::exp (-x); }, 1.0e-6, 80.0,
          false, 2.5e-7, 0.0 },
        // Within 1e-6 where a float holds the result that finely (|log2| < 16).
        { "log2Approx", ndsp::log2Approx, [] (double x) { return std::log2 (x); }, 1.0e-4, 1.0e4, false, 0.0, 1.0e-6 },
        { "tanhApprox", ndsp::tanhApprox, [] (double x) { return std::tanh (x); }, 1.0e-30, 30.0, true, 2.1e-7, 0.0 },
    };
    for (const auto& c : cases)
    {
        double worstRelative = 0.0, worstAbsolute = 0.0;
        for (double x = c.from; x <= c.to; x *= 1.0001)
            for (const double sign : { 1.0, -1.0 })
            {
                if (sign < 0.0 && ! c.odd)
                    continue;
                // The exact function gets the rounded float, not x, so rounding the input does not
                // count as an error of the approximation.
                const float xf = (float) (sign * x);
                const double want = c.exact ((double) xf);
                const double error = std::abs ((double) c.approx (xf) - want);
                worstAbsolute = std::max (worstAbsolute, error);
                if (want != 0.0)
                    worstRelative = std::max (worstRelative, error / std::abs (want));
            }
        if (c.maxRelative > 0.0)
            EXPECT_LE (worstRelative, c.maxRelative) << c.name;
        if (c.maxAbsolute > 0.0)
            EXPECT_LE (worstAbsolute, c.maxAbsolute) << c.name;
    }

    // Saturated and signed zero ends.
    EXPECT_EQ (ndsp::tanhApprox (1.0e6f), 1.0f);
    EXPECT_EQ (ndsp::tanhApprox (-1.0e6f), -1.0f);
    EXPECT_EQ (ndsp::tanhApprox (0.0f), 0.0f);
}
