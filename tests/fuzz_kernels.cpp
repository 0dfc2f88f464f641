// libFuzzer targets: every fast path this processor runs against its scalar
// twin on the fuzzer's bytes. DIGITSUM_FUZZ_TARGET names the check that
// this build runs.
#define DIGITSUM_INCLUDED
#include "../main.cpp" // NOLINT(bugprone-suspicious-include): the program is one file

#include "twins.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace digitsumtest;

// The fast paths this processor runs, each checked on every input.
std::vector<const kernels *> paths;

// Exactly sized copies, so that AddressSanitizer sees any read past the end.
std::vector<char> bytesof(const std::uint8_t *data, std::size_t size)
{
	return {data, data + size};
}

std::string_view viewof(const std::vector<char> &bytes)
{
	return {bytes.data(), bytes.size()};
}

void check(bool same)
{
	if (!same)
		std::abort();
}

void fuzzsumdigits(const kernels *fast, const std::uint8_t *data, std::size_t size)
{
	const std::size_t half = size / 2;
	const std::vector<char> lng = bytesof(data, half);
	const std::vector<char> shrt = bytesof(data + half, half);
	check(sumwith(fast->sumdigits, viewof(lng), viewof(shrt)) ==
	      sumwith(sumdigitsscalar, viewof(lng), viewof(shrt)));
}

void fuzzpaddigits(const kernels *fast, const std::uint8_t *data, std::size_t size)
{
	const std::vector<char> lng = bytesof(data, size);
	check(padwith(fast->paddigits, viewof(lng)) == padwith(paddigitsscalar, viewof(lng)));
}

void fuzzfindblank(const kernels *fast, const std::uint8_t *data, std::size_t size)
{
	const std::string_view text(reinterpret_cast<const char *>(data), size);
	check(stopof(fast->findblank, text) == stopof(findblankscalar, text));
}

void fuzzskipblanks(const kernels *fast, const std::uint8_t *data, std::size_t size)
{
	const std::string_view text(reinterpret_cast<const char *>(data), size);
	check(stopof(fast->skipblanks, text) == stopof(skipblanksscalar, text));
}

// The key comes from the first bytes, so that the fuzzer can aim at it as
// no writer can; the rest is the chunk, scanned or copied from any group.
void fuzzdigest(const std::uint8_t *&data, std::size_t &size)
{
	const std::size_t used = std::min(size, groupbytes);
	digestkey.fill(0);
	std::memcpy(digestkey.data(), data, used);
	for (std::size_t i = groupwords; i < digestkey.size(); i++)
		digestkey[i] = digestkey[i % groupwords] * 2654435761U + static_cast<std::uint32_t>(i);
	data += used;
	size -= used;
}

void fuzzscanchunk(const kernels *fast, const std::uint8_t *data, std::size_t size)
{
	fuzzdigest(data, size);
	const std::string_view text(reinterpret_cast<const char *>(data), std::min(size, chunkbytes));
	const auto [stop, scanned] = scanwith(fast->scanchunk, text);
	const auto [twinstop, twinscanned] = scanwith(scanchunkscalar, text);
	check(stop == twinstop && scanned == twinscanned);
}

void fuzzcopypiece(const kernels *fast, const std::uint8_t *data, std::size_t size)
{
	fuzzdigest(data, size);
	const std::string_view text(reinterpret_cast<const char *>(data), std::min(size, chunkbytes));
	const std::size_t group = (chunkbytes - text.size()) / groupbytes;
	check(copywith(fast->copypiece, text, group) == copywith(copypiecescalar, text, group));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
	std::string names;
	for (const fastpath &path : fastpaths()) {
		if (path.runs) {
			paths.push_back(path.set);
			names += std::string(names.empty() ? "" : ", ") + path.name;
		} else {
			std::fprintf(stderr, "untested: this processor lacks %s for the %s path\n", path.needs,
			             path.name);
		}
	}
	std::fprintf(stderr, "comparing with the scalar twins: %s\n", names.c_str());
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	for (const kernels *fast : paths)
		DIGITSUM_FUZZ_TARGET(fast, data, size);
	return 0;
}
