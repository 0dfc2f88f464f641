// Portable stand-ins for the AVX-512 instructions that the portable
// library of x86 intrinsics lacks, on the bytes of a register: for the
// tests that run the AVX-512 kernels on processors without AVX-512, and
// checked against the real instructions where the processor has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace digitsumtest {

using bytes64 = std::array<std::uint8_t, 64>;

// The bytes whose bit is set in `keep`, in order, then zeros.
inline bytes64 compressbytes(std::uint64_t keep, const bytes64 &from)
{
	bytes64 to{};
	std::size_t n = 0;
	for (std::size_t i = 0; i < from.size(); i++)
		if ((keep >> i & 1) != 0)
			to[n++] = from[i];
	return to;
}

// `from`'s bytes, in order, spread onto the bytes whose bit is set in
// `where`; the others `over`'s.
inline bytes64 expandbytes(const bytes64 &over, std::uint64_t where, const bytes64 &from)
{
	bytes64 to = over;
	std::size_t n = 0;
	for (std::size_t i = 0; i < to.size(); i++)
		if ((where >> i & 1) != 0)
			to[i] = from[n++];
	return to;
}

// The bytes at `p` whose bit is set, zeros elsewhere; no other byte is
// read, so that a load that stops at the end of a buffer stays in it.
inline bytes64 loadbytes(std::uint64_t which, const void *p)
{
	bytes64 to{};
	for (std::size_t i = 0; i < to.size(); i++)
		if ((which >> i & 1) != 0)
			to[i] = static_cast<const std::uint8_t *>(p)[i];
	return to;
}

// Stores the bytes whose bit is set, and touches no other.
inline void storebytes(void *p, std::uint64_t which, const bytes64 &from)
{
	for (std::size_t i = 0; i < from.size(); i++)
		if ((which >> i & 1) != 0)
			static_cast<std::uint8_t *>(p)[i] = from[i];
}

} // namespace digitsumtest
