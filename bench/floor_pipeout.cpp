// The least work of digitsum into a pipe: widen it, and put the number of
// bytes given into it, in one of two ways.
//
//   write     1 MiB write(2) calls from one block made once: the kernel
//             copies every byte into the pipe's own pages.
//   vmsplice  fresh 2 MiB huge pages, each filled once and handed to the
//             pipe with vmsplice(2), then dropped before the next is made:
//             the pipe holds the very pages, so none is copied on the way
//             in, and none may be written again once handed over, or the
//             reader would see the new bytes.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr std::size_t block = std::size_t{1} << 20;
constexpr std::size_t hugepage = std::size_t{2} << 20;

// A descriptor left non-blocking by someone else is waited on, not failed.
void waitwritable()
{
	pollfd ready{STDOUT_FILENO, POLLOUT, 0};
	while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
	}
}

int bywrite(unsigned long long total)
{
	void *map = mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (map == MAP_FAILED) {
		std::perror("floor_pipeout: mmap");
		return 1;
	}
	char *buf = static_cast<char *>(map);
	std::memset(buf, '7', block);
	for (unsigned long long left = total; left > 0;) {
		const ssize_t n = write(STDOUT_FILENO, buf, left < block ? left : block);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && errno == EAGAIN) {
			waitwritable();
			continue;
		}
		if (n < 0) {
			std::perror("floor_pipeout: write");
			return 1;
		}
		left -= static_cast<unsigned long long>(n);
	}
	return 0;
}

// Hands over the whole piece, taking up where a partial hand-over stopped.
bool handover(iovec piece)
{
	while (piece.iov_len > 0) {
		const ssize_t done = vmsplice(STDOUT_FILENO, &piece, 1, 0);
		if (done < 0 && errno == EINTR)
			continue;
		if (done < 0 && errno == EAGAIN) {
			waitwritable();
			continue;
		}
		if (done < 0)
			return false;
		piece.iov_base = static_cast<char *>(piece.iov_base) + done;
		piece.iov_len -= static_cast<std::size_t>(done);
	}
	return true;
}

int byvmsplice(unsigned long long total)
{
	struct stat st {};
	if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) {
		std::fputs("floor_pipeout: vmsplice needs standard output to be a pipe\n", stderr);
		return 1;
	}
	// One huge page's worth of address space on a huge-page boundary, taken
	// once: after MADV_DONTNEED the next touch gets a fresh page there, and
	// the pipe keeps the old one for as long as it holds its bytes.
	void *map = mmap(nullptr, 2 * hugepage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (map == MAP_FAILED) {
		std::perror("floor_pipeout: mmap");
		return 1;
	}
	const auto at = reinterpret_cast<std::uintptr_t>(map);
	char *page = static_cast<char *>(map) + ((hugepage - at % hugepage) % hugepage);
	madvise(page, hugepage, MADV_HUGEPAGE);
	for (unsigned long long left = total; left > 0;) {
		const std::size_t n = left < hugepage ? static_cast<std::size_t>(left) : hugepage;
		std::memset(page, '7', n);
		if (!handover(iovec{page, n})) {
			std::perror("floor_pipeout: vmsplice");
			return 1;
		}
		madvise(page, hugepage, MADV_DONTNEED);
		left -= n;
	}
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	char *end = nullptr;
	const unsigned long long total = argc == 3 ? std::strtoull(argv[2], &end, 10) : 0;
	const bool known = argc == 3 && (std::strcmp(argv[1], "write") == 0 || std::strcmp(argv[1], "vmsplice") == 0);
	if (!known || *end != '\0' || argv[2][0] == '\0') {
		std::fputs("usage: floor_pipeout write|vmsplice BYTES\n", stderr);
		return 2;
	}
	fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(block));
	return std::strcmp(argv[1], "write") == 0 ? bywrite(total) : byvmsplice(total);
}
