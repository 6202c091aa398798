/*
 * Gives process setup the temporary-file cleanup before any command work starts.
 */
#include <cstdio>

#include "command/command.h"
#include "outputs/output_file.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    PrepareProcess(OutputRemoveTemporaries);
    return RunKestrin(argc, argv, stdin, stdout, stderr);
}
