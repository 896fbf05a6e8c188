#include "CommandLine.h"
namespace pagrim {
int RunCommandLine(int, char**) { return 0; }
}
