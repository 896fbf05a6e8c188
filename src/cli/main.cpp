/*
 * Passes the arguments on; RunCommandLine's result becomes the process exit status.
 */
#include "CommandLine.h"

int main(int argc, char** argv)
{
    return pagrim::RunCommandLine(argc, argv);
}
