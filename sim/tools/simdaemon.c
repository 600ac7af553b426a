/* simdaemon: stands in for the recorder's application processes ("daemon",
 * "core"); installed under those names, it holds on until it is signalled. */
#include <unistd.h>

int main(void)
{
	for (;;)
		pause();
}
