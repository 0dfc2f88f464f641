// digitsum: add two decimal numbers digit by digit, with no carry.

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <unistd.h>

// Everything read from standard input that is still wanted. The operands
// stay where read(2) put them, so an operand of any size is never copied.
struct input {
	char *buf = nullptr;
	std::size_t cap = 0;
	std::size_t held = 0; // bytes at the front that must be kept (the operands)
	std::size_t pos = 0;  // next byte to look at
	std::size_t end = 0;  // bytes read so far
	bool eof = false;
	int err = 0; // errno of the read that failed, if one did
};

// One read(2) per refill: large enough that system calls cost nothing next
// to the bytes, small enough that a refill stays in cache while it is scanned.
constexpr std::size_t readblock = std::size_t{1} << 20;

// Positions written per write(2); a piece is at most two bytes.
constexpr std::size_t blockpositions = std::size_t{1} << 15;

// The C locale's blanks and digits, whatever locale the user has chosen.
static constexpr bool isblankbyte(unsigned char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

static constexpr bool isdigitbyte(unsigned char c)
{
	return c >= '0' && c <= '9';
}

// The leading-integer rule of atoi, saturating at the ends of int instead of
// overflowing.
static int strtoint(std::string_view text)
{
	std::size_t i = 0;
	while (i < text.size() && isblankbyte(static_cast<unsigned char>(text[i])))
		i++;
	bool negative = false;
	if (i < text.size() && (text[i] == '+' || text[i] == '-'))
		negative = text[i++] == '-';
	const std::int64_t limit = negative ? -std::int64_t{INT_MIN} : INT_MAX;
	std::int64_t value = 0;
	for (; i < text.size() && isdigitbyte(static_cast<unsigned char>(text[i])); i++)
		value = std::min(limit, value * 10 + (text[i] - '0'));
	return static_cast<int>(negative ? -value : value);
}

static std::string inttostr(int value)
{
	std::array<char, 16> text{};
	const auto [last, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
	(void)ec; // sixteen bytes hold any int
	return {text.data(), last};
}

// What each byte of an operand adds at its position. Built from strtoint so
// that the conversion rule lives in one place.
static const std::array<unsigned char, 256> digitvalues = [] {
	std::array<unsigned char, 256> values{};
	for (std::size_t b = 0; b < values.size(); b++) {
		const char c = static_cast<char>(b);
		values[b] = static_cast<unsigned char>(strtoint(std::string_view(&c, 1)));
	}
	return values;
}();

static int digitvalue(char c)
{
	return digitvalues[static_cast<unsigned char>(c)];
}

// Every position sum is 0 to 18, so there are only nineteen pieces.
constexpr int maxsum = 18;

static const std::array<std::string, maxsum + 1> pieces = [] {
	std::array<std::string, maxsum + 1> texts;
	for (int sum = 0; sum <= maxsum; sum++)
		texts[static_cast<std::size_t>(sum)] = inttostr(sum);
	return texts;
}();

static const char *findspace(const char *p, const char *end)
{
	while (p < end && !isblankbyte(static_cast<unsigned char>(*p)))
		p++;
	return p;
}

static const char *skipspace(const char *p, const char *end)
{
	while (p < end && isblankbyte(static_cast<unsigned char>(*p)))
		p++;
	return p;
}

static const char *skipdigits(const char *p, const char *end)
{
	while (p < end && isdigitbyte(static_cast<unsigned char>(*p)))
		p++;
	return p;
}

// The positions where only the long operand has a digit.
static char *paddigits(const char *lng, std::size_t count, char *out)
{
	for (std::size_t i = 0; i < count; i++)
		*out++ = pieces[static_cast<std::size_t>(digitvalue(lng[i]))][0];
	return out;
}

static char *sumdigits(const char *lng, const char *shrt, std::size_t count, char *out)
{
	for (std::size_t i = 0; i < count; i++) {
		const std::string &piece = pieces[static_cast<std::size_t>(digitvalue(lng[i]) + digitvalue(shrt[i]))];
		out = std::copy(piece.begin(), piece.end(), out);
	}
	return out;
}

// Reads what is available, appending to the buffer.
static bool readmore(input &in)
{
	if (in.eof)
		return false;
	if (in.end == in.cap) {
		const std::size_t cap = std::max(readblock, in.cap * 2);
		void *buf = std::realloc(in.buf, cap);
		if (buf == nullptr)
			throw std::bad_alloc();
		in.buf = static_cast<char *>(buf);
		in.cap = cap;
	}
	for (;;) {
		const ssize_t n = read(STDIN_FILENO, in.buf + in.end, std::min(readblock, in.cap - in.end));
		if (n > 0) {
			in.end += static_cast<std::size_t>(n);
			return true;
		}
		if (n < 0 && errno == EINTR)
			continue;
		// A closed standard input is no input at all, not a failure.
		if (n < 0 && errno != EBADF)
			in.err = errno;
		in.eof = true;
		return false;
	}
}

// Moves past the bytes that `over` skips, reading more while they run to
// the end of the buffer. Skipped bytes are not kept, so a flood of them
// needs no memory. Returns false if the input ends first.
static bool skipover(input &in, const char *(*over)(const char *, const char *))
{
	for (;;) {
		in.pos = static_cast<std::size_t>(over(in.buf + in.pos, in.buf + in.end) - in.buf);
		if (in.pos < in.end)
			return true;
		in.pos = in.end = in.held;
		if (!readmore(in))
			return false;
	}
}

// Skips blanks and takes the next token, which then stays held in the
// buffer. Returns where it starts; its length goes to `length`, 0 at the
// end of input.
static std::size_t readtoken(input &in, std::size_t &length)
{
	length = 0;
	if (!skipover(in, skipspace))
		return in.pos;
	const std::size_t start = in.pos;
	for (;;) {
		in.pos = static_cast<std::size_t>(findspace(in.buf + in.pos, in.buf + in.end) - in.buf);
		if (in.pos < in.end || !readmore(in))
			break;
	}
	length = in.pos - start;
	in.held = in.pos;
	return start;
}

// Formatted extraction of an int: blanks, an optional sign, then digits,
// each step waiting for more input only while the number could still go
// on. Only the waiting matters; the number itself is never wanted.
static void waitnumber(input &in)
{
	in.held = 0;
	if (!skipover(in, skipspace))
		return;
	if (in.buf[in.pos] == '+' || in.buf[in.pos] == '-')
		in.pos++;
	skipover(in, skipdigits);
}

static bool writeall(const char *p, std::size_t n)
{
	while (n > 0) {
		const ssize_t done = write(STDOUT_FILENO, p, n);
		if (done < 0 && errno == EINTR)
			continue;
		if (done < 0)
			return false;
		p += done;
		n -= static_cast<std::size_t>(done);
	}
	return true;
}

// Writes the sum of the operands lined up at their right ends, block by
// block, so the result is never held whole.
static bool writesum(const char *lng, std::size_t lnglen, const char *shrt, std::size_t shrtlen)
{
	static std::array<char, 2 * blockpositions> block;
	const std::size_t pad = lnglen - shrtlen;
	for (std::size_t i = 0; i < lnglen;) {
		const std::size_t stop = std::min(lnglen, i + blockpositions);
		char *out = block.data();
		if (i < pad) {
			const std::size_t count = std::min(stop, pad) - i;
			out = paddigits(lng + i, count, out);
			i += count;
		}
		if (i < stop) {
			out = sumdigits(lng + i, shrt + (i - pad), stop - i, out);
			i = stop;
		}
		if (!writeall(block.data(), static_cast<std::size_t>(out - block.data())))
			return false;
	}
	return true;
}

int main()
{
	try {
		input in;
		std::size_t firstlen = 0;
		std::size_t secondlen = 0;
		const std::size_t first = readtoken(in, firstlen);
		const std::size_t second = readtoken(in, secondlen);
		if (in.err != 0) {
			std::fprintf(stderr, "digitsum: read error: %s\n", std::strerror(in.err));
			return 1;
		}
		const char *lng = in.buf + first;
		const char *shrt = in.buf + second;
		if (secondlen > firstlen) {
			std::swap(lng, shrt);
			std::swap(firstlen, secondlen);
		}
		if (!writesum(lng, firstlen, shrt, secondlen)) {
			std::fprintf(stderr, "digitsum: write error: %s\n", std::strerror(errno));
			return 1;
		}
		waitnumber(in);
		std::free(in.buf);
	} catch (const std::bad_alloc &) {
		std::fputs("digitsum: memory exhausted\n", stderr);
		return 1;
	}
	return 0;
}
