// Each fast path against its scalar twin, for the unit tests and the fuzz
// targets. Included after the program's source, whose kernels it names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace digitsumtest {

// The kernels this processor should run, whatever the program's dispatch
// chose, or nullptr where there is no fast path: asked of the processor
// itself, so that a dispatch that wrongly settles for the twins shows.
inline const kernels *fastpath()
{
#if defined(__aarch64__)
	return &neonkernels;
#elif defined(__x86_64__) || defined(__i386__)
	__builtin_cpu_init();
	return __builtin_cpu_supports("avx2") ? &avx2kernels : nullptr;
#else
	return nullptr;
#endif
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
