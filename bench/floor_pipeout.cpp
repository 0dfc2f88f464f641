// The least work of digitsum into a pipe: widen it, and write the number
// of bytes given, in 1 MiB write(2) calls from one block made once.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t block = std::size_t{1} << 20;

} // namespace

int main(int argc, char **argv)
{
	char *end = nullptr;
	const unsigned long long total = argc == 2 ? std::strtoull(argv[1], &end, 10) : 0;
	if (argc != 2 || *end != '\0') {
		std::fputs("usage: floor_pipeout BYTES\n", stderr);
		return 2;
	}
	fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(block));
	void *map = mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (map == MAP_FAILED) {
		std::perror("floor_pipeout: mmap");
		return 1;
	}
	char *buf = static_cast<char *>(map);
	std::memset(buf, '7', block);
	for (unsigned long long left = total; left > 0;) {
		const ssize_t n = write(STDOUT_FILENO, buf, left < block ? left : block);
		if (n < 0) {
			std::perror("floor_pipeout: write");
			return 1;
		}
		left -= static_cast<unsigned long long>(n);
	}
	return 0;
}
