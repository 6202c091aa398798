// The command with one level of decoding and encoding in use in place of the
// widest, for the benchmark's figures per level:
//     kestrin_at_level table|sse2|avx2 ARGUMENTS...
// runs as `kestrin ARGUMENTS...` does.
#include <cstdio>
#include <cstring>

#include "command/command.h"
#include "decode.h"
#include "outputs/output_file.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    using hexrecord_decode::Level;
    const struct {
        const char* name;
        Level level;
    } levels[] = {{"table", Level::TABLE}, {"sse2", Level::SSE2}, {"avx2", Level::AVX2}};
    for (const auto& level : levels) {
        if (argc < 2 || std::strcmp(argv[1], level.name) != 0) continue;
        if (!hexrecord_decode::UseLevel(level.level)) {
            std::fprintf(stderr, "kestrin_at_level: this processor or build has no %s level\n", level.name);
            return 2;
        }
        PrepareProcess(OutputRemoveTemporaries);
        argv[1] = argv[0];
        return RunKestrin(argc - 1, argv + 1, stdin, stdout, stderr);
    }
    std::fprintf(stderr, "usage: kestrin_at_level table|sse2|avx2 ARGUMENTS...\n");
    return 2;
}
