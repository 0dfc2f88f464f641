// libFuzzer targets: each fast path against its scalar twin on the fuzzer's
// bytes. DIGITSUM_FUZZ_TARGET names the check that this build runs.
#define main digitsummain
#include "../main.cpp" // NOLINT(bugprone-suspicious-include): the program is one file
#undef main

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// Exactly sized copies, so that AddressSanitizer sees any read past the end.
std::vector<char> bytesof(const std::uint8_t *data, std::size_t size)
{
	return {data, data + size};
}

std::string_view written(const std::vector<char> &out, const char *end)
{
	return {out.data(), static_cast<std::size_t>(end - out.data())};
}

void check(bool same)
{
	if (!same)
		std::abort();
}

void fuzzsumdigits(const std::uint8_t *data, std::size_t size)
{
	const std::size_t half = size / 2;
	const std::vector<char> lng = bytesof(data, half);
	const std::vector<char> shrt = bytesof(data + half, half);
	std::vector<char> fast(2 * half + outputslack);
	std::vector<char> scalar(2 * half + outputslack);
	const char *fastend = fastest.sumdigits(lng.data(), shrt.data(), half, fast.data());
	const char *scalarend = sumdigitsscalar(lng.data(), shrt.data(), half, scalar.data());
	check(written(fast, fastend) == written(scalar, scalarend));
}

void fuzzpaddigits(const std::uint8_t *data, std::size_t size)
{
	const std::vector<char> lng = bytesof(data, size);
	std::vector<char> fast(size + outputslack);
	std::vector<char> scalar(size + outputslack);
	const char *fastend = fastest.paddigits(lng.data(), size, fast.data());
	const char *scalarend = paddigitsscalar(lng.data(), size, scalar.data());
	check(written(fast, fastend) == written(scalar, scalarend));
}

void fuzzfindblank(const std::uint8_t *data, std::size_t size)
{
	const std::vector<char> text = bytesof(data, size);
	const char *end = text.data() + text.size();
	check(fastest.findblank(text.data(), end) == findblankscalar(text.data(), end));
}

void fuzzskipblanks(const std::uint8_t *data, std::size_t size)
{
	const std::vector<char> text = bytesof(data, size);
	const char *end = text.data() + text.size();
	check(fastest.skipblanks(text.data(), end) == skipblanksscalar(text.data(), end));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (&fastest != &scalarkernels)
		DIGITSUM_FUZZ_TARGET(data, size);
	return 0;
}
