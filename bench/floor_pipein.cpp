// The least work of digitsum on a pipe: widen it, and keep every byte in
// one buffer that only grows, in huge pages, each block's pages taken
// before the read that fills them. Writes the number of bytes kept.
#include <cstddef>
#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t block = std::size_t{1} << 20;
// Address space, not memory: only the pages read into are ever touched.
constexpr std::size_t reserve = std::size_t{1} << 40;

} // namespace

int main()
{
	fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(block));
	void *map = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (map == MAP_FAILED) {
		std::perror("floor_pipein: mmap");
		return 1;
	}
	char *buf = static_cast<char *>(map);
	madvise(buf, reserve, MADV_HUGEPAGE);
	std::size_t kept = 0;
	for (;;) {
		madvise(buf + kept, block, MADV_POPULATE_WRITE);
		const ssize_t n = read(STDIN_FILENO, buf + kept, block);
		if (n < 0) {
			std::perror("floor_pipein: read");
			return 1;
		}
		if (n == 0)
			break;
		kept += static_cast<std::size_t>(n);
	}
	std::printf("%zu\n", kept);
	return 0;
}
