// Each fast path against its scalar twin, for the unit tests and the fuzz
// targets. Included after the program's source, whose kernels it names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace digitsumtest {

// A fast path built into the program, and whether this processor can run
// it: asked of the processor itself, so that a dispatch that wrongly
// settles for a narrower set shows.
struct fastpath {
	const char *name;
	const kernels *set;
	const char *needs; // what the processor lacks when it cannot run it
	bool runs;
};

// Every fast path built for this processor's architecture, widest first.
inline std::vector<fastpath> fastpaths()
{
#if defined(__aarch64__)
	return {{"neon", &neonkernels, "Advanced SIMD", true}};
#elif defined(__x86_64__) || defined(__i386__)
	__builtin_cpu_init();
	std::vector<fastpath> paths;
#if defined(__x86_64__)
	// The builtin gives int with g++ and bool with clang++.
	const bool avx512 = static_cast<bool>(__builtin_cpu_supports("avx512bw")) &&
	                    static_cast<bool>(__builtin_cpu_supports("avx512vbmi")) &&
	                    static_cast<bool>(__builtin_cpu_supports("avx512vbmi2")) &&
	                    static_cast<bool>(__builtin_cpu_supports("bmi2"));
	paths.push_back({"avx512", &avx512kernels, "AVX-512BW, VBMI, VBMI2 and BMI2", avx512});
#endif
	paths.push_back({"avx2", &avx2kernels, "AVX2", static_cast<bool>(__builtin_cpu_supports("avx2"))});
	return paths;
#else
	return {};
#endif
}

// The widest set this processor runs, or nullptr where it has none.
inline const kernels *widestpath()
{
	for (const fastpath &path : fastpaths())
		if (path.runs)
			return path.set;
	return nullptr;
}

using sumkernel = char *(*)(const char *, const char *, std::size_t, char *);
using padkernel = char *(*)(const char *, std::size_t, char *);

// The output is exactly as large as the kernel may touch, so that a
// sanitized build catches a stray store.
inline std::string sumwith(sumkernel kernel, std::string_view lng, std::string_view shrt)
{
	std::vector<char> out(2 * lng.size() + outputslack);
	const char *end = kernel(lng.data(), shrt.data(), lng.size(), out.data());
	return {const_cast<const char *>(out.data()), end};
}

inline std::string padwith(padkernel kernel, std::string_view lng)
{
	std::vector<char> out(lng.size() + outputslack);
	const char *end = kernel(lng.data(), lng.size(), out.data());
	return {const_cast<const char *>(out.data()), end};
}

// Where a finder stops in `text`, from `start`, as an offset; `text` is
// an exactly sized copy, so that a read past its end shows.
inline std::ptrdiff_t stopof(const char *(*finder)(const char *, const char *), std::string_view text,
                             std::size_t start = 0)
{
	const std::vector<char> bytes(text.begin(), text.end());
	const char *p = bytes.data() + start;
	return finder(p, bytes.data() + bytes.size()) - p;
}

} // namespace digitsumtest
