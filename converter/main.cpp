#include <cstdio>

#include "command.h"

int main(int argc, char** argv) { return RunKestrin(argc, argv, stdin, stdout, stderr); }
