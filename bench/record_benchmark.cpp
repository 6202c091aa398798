// Throughput of the reader and the writer alone, in bytes of HEX text per
// second, for records of 16, 32 and 255 bytes at each level of decoding and
// encoding (0 the tables, 1 SSE2, 2 AVX2) that the processor has.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "decode.h"
#include "hexrecord/hexrecord.h"
#include "records/record_bytes.h"

namespace {

// Makes the benchmark's second argument the level in use; false, with the
// benchmark skipped, where the processor lacks it.
bool UseLevelOf(benchmark::State& state) {
    if (hexrecord_decode::UseLevel(static_cast<hexrecord_decode::Level>(state.range(1)))) return true;
    state.SkipWithError("the processor lacks this level");
    return false;
}

// A file of `count` records of `length` bytes, written once per process.
std::string RecordFile(unsigned length, unsigned count) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kestrin-bench-" + std::to_string(length) + "x" + std::to_string(count) + ".hex"))
                                 .string();
    if (std::filesystem::exists(path)) return path;
    auto record = std::make_unique<HexRecord>();
    HexRecordOpenWrite(record.get(), path.c_str());
    for (unsigned n = 0; n < count; ++n) {
        record->length = static_cast<std::uint8_t>(length);
        record->address = static_cast<std::uint16_t>(n * length);
        record->type = HEX_RECORD_DATA;
        for (unsigned i = 0; i < length; ++i) record->data[i] = static_cast<std::uint8_t>(n * 7 + i * 13);
        HexRecordWrite(record.get());
    }
    HexRecordWriteEnd(record.get());
    HexRecordClose(record.get());
    return path;
}

void Read(benchmark::State& state) {
    if (!UseLevelOf(state)) return;
    const unsigned length = static_cast<unsigned>(state.range(0));
    const std::string path = RecordFile(length, 1u << 14);
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    auto record = std::make_unique<HexRecord>();
    for (auto _ : state) {
        HexRecordOpenRead(record.get(), path.c_str());
        int result;
        while ((result = HexRecordRead(record.get())) > 0) benchmark::DoNotOptimize(record->data[0]);
        if (result != 0) state.SkipWithError("the file did not read back");
        HexRecordClose(record.get());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void Write(benchmark::State& state) {
    if (!UseLevelOf(state)) return;
    const unsigned length = static_cast<unsigned>(state.range(0));
    constexpr unsigned COUNT = 1u << 14;
    auto record = std::make_unique<HexRecord>();
    const std::string path = (std::filesystem::temp_directory_path() / "kestrin-bench-out.hex").string();
    for (auto _ : state) {
        HexRecordOpenWrite(record.get(), path.c_str());
        for (unsigned n = 0; n < COUNT; ++n) {
            record->length = static_cast<std::uint8_t>(length);
            record->address = static_cast<std::uint16_t>(n);
            record->type = HEX_RECORD_DATA;
            record->data[0] = static_cast<std::uint8_t>(n);
            HexRecordWrite(record.get());
        }
        HexRecordWriteEnd(record.get());
        HexRecordClose(record.get());
    }
    // Each record is 11 characters, two digits a data byte, and a line end.
    state.SetBytesProcessed(state.iterations() * COUNT * (12 + 2 * static_cast<std::int64_t>(length)));
    std::filesystem::remove(path);
}

// The command's record loop without the image: every record read from
// memory and written again, its data copied as the command copies it, to
// the null device, so that the time is the library's own.
void Copy(benchmark::State& state) {
    if (!UseLevelOf(state)) return;
    const unsigned length = static_cast<unsigned>(state.range(0));
    const std::string path = RecordFile(length, 1u << 14);
    std::string text(std::filesystem::file_size(path), '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr || std::fread(text.data(), 1, text.size(), file) != text.size()) {
        state.SkipWithError("the file cannot be read");
    }
    if (file != nullptr) std::fclose(file);
    auto input = std::make_unique<HexRecord>();
    auto output = std::make_unique<HexRecord>();
    for (auto _ : state) {
        HexRecordOpenMemory(input.get(), text.data(), text.size());
        HexRecordOpenWrite(output.get(), std::filesystem::exists("/dev/null") ? "/dev/null" : "NUL");
        while (HexRecordRead(input.get()) > 0) {
            output->length = input->length;
            output->address = input->address;
            output->type = input->type;
            CopyRecordBytes(output->data, input->data, input->length);
            HexRecordWrite(output.get());
        }
        HexRecordWriteEnd(output.get());
        HexRecordClose(output.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(Read)->ArgsProduct({{16, 32, 255}, {0, 1, 2}});
BENCHMARK(Write)->ArgsProduct({{16, 32, 255}, {0, 1, 2}});
BENCHMARK(Copy)->ArgsProduct({{16, 32, 255}, {0, 1, 2}});

}  // namespace

BENCHMARK_MAIN();
