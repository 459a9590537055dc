// A few doubles as one value of the GCC and clang vector extension: every
// operation on it is lane-wise and rounds each lane exactly as the scalar
// operation does (no contraction: -ffp-contract=off), so code written on it
// gives the bits of the scalar code. Included inside each instruction-set
// version's namespace by the kernels' bodies, so that each version has the
// width of its registers: four lanes in the AVX2 version, two (SSE2) in the
// baseline. No include guard on purpose.

#if defined(__GNUC__) && QUVO_ISA_AVX2
typedef double GridVec __attribute__((vector_size(32)));
constexpr int kLanes = 4;
#elif defined(__GNUC__)
typedef double GridVec __attribute__((vector_size(16)));
constexpr int kLanes = 2;
#else
// Compilers without the extension: two lanes as a plain pair, the same
// operations one lane at a time (the same bits).
struct GridVec {
    double lane[2];
    double& operator[](int l) { return lane[l]; }
    double operator[](int l) const { return lane[l]; }
};
inline GridVec operator+(const GridVec& a, const GridVec& b) { return GridVec{{a[0] + b[0], a[1] + b[1]}}; }
inline GridVec operator*(const GridVec& a, const GridVec& b) { return GridVec{{a[0] * b[0], a[1] * b[1]}}; }
constexpr int kLanes = 2;
#endif

// A hint that the line at p will be read soon; nothing where the compiler
// has no such builtin.
#if defined(__GNUC__)
#define QUVO_PREFETCH(p) __builtin_prefetch(p)
#else
#define QUVO_PREFETCH(p) ((void)(p))
#endif

// A function kept out of line: inlined into a large caller, the locator's
// loop is left scalar (measured with GCC 12), on its own it vectorizes.
#ifndef QUVO_NOINLINE
#if defined(__GNUC__)
#define QUVO_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define QUVO_NOINLINE __declspec(noinline)
#else
#define QUVO_NOINLINE
#endif
#endif

// All lanes x (one broadcast with the extension).
inline void splat(GridVec& v, double x)
{
#if defined(__GNUC__) && QUVO_ISA_AVX2
    v = GridVec{x, x, x, x};
#elif defined(__GNUC__)
    v = GridVec{x, x};
#else
    v.lane[0] = x;
    v.lane[1] = x;
#endif
}

// The vector whose lane l is x[l]: built in registers. (Lanes stored one
// by one and read back as a vector wait for the stores to reach the cache:
// the processor forwards no group of narrow stores to a wide load.)
inline GridVec lanes_of(const double* x)
{
#if defined(__GNUC__) && QUVO_ISA_AVX2
    return GridVec{x[0], x[1], x[2], x[3]};
#elif defined(__GNUC__)
    return GridVec{x[0], x[1]};
#else
    return GridVec{{x[0], x[1]}};
#endif
}

// kLanes consecutive elements as doubles, from any alignment, into v. The
// vector goes by reference: by value it would pass in a register whose
// width differs between the versions.
inline void load_lanes(GridVec& v, const double* q) { std::memcpy(&v, q, sizeof v); }

inline void load_lanes(GridVec& v, const float* q)
{
    for (int l = 0; l < kLanes; ++l) {
        v[l] = static_cast<double>(q[l]);
    }
}
