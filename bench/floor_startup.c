/* The least work of any run of digitsum, for inputs so small that starting
 * the process is nearly all of it: start, read once from standard input,
 * write one byte, exit. C and the C library only, with nothing to
 * initialise before main, so that what digitsum takes beyond it is its own
 * start-up: the C++ runtime, its tables and its kernels' dispatch. */
#include <unistd.h>

int main(void)
{
	char buf[4096];
	const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
	return write(STDOUT_FILENO, n > 0 ? buf : "\n", 1) == 1 ? 0 : 1;
}
