// Each fast path against its scalar twin, for the unit tests and the fuzz
// targets. Included after the program's source, whose kernels it names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>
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

// A fast path built into the program, and whether this processor runs
// it, by the program's own list of what each feature needs.
inline fastpath pathof(const kernels &set)
{
#if defined(__x86_64__) || defined(__i386__)
	const bool has = runs(set, askprocessor());
#else
	const bool has = true;
#endif
	return {set.name, &set, set.needs, has};
}

// Every set built for this processor's architecture, widest first: the
// scalar set last, whose sum is a fast path too.
inline std::vector<fastpath> fastpaths()
{
#if defined(__aarch64__)
	return {pathof(neonkernels), pathof(scalarkernels)};
#elif defined(__x86_64__)
	return {pathof(avx512kernels), pathof(avx2kernels), pathof(scalarkernels)};
#elif defined(__i386__)
	return {pathof(avx2kernels), pathof(scalarkernels)};
#else
	return {pathof(scalarkernels)};
#endif
}

// The widest set this processor runs.
inline const kernels *widestpath()
{
	for (const fastpath &path : fastpaths())
		if (path.runs)
			return path.set;
	return &scalarkernels;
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

using scankernel = const char *(*)(const char *, const char *, digest &);
using copykernel = digest (*)(const char *, std::size_t, char *, const std::uint32_t *);

// A key for the digests from a seed, in place of the run's random one.
inline void keydigests(std::uint64_t seed)
{
	std::mt19937_64 rng(seed);
	for (std::uint32_t &word : digestkey)
		word = static_cast<std::uint32_t>(rng());
}

// Where a chunk's scan from `start` stops, as an offset, and its digest,
// over at most a chunk of an exactly sized copy of `text`.
inline std::pair<std::ptrdiff_t, digest> scanwith(scankernel kernel, std::string_view text, std::size_t start = 0)
{
	const std::vector<char> bytes(text.begin(), text.end());
	const char *p = bytes.data() + start;
	digest d;
	const char *stop = kernel(p, p + std::min(chunkbytes, bytes.size() - start), d);
	return {stop - p, d};
}

// What a copy of `text` holds, and its digest, to and from exactly sized
// buffers; `group` is the piece's first group in its chunk.
inline std::pair<std::string, digest> copywith(copykernel kernel, std::string_view text, std::size_t group = 0)
{
	const std::vector<char> from(text.begin(), text.end());
	std::vector<char> to(text.size());
	const digest d = kernel(from.data(), from.size(), to.data(), digestkey.data() + group * groupwords);
	return {std::string(to.begin(), to.end()), d};
}

// The digest of a chunk copied in pieces cut at `cuts`, each a whole
// number of groups into it: the sum of the pieces' digests.
inline digest copiedinpieces(copykernel kernel, std::string_view chunk, const std::vector<std::size_t> &cuts)
{
	digest sum;
	std::size_t from = 0;
	for (std::size_t i = 0; i <= cuts.size(); i++) {
		const std::size_t to = i < cuts.size() ? cuts[i] : chunk.size();
		const digest piece = copywith(kernel, chunk.substr(from, to - from), from / groupbytes).second;
		for (std::size_t row = 0; row < sum.rows.size(); row++)
			sum.rows[row] += piece.rows[row];
		from = to;
	}
	return sum;
}

} // namespace digitsumtest
