#pragma once
namespace pagrim {
int RunCommandLine(int argc, char** argv);
}
