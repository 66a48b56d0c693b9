// The FFTW transforms the measurements share: a real signal zero-padded to a power of two and
// its spectrum, with the plans between them. Internal to the analysis library.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace brelsamo::analysis {

// FFTW's planner is not thread-safe; executing a plan is.
inline std::mutex& PlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

struct PlanDestroy {
    void operator()(fftw_plan p) const
    {
        std::lock_guard lock(PlannerMutex());
        fftw_destroy_plan(p);
    }
};
using Plan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, PlanDestroy>;

// A real signal of at least minSize samples, zero-padded to a power of two, and its spectrum,
// with the plans from one to the other. FFTW_ESTIMATE plans without touching the buffers and
// decides the same plan on every run, so results do not depend on the run.
struct Fft {
    std::size_t size = 1;
    std::size_t bins = 0;
    std::unique_ptr<double, FftwFree> signal;
    std::unique_ptr<fftw_complex, FftwFree> spectrum;
    Plan forward;
    Plan backward;

    explicit Fft(std::size_t minSize, bool withBackward = false)
    {
        while (size < minSize)
            size *= 2;
        bins = size / 2 + 1;
        signal.reset(fftw_alloc_real(size));
        spectrum.reset(fftw_alloc_complex(bins));
        if (!signal || !spectrum)
            throw std::bad_alloc();
        std::fill(signal.get(), signal.get() + size, 0.0);
        std::lock_guard lock(PlannerMutex());
        forward.reset(fftw_plan_dft_r2c_1d(static_cast<int>(size), signal.get(), spectrum.get(), FFTW_ESTIMATE));
        if (withBackward)
            backward.reset(fftw_plan_dft_c2r_1d(static_cast<int>(size), spectrum.get(), signal.get(), FFTW_ESTIMATE));
        if (!forward || (withBackward && !backward))
            throw std::runtime_error("FFTW cannot plan a transform of " + std::to_string(size) + " samples");
    }
};

}  // namespace brelsamo::analysis
