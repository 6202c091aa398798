#include "command/run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "outputs/srec_writer.h"
#include "platform/platform_files.h"
#include "report/memory_map.h"
#include "text/numbers.h"

namespace {

// Which of the outputs name a file that exists as the run starts: one that
// does not is no input's file, and is looked up once, not for every input.
std::vector<bool> OutputsThere(const std::vector<OutputRequest>* outputs) {
    std::vector<bool> there;
    if (outputs == nullptr) return there;
    for (const OutputRequest& request : *outputs) {
        std::error_code ignored;
        there.push_back(IsStandardStream(request.path) ||
                        std::filesystem::exists(std::filesystem::status(PathFromUtf8(request.path), ignored)));
    }
    return there;
}

// Why the input must not be opened, or an empty text when it may be.
// `there` says which outputs exist (OutputsThere).
std::string InputProblem(const InputArgument& input, const std::vector<OutputRequest>* outputs,
                         const std::vector<bool>& there, std::FILE* in, std::FILE* out) {
    namespace fs = std::filesystem;
    const bool standard = IsStandardStream(input.path);
    if (!standard) {
        std::error_code ignored;
        const fs::file_status status = fs::status(PathFromUtf8(input.path), ignored);
        if (!fs::exists(status)) return {};  // opening it tells why
        if (fs::is_directory(status)) return std::strerror(EISDIR);
    }
    if (outputs == nullptr) return {};
    // Creating the outputs would truncate the input before it is read; an
    // output on standard output into the input would feed the reader its own lines.
    for (std::size_t n = 0; n < outputs->size(); ++n) {
        if (!there[n]) continue;
        const std::string& output = (*outputs)[n].path;
        if (IsStandardStream(output)) {
            const bool same = standard ? IsSameOpenFile(in, out) : IsSameFile(out, input.path.c_str());
            if (same && IsRegularStream(out)) return "is the same file as standard output, which would be written";
            continue;
        }
        std::error_code ignored;
        const bool same = standard ? IsSameFile(in, output.c_str())
                                   : fs::equivalent(PathFromUtf8(input.path), PathFromUtf8(output), ignored);
        if (same) return "is the same file as " + OutputName(output) + ", which would be overwritten";
    }
    return {};
}

// The first address past those the mode can place data at.
std::uint64_t AddressLimit(const Options& options) {
    return options.image.extended ? IMAGE_ADDRESS_SPACE : IMAGE_WINDOW_SIZE;
}

// Why a binary input's bytes do not fit the mode's addresses, or an empty text.
std::string BinaryProblem(const Options& options, const Input& input) {
    const std::uint64_t limit = AddressLimit(options);
    if (!input.argument.binary || input.argument.address + input.size <= limit) return {};
    return std::to_string(input.size) + " bytes at " + HexText(input.argument.address) + " run past address " +
           HexText(limit - 1, 1) + (options.image.extended ? "" : " (--extended converts the whole address space)");
}

// The first address of [start, end) that `ranges` (in order, apart) hold, or `end`.
std::uint64_t FirstHeld(const std::vector<ImageRange>& ranges, std::uint64_t start, std::uint64_t end) {
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), start,
                                        [](std::uint64_t at, const ImageRange& range) { return at < range.end; });
    if (after == ranges.end() || after->start >= end) return end;
    return std::max(after->start, start);
}

// Why `stamp` cannot go where it asks, with `range` the range it covers.
Problem StampPlaceProblem(const Options& options, const Run& run, const StampRequest& stamp, ImageRange range) {
    constexpr const char* SEE_HELP = "; see 'kestrin --help'";
    const ImageRange out = ImageOutputRange(*run.image);
    const ImageRange slot{stamp.address, stamp.address + StampWidth(stamp.kind)};
    const std::string named = "--crc " + stamp.text + ": ";
    if (slot.start < out.start || slot.end > out.end)
        return {named + "the stamp at " + RangeText(slot) + " lies outside out.bin's " + RangeText(out) +
                " (--start and --end choose it)" + SEE_HELP};
    if (range.start < out.start || range.end > out.end)
        return {named + "the range " + RangeText(range) + " runs past out.bin's " + RangeText(out) + SEE_HELP};
    const std::size_t unit = StampUnit(stamp.kind);
    if ((range.end - range.start) % unit != 0)
        return {named + "the range " + RangeAndSize(range) + " is not a whole number of " + std::to_string(unit) +
                "-byte words" + SEE_HELP};
    if (options.overlap == OverlapPolicy::LAST) return {};
    // The input whose byte out.bin keeps: the only one, or under --overlap=first the earliest.
    std::uint64_t first = slot.end;
    std::size_t owner = 0;
    for (std::size_t n = 0; n < run.summaries.size(); ++n) {
        const std::uint64_t held = FirstHeld(SummaryRanges(run.summaries[n]), slot.start, slot.end);
        if (held < first) {
            first = held;
            owner = n;
        }
    }
    if (first == slot.end) return {};
    return {"crc at " + HexText(stamp.address) + " overlaps " + MergeDataPlace(*run.merge, owner, first) +
            " (--overlap=last writes the stamp over it)"};
}

// Whether out.bin is written and would be larger than --max-size.
bool ImageOverMaxSize(const Options& options, const MemoryImage& image) {
    const ImageRange range = ImageOutputRange(image);
    return WritesImage(options) && range.end - range.start > options.max_size;
}

// The CRC-32 of the image's bytes in `range`.
std::uint32_t ImageCrc32(const MemoryImage& image, ImageRange range) {
    std::uint32_t sum = 0;
    ImageVisit(image, range, [&sum](const std::uint8_t* bytes, std::size_t count) {
        sum = Crc32(sum, bytes, count);
        return 0;
    });
    return sum;
}

}  // namespace

ImageSettings RunImageSettings(const Options& options) {
    ImageSettings settings = options.image;
    // Without out.bin, only the stamps and the S-record output need the
    // image's bytes. The S-record output holds the data, not the span: it is
    // written over --max-size too, so the image keeps the data's pages
    // whatever the span.
    const bool image = WritesImage(options);
    const bool srec = !options.srec_path.empty();
    settings.max_size = image && !srec ? options.max_size : UINT64_MAX;
    const bool bytes = !options.check || options.info != InfoFormat::NONE;
    settings.keep_bytes = (image || srec || !options.stamps.empty()) && bytes;
    // The outputs of their own ranges, which --max-size bounds one by one.
    for (const OutputRequest& output : options.more_outputs) {
        if (output.range && bytes) settings.also_keep.push_back(*output.range);
    }
    return settings;
}

void StartRun(Run* run, const std::vector<Input>& inputs, const Options& options) {
    run->merge->start_choice = options.set_start;
    // A stamp's records go before the start address record, even of a single input.
    run->merge->hold_start = !options.stamps.empty();
    run->merge->stamped.clear();
    for (const StampRequest& stamp : options.stamps) {
        if (options.overlap == OverlapPolicy::LAST)
            run->merge->stamped.push_back({stamp.address, stamp.address + StampWidth(stamp.kind)});
    }
    JoinRanges(&run->merge->stamped);
    MergeStart(run->merge.get(), inputs, options.overlap, options.image);
    ImageStart(run->image.get(), RunImageSettings(options));
    run->summaries.assign(inputs.size(), Summary{});
}

Problem OpenInputs(const Options& options, const std::vector<OutputRequest>* outputs, std::FILE* in, std::FILE* out,
                   std::vector<Input>* inputs) {
    inputs->resize(options.inputs.size());
    const std::vector<bool> there = OutputsThere(outputs);
    // The files held open from here to the end: the rest are put aside once
    // checked and opened again as their records are read.
    const std::size_t hold = InputFilesToHold();
    std::size_t held = 0;
    // Where an output exists, each input is looked at by name before it is
    // opened, since it may be that output; else only a folder is refused, and
    // the open's own look at the file tells a regular file from one.
    const bool looked_first = std::find(there.begin(), there.end(), true) != there.end();
    for (std::size_t n = 0; n < inputs->size(); ++n) {
        const InputArgument& named = options.inputs[n];
        Input& input = (*inputs)[n];
        std::string problem;
        if (looked_first) problem = InputProblem(named, outputs, there, in, out);
        if (!problem.empty()) return {InputName(named) + ": " + problem};
        // --overlap=last may read every input twice: standard input is kept in memory.
        const bool keep = options.overlap == OverlapPolicy::LAST && options.inputs.size() > 1;
        // The options keep a binary input's address below the limit.
        const std::uint64_t room = AddressLimit(options) - named.address;
        const Problem opened = InputOpen(&input, named, options.record_size, room, keep, held < hold, in);
        // A regular file just opened is no folder: anything else is looked at by name, as before the open.
        if (!looked_first && (opened || (!input.regular && !IsStandardStream(named.path))))
            problem = InputProblem(named, outputs, there, in, out);
        if (!problem.empty()) return {InputName(named) + ": " + problem};
        if (opened) return opened;
        if (input.opened != nullptr) ++held;
        problem = BinaryProblem(options, input);
        if (!problem.empty()) return {InputName(named) + ": " + problem};
    }
    return {};
}

Summary* CountedSummary(const Options& options, std::size_t n, std::vector<Summary>* summaries) {
    // --overlap=last may need what every input holds to write out.hex again.
    // The stamps must not lie over any input's data.
    // The S-record output is written from the data's ranges.
    const bool counted = options.info != InfoFormat::NONE || !options.stamps.empty() || n + 1 < summaries->size() ||
                         (options.overlap == OverlapPolicy::LAST && summaries->size() > 1) ||
                         !options.srec_path.empty();
    return counted ? &(*summaries)[n] : nullptr;
}

Problem ApplyStamps(const Options& options, Run* run, HexRecord* output) {
    std::vector<ImageRange> ranges;
    for (const StampRequest& stamp : options.stamps) {
        const ImageRange range = stamp.range.value_or(ImageRange{ImageOutputRange(*run->image).start, stamp.address});
        if (Problem problem = StampPlaceProblem(options, *run, stamp, range)) return problem;
        ranges.push_back(range);
    }
    // A check without --info, or out.bin over --max-size, keeps no bytes to stamp.
    MemoryImage* image = run->image.get();
    if (!image->keeping || ImageOverMaxSize(options, *image)) return {};
    for (std::size_t n = 0; n < ranges.size(); ++n) {
        const StampRequest& stamp = options.stamps[n];
        const Stamp applied{stamp.kind, stamp.address, ranges[n], StampValue(stamp.kind, *image, ranges[n])};
        if (!StampImage(image, applied)) throw std::bad_alloc();
        if (output != nullptr) StampRecords(applied, image, output);
        run->stamps.push_back(applied);
    }
    return {};
}

Problem OverMaxSize(const Options& options, const MemoryImage& image) {
    if (!ImageOverMaxSize(options, image)) return {};
    const ImageRange range = ImageOutputRange(image);
    const std::uint64_t size = range.end - range.start;
    return {OutputName(options.bin_path) + ": image would span " + RangeText(range) + " (" + ByteCount(size) +
            "), over --max-size " + SizeText(options.max_size) + "; choose a part with --start and --end"};
}

Summary RunTotal(const Run& run, const std::vector<Summary>& summaries) {
    const Merge& merge = *run.merge;
    Summary total;
    if (Merging(merge)) {
        for (const Summary& summary : summaries) SummaryAdd(&total, summary);
        total.redundant_bytes = merge.redundant;
    } else {
        total = summaries.front();
    }
    // The start address that out.hex holds.
    if (MergeHoldsStart(&merge)) {
        total.start_address.reset();
        if (merge.start_held) SummarySetStart(&total, FieldsOf(merge.start));
    }
    return total;
}

OutputContent RunContent(const Options& options, const Run& run) {
    const MemoryImage& image = *run.image;
    const ImageRange range = ImageOutputRange(image);
    const bool over = ImageOverMaxSize(options, image);
    if (options.srec_path.empty()) return {&image, range, over, {}, 0, {}};
    const Summary total = RunTotal(run, run.summaries);
    std::vector<ImageRange> data = SummaryRanges(total);
    for (const Stamp& stamp : run.stamps) data.push_back({stamp.address, stamp.address + StampWidth(stamp.kind)});
    JoinRanges(&data);
    // Only the bytes inside out.bin's range are kept.
    std::vector<ImageRange> inside;
    for (const ImageRange& piece : data) {
        const ImageRange cut{std::max(piece.start, range.start), std::min(piece.end, range.end)};
        if (cut.start < cut.end) inside.push_back(cut);
    }
    SrecFormat srec;
    srec.header = options.srec_header.value_or(
        IsStandardStream(options.srec_path) ? std::string() : Utf8FromPath(PathFromUtf8(options.srec_path).filename()));
    if (srec.header.size() > SREC_MAX_HEADER) srec.header.resize(SREC_MAX_HEADER);
    srec.record_size = options.record_size;
    srec.type = options.srec_type;
    // Written as text, as out.hex is: where text streams end lines with CR LF, a "\n" does.
    if (options.crlf && !TextStreamsEndLinesWithCrLf()) srec.line_end = "\r\n";
    return {&image, range, over, std::move(inside), SummaryStartPlace(total).value_or(0), std::move(srec)};
}

Problem SrecProblem(const Options& options, const OutputContent& content) {
    return options.srec_path.empty() ? Problem{} : SrecTypeProblem(content);
}

Problem OverMaxSizeNote(const Options& options, const MemoryImage& image) {
    if (!ImageOverMaxSize(options, image)) return {};
    const ImageRange range = ImageOutputRange(image);
    return {"note: " + OutputName(options.bin_path) + " would span " + RangeAndSize(range) + ", over --max-size " +
            SizeText(options.max_size)};
}

void PrintSummary(const Options& options, const std::vector<Input>& inputs, const Run& run, Messages* messages) {
    const MemoryImage& image = *run.image;
    const Merge& merge = *run.merge;
    // An S-record input's own records and header are its source's.
    std::vector<Summary> summaries = run.summaries;
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        if (inputs[n].srec) SummarySetSRecords(&summaries[n], inputs[n].srec->types, inputs[n].srec->header);
    }
    ImageRange range = ImageOutputRange(image);
    // Over --max-size, out.bin is not written: its span, but no CRC-32.
    std::optional<std::uint32_t> crc;
    const bool written = WritesImage(options);
    if (written && !ImageOverMaxSize(options, image)) crc = ImageCrc32(image, range);
    SummaryBinaries binaries{written, {}};
    for (const OutputRequest& output : OutputsWritten(options.more_outputs)) {
        if (output.range) binaries.ranged.push_back({output.path, *output.range, ImageCrc32(image, *output.range)});
    }
    const Summary total = RunTotal(run, summaries);
    std::vector<InputSummary> each;
    if (Merging(merge)) {
        for (std::size_t n = 0; n < inputs.size(); ++n) each.push_back({inputs[n].argument.path, &summaries[n]});
    }
    std::optional<SrecListing> srec;
    if (!options.srec_path.empty()) {
        const OutputContent content = RunContent(options, run);
        const SrecPlan plan = SrecPlanOf(content);
        srec = SrecListing{options.srec_path, plan.type, plan.record_size, plan.records, content.start_address};
    }
    std::string text;
    if (options.info == InfoFormat::SVG) {
        MapSettings settings{range, crc, options.image.fill, std::nullopt, options.overlap, written};
        if (!options.image.extended) settings.window_base = image.data_base;
        // The map's title names a single input too.
        if (each.empty()) each.push_back({inputs.front().argument.path, &total});
        text = MemoryMapSvg(total, settings, each, run.stamps);
    } else if (options.info == InfoFormat::JSON) {
        text = SummaryJson(total, range, crc, each, run.stamps, binaries, srec);
    } else {
        text = SummaryText(total, range, crc, each, run.stamps, binaries, srec);
    }
    Print(messages, messages->out, text);
}
