/*
 * Hands temporary-file cleanup to the process setup before the command can run.
 */
#include <cstdio>

#include "command.h"
#include "output_file.h"
#include "signals.h"

int main(int argc, char** argv) {
    PrepareProcess(OutputRemoveTemporaries);
    return RunKestrin(argc, argv, stdin, stdout, stderr);
}
