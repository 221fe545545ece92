/*
 * Each transform is checked against a slow double-precision DFT, and its inverse by a round trip
 * back to the starting samples. A test builds a signal, runs forward under an allocation guard,
 * compares the bins with the reference, then runs inverse under a second guard and divides by n.
 * Bins travel as interleaved real and imaginary floats, so bin k sits at 2k and 2k + 1. The last
 * test skips forward and feeds hand-made bins to the inverse to pin down which of them it reads.
 */
#include "dsp/Fft.h"

#include "AllocGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using namespace testsupport;

namespace
{
// Direct DFT in double, the reference for every bin.
std::vector<std::complex<double>> dft (const std::vector<float>& x)
{
    const size_t n = x.size();
    // Bins above n / 2 are left out because for real input they are conjugates of the ones kept; 8
    // samples give 5 bins.
    std::vector<std::complex<double>> bins (n / 2 + 1);
    // Taking k * t modulo n leaves the angle the same by a whole number of turns but keeps it
    // below one turn, so the reference loses no precision at high bins. With n = 8, k = 3 and t =
    // 7 the product 21 becomes 5.
    for (size_t k = 0; k < bins.size(); ++k)
        for (size_t t = 0; t < n; ++t)
            bins[k] += (double) x[t] * std::polar (1.0, -2.0 * M_PI * (double) (k * t % n) / (double) n);
    return bins;
}
} // namespace

using Path = ndsp::RealFft::Path;

// Aligned buffers take FFTW's direct path, offset ones the copying path: both
// must give the DFT and its exact inverse, without allocating, on either way
// of working it out (the half-size one from one pair of samples up to sizes
// where its split runs in vectors and a remainder).
TEST (RealFft, MatchesTheDftAndInvertsOnAlignedAndOffsetBuffers)
{
    for (auto path : { Path::realPlan, Path::halfSizeComplex })
        for (int order : { 1, 2, 3, 4, 5, 8, 10, 11, 12 })
            for (size_t offset : { 0u, 1u })
            {
                SCOPED_TRACE (path == Path::realPlan ? "real plan" : "half-size complex");
                ndsp::RealFft fft (order, path);
                const int n = fft.size();
                ASSERT_EQ (n, 1 << order);

                std::vector<float> x ((size_t) n);
                // The single raised sample adds equally to the magnitude of all bins, so no bin is
                // compared near zero only because the sines miss it. At order 1 there are two
                // samples and index 3 is never reached.
                for (int i = 0; i < n; ++i)
                    x[(size_t) i] = std::sin (0.37f * (float) i) + 0.25f * std::cos (1.9f * (float) i) + (i == 3 ? 1.0f : 0.0f);

                // The spare float makes room for the shift by one: at offset 1 the transform still
                // has its full length inside the store.
                std::vector<float> timeStore ((size_t) n + 1), binStore ((size_t) fft.binFloats() + 1);
                auto alignedTime = fft.makeTimeBuffer(), alignedBins = fft.makeBinBuffer();
                float* time = offset == 0 ? alignedTime.data() : timeStore.data() + offset;
                float* bins = offset == 0 ? alignedBins.data() : binStore.data() + offset;
                std::copy (x.begin(), x.end(), time);

                {
                    // The guard's scope ends before dft is called, since the reference allocates
                    // its own vectors.
                    AllocationGuard guard;
                    fft.forward (time, bins);
                    EXPECT_TRUE (guard.clean()) << guard.describe();
                }
                const auto expected = dft (x);
                double worst = 0.0;
                for (size_t k = 0; k < expected.size(); ++k)
                    worst = std::max (worst, std::abs (std::complex<double> (bins[2 * k], bins[2 * k + 1]) - expected[k]));
                // The bins are plain sums over n samples, so rounding grows with the size and the
                // limit scales along: 0.0002 at order 1, about 0.41 at order 12.
                EXPECT_LT (worst, 1e-4 * n) << "order " << order << " offset " << offset;
                EXPECT_TRUE (std::equal (x.begin(), x.end(), time)) << "forward keeps its input";

                // Once cleared, the samples compared below can only come from the inverse. The
                // bins were checked before this, so the test does not require the inverse to
                // preserve them.
                std::fill (time, time + n, 0.0f);
                {
                    AllocationGuard guard;
                    fft.inverse (bins, time);
                    EXPECT_TRUE (guard.clean()) << guard.describe();
                }
                float err = 0.0f;
                // Neither direction scales, so a round trip returns n times the input: with n = 8
                // a sample of 0.5 comes back as 4.0.
                for (int i = 0; i < n; ++i)
                    err = std::max (err, std::abs (time[i] / (float) n - x[(size_t) i]));
                EXPECT_LT (err, 1e-5f) << "order " << order << " offset " << offset;
            }
}

// Two real signals as one complex signal: forward gives the DFT of a + ib
// (so each signal's own spectrum), inverse gives both signals back; on aligned
// and offset buffers, without allocating.
TEST (ComplexFft, MatchesTheDftOfAPairAndInvertsOnAlignedAndOffsetBuffers)
{
    for (int order : { 4, 10 })
        for (size_t offset : { 0u, 1u })
        {
            ndsp::ComplexFft fft (order);
            const int n = fft.size();
            ASSERT_EQ (n, 1 << order);

            std::vector<float> a ((size_t) n), b ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                // The extra spikes sit at different places with different sizes, so exchanging or
                // mixing the two signals shows up.
                a[(size_t) i] = std::sin (0.37f * (float) i) + (i == 3 ? 1.0f : 0.0f);
                b[(size_t) i] = 0.5f * std::cos (1.9f * (float) i) - (i == 5 ? 0.75f : 0.0f);
            }
            // A complex sample takes two floats, hence 2n, plus one float for the shifted start.
            std::vector<float> inStore ((size_t) (2 * n) + 1), outStore ((size_t) (2 * n) + 1);
            auto alignedIn = fft.makeBuffer(), alignedOut = fft.makeBuffer();
            float* in = offset == 0 ? alignedIn.data() : inStore.data() + offset;
            float* out = offset == 0 ? alignedOut.data() : outStore.data() + offset;
            for (int i = 0; i < n; ++i)
            {
                in[2 * i] = a[(size_t) i];
                in[2 * i + 1] = b[(size_t) i];
            }

            {
                AllocationGuard guard;
                fft.forward (in, out);
                EXPECT_TRUE (guard.clean()) << guard.describe();
            }
            // Float 7 is the imaginary half of sample 3 (2 * 3 + 1), where b[3] was stored. The
            // smallest size here is 16, so the index exists.
            EXPECT_EQ (in[7], b[3]) << "forward keeps its input";
            const auto da = dft (a), db = dft (b);
            double worst = 0.0;
            for (size_t k = 0; k < da.size(); ++k)
            {
                // Z(k) = A(k) + i B(k); Z(n - k) = conj A(k) + i conj B(k).
                const std::complex<double> i1 (0.0, 1.0);
                // The reference stops at n / 2, and the mirrored index covers the rest: with n =
                // 16, k = 3 also checks bin 13. The outer modulo sends k = 0 to bin 0 instead of
                // one past the end.
                const auto m = ((size_t) n - k) % (size_t) n;
                worst = std::max (worst, std::abs (std::complex<double> (out[2 * k], out[2 * k + 1]) - (da[k] + i1 * db[k])));
                worst = std::max (worst, std::abs (std::complex<double> (out[2 * m], out[2 * m + 1])
                                                   - (std::conj (da[k]) + i1 * std::conj (db[k]))));
            }
            EXPECT_LT (worst, 1e-4 * n) << "order " << order << " offset " << offset;

            std::fill (in, in + 2 * n, 0.0f);
            {
                AllocationGuard guard;
                fft.inverse (out, in);
                EXPECT_TRUE (guard.clean()) << guard.describe();
            }
            float err = 0.0f;
            for (int i = 0; i < n; ++i)
                err = std::max ({ err, std::abs (in[2 * i] / (float) n - a[(size_t) i]),
                                  std::abs (in[2 * i + 1] / (float) n - b[(size_t) i]) });
            EXPECT_LT (err, 1e-5f) << "order " << order << " offset " << offset;
        }
}

// A real signal's first and last bins are real: the inverse reads only their
// real parts, so what rounding leaves in the imaginary parts changes nothing.
TEST (RealFft, InverseIgnoresTheImaginaryPartsOfTheFirstAndLastBins)
{
    for (auto path : { Path::realPlan, Path::halfSizeComplex })
        for (int order : { 1, 2, 6, 11 })
        {
            SCOPED_TRACE (path == Path::realPlan ? "real plan" : "half-size complex");
            ndsp::RealFft fft (order, path);
            const int n = fft.size();
            auto clean = fft.makeBinBuffer(), noisy = fft.makeBinBuffer();
            // Arbitrary values will do, because the two inverses are compared with each other and
            // not with a known signal.
            for (int i = 0; i < fft.binFloats(); ++i)
                clean[(size_t) i] = std::sin (0.71f * (float) i) + 0.1f * (float) (i % 5);
            // Float 1 is the imaginary part of bin 0 and float n + 1 that of bin n / 2; for order
            // 6 these are floats 1 and 65.
            clean[1] = 0.0f;
            clean[(size_t) n + 1] = 0.0f;
            noisy = clean;
            // Far larger than rounding could leave, so even a small share leaking into the output
            // would show.
            noisy[1] = 3.5f;
            noisy[(size_t) n + 1] = -2.25f;

            auto a = fft.makeTimeBuffer(), b = fft.makeTimeBuffer();
            fft.inverse (clean.data(), a.data());
            fft.inverse (noisy.data(), b.data());
            // Equality is exact, with no tolerance: the two inputs differ in just those two
            // floats, so ignoring them must give identical samples.
            EXPECT_TRUE (std::equal (a.begin(), a.end(), b.begin())) << "order " << order;
        }
}
