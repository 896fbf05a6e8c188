#include "CommandLine.h"

#include "Allocator.h"

int main(int argc, char** argv)
{
    pagrim::KeepLargeBlocksForReuse();
    return pagrim::RunCommandLine(argc, argv);
}
