// --info=svg, the memory map: end to end, the SVG read back as XML and
// checked against --info=json of the same run (the ranges), and against the
// drawing's own promises (labels, frames, marks, legend, hatching, one band
// in a few rows); file names that XML must escape; every corpus file.
#include "report/memory_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "json_reader.h"
#include "run_command.h"
#include "test_support.h"
#include "xml_reader.h"

namespace {

const std::string END = ":00000001FF";
const std::string R0 = ":10000000000102030405060708090A0B0C0D0E0F78";  // bytes 0x00..0x0F at 0x0000
const std::string R1 = ":10001000101112131415161718191A1B1C1D1E1F68";  // bytes 0x10..0x1F at 0x0010
const std::string DEADBEEF = ":04010000DEADBEEFC3";                    // 4 bytes at 0x0100
const std::string SVG_NAMESPACE = "http://www.w3.org/2000/svg";

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A value written as "0x" and eight or more hexadecimal digits.
std::uint64_t HexValue(const std::string& text) {
    EXPECT_TRUE(text.size() >= 10 && text.rfind("0x", 0) == 0 &&
                text.find_first_not_of("0123456789ABCDEF", 2) == std::string::npos)
        << "'" << text << "'";
    return text.size() > 2 ? std::stoull(text.substr(2), nullptr, 16) : 0;
}

double Number(const XmlElement& element, const std::string& key) { return std::stod(element.Attribute(key)); }

std::string Hex8(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// The text of `element`'s <title> child.
std::string TitleOf(const XmlElement& element) {
    for (const XmlElement& child : element.children) {
        if (child.name == "title") return child.text;
    }
    ADD_FAILURE() << "a <" << element.name << "> of class '" << element.Attribute("class") << "' without <title>";
    return {};
}

// The ranges that the rects of a class give, in document order; each rect's
// title must give its addresses and size after `title_lead`. A rect may
// stand for several ranges closer than a pixel (data-ranges, their number)
// only where `counts` takes each rect's number; it spans them, from the
// first's start to the last's end. In a row, rects are a pixel apart.
Ranges RectRanges(const XmlElement& root, const char* class_name, const std::string& input = "",
                  const std::string& title_lead = "", std::vector<std::size_t>* counts = nullptr) {
    Ranges ranges;
    const XmlElement* before = nullptr;
    for (const XmlElement* rect : FindElements(root, "rect", class_name)) {
        if (!input.empty() && rect->Attribute("data-input") != input) continue;
        const std::uint64_t start = HexValue(rect->Attribute("data-start"));
        const std::uint64_t end = HexValue(rect->Attribute("data-end"));
        const std::uint64_t size = end - start;
        const std::string title = TitleOf(*rect);
        const std::string several = rect->Attribute("data-ranges");
        if (several.empty()) {
            EXPECT_EQ(title, title_lead + Hex8(start) + "-" + Hex8(end) + " (" + std::to_string(size) +
                                 (size == 1 ? " byte)" : " bytes)"));
        } else {
            EXPECT_TRUE(counts != nullptr && std::stoull(several) > 1) << title;
            const std::string lead = title_lead + several + " ranges in " + Hex8(start) + "-" + Hex8(end) + " (";
            EXPECT_TRUE(title.rfind(lead, 0) == 0 && title.ends_with(" data bytes)")) << title;
        }
        if (counts != nullptr) counts->push_back(several.empty() ? 1 : std::stoull(several));
        EXPECT_GE(Number(*rect, "width"), 2.0) << "every range stays visible";
        if (before != nullptr && before->Attribute("y") == rect->Attribute("y")) {
            EXPECT_GE(Number(*rect, "x"), Number(*before, "x") + Number(*before, "width") + 0.9)
                << "closer than a pixel: " << title;
        }
        before = rect;
        ranges.push_back({start, end});
    }
    return ranges;
}

// `ranges` as the rects that stand for `counts` of them each draw them.
Ranges Joined(const Ranges& ranges, const std::vector<std::size_t>& counts) {
    Ranges joined;
    std::size_t next = 0;
    for (const std::size_t count : counts) {
        if (next + count > ranges.size()) break;
        joined.push_back({ranges[next].first, ranges[next + count - 1].second});
        next += count;
    }
    EXPECT_EQ(next, ranges.size()) << "rects for every range, no more";
    return joined;
}

Ranges JsonRangeList(const Json& list) {
    Ranges ranges;
    for (const Json& pair : list.items) ranges.push_back({pair.items.at(0).number, pair.items.at(1).number});
    return ranges;
}

// The texts of a class, in document order.
std::vector<std::string> Texts(const XmlElement& root, const char* class_name) {
    std::vector<std::string> texts;
    for (const XmlElement* text : FindElements(root, "text", class_name)) texts.push_back(text->text);
    return texts;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The map read back: an svg root in the SVG namespace, with a <title>.
std::optional<XmlElement> ReadMap(const std::string& svg) {
    std::optional<XmlElement> root = XmlReader(svg).Document();
    if (!root) {
        ADD_FAILURE() << "not XML:\n" << svg;
        return std::nullopt;
    }
    EXPECT_EQ(root->name, "svg");
    EXPECT_EQ(root->Attribute("xmlns"), SVG_NAMESPACE);
    EXPECT_FALSE(root->children.empty() || root->children.front().name != "title") << "a title first";
    return root;
}

// A run of --info=svg, and the same run with --info=json.
struct MapRun {
    CommandRun run;
    std::optional<XmlElement> map;
    std::optional<Json> json;
};

MapRun RunMap(const CommandFolder& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--info=json");
    CommandFolder json_folder;
    for (const std::string& name : folder.Names()) json_folder.Put(name, folder.Take(name).value_or(""));
    MapRun result;
    result.json = JsonReader(json_folder.Run(arguments).out).Document();
    EXPECT_TRUE(result.json) << "no JSON";
    arguments.front() = "--info=svg";
    result.run = folder.Run(arguments);
    result.map = ReadMap(result.run.out);
    return result;
}

std::string CrcText(const Json& json) { return Hex8(json.members.at("image").members.at("crc32").number); }

// One input in the 64 KiB window of the default mode: two ranges, a break
// between them and after them to the window's end, both frames, the start
// address mark over its byte; converted as ever.
TEST(MemoryMap, DrawsAOneWindowFile) {
    CommandFolder folder;
    const std::string start = CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 0, 0x10});
    folder.Put("in.hex", Lines({R0, R1, DEADBEEF, start, END}));
    const MapRun map = RunMap(folder, {"in.hex"});
    ASSERT_TRUE(map.map && map.json);
    EXPECT_EQ(map.run.status, 0);
    EXPECT_EQ(map.run.err, "");
    EXPECT_EQ(map.run.out_hex, Lines({R0, R1, DEADBEEF, start, END}));
    EXPECT_EQ(map.run.out_bin, Counting(0, 32) + Fill(0xE0) + "\xDE\xAD\xBE\xEF");
    const XmlElement& svg = *map.map;

    const Ranges ranges = RectRanges(svg, "range");
    EXPECT_EQ(ranges, (Ranges{{0, 0x20}, {0x100, 0x104}}));
    EXPECT_EQ(ranges, JsonRangeList(map.json->members.at("ranges")));
    EXPECT_TRUE(FindElements(svg, "rect", "input-range").empty());
    const std::string title = "in.hex: 36 data bytes, out.bin CRC-32 " + CrcText(*map.json);
    EXPECT_EQ(Texts(svg, "title"), std::vector<std::string>{title});
    EXPECT_EQ(svg.children.front().text, "Memory map: " + title);

    // Gaps larger than the 36 data bytes are breaks labelled with their size.
    EXPECT_EQ(Texts(svg, "gap"), (std::vector<std::string>{"224 bytes", "64 KiB"}));
    const std::vector<std::string> addresses = Texts(svg, "address");
    EXPECT_TRUE(Contains(addresses, "0x00000000") && Contains(addresses, "0x00000100"))
        << testing::PrintToString(addresses);
    EXPECT_EQ(FindElements(svg, "rect", "window").size(), 1u);
    const std::vector<const XmlElement*> image = FindElements(svg, "rect", "image");
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(TitleOf(*image[0]), "out.bin 0x00000000-0x00000104 (260 bytes), fill 0xFF");
    EXPECT_TRUE(Contains(Texts(svg, "legend"), "start address 0x00000010 (type 05)"));

    const std::vector<const XmlElement*> marks = FindElements(svg, "g", "start-address");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]->Attribute("data-start-address"), "0x00000010");
    EXPECT_EQ(TitleOf(*marks[0]), "start address 0x00000010 (type 05)");
    // Drawn over the first range, half way in: address 0x10 of 0x00-0x20.
    const XmlElement& first = *FindElements(svg, "rect", "range").front();
    const std::string mark = marks[0]->children.back().Attribute("d");
    const double x = std::stod(mark.substr(1));
    EXPECT_NEAR(x, Number(first, "x") + Number(first, "width") / 2, 1.0) << mark;
}

// -x: three windows far apart, the last one 4 bytes at 0x1FFF8000 that make
// out.bin too large; no window frame; every part stays visible.
TEST(MemoryMap, DrawsSeveralWindowsWithExtended) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({":020000040800F2", R0, ":020000040801F1", R1, ":020000041FFFDC",
                                CanonicalLine(HEX_RECORD_DATA, 0x8000, {0xDE, 0xAD, 0xBE, 0xEF}), END}));
    const MapRun map = RunMap(folder, {"--check", "-x", "in.hex"});
    ASSERT_TRUE(map.map && map.json);
    EXPECT_EQ(map.run.status, 0);
    EXPECT_EQ(map.run.err,
              "kestrin: note: out.bin would span 0x08000000-0x1FFF8004 (402620420 bytes), over --max-size 64 MiB\n");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.hex"});
    const XmlElement& svg = *map.map;

    const Ranges ranges = RectRanges(svg, "range");
    EXPECT_EQ(ranges, (Ranges{{0x08000000, 0x08000010}, {0x08010010, 0x08010020}, {0x1FFF8000, 0x1FFF8004}}));
    EXPECT_EQ(ranges, JsonRangeList(map.json->members.at("ranges")));
    EXPECT_EQ(Texts(svg, "title"),
              std::vector<std::string>{"in.hex: 36 data bytes, out.bin over --max-size: not written"});
    EXPECT_EQ(Texts(svg, "gap"), (std::vector<std::string>{"64 KiB", "384 MiB"}));
    const std::vector<std::string> addresses = Texts(svg, "address");
    for (const char* start : {"0x08000000", "0x08010010", "0x1FFF8000"})
        EXPECT_TRUE(Contains(addresses, start)) << start << " in " << testing::PrintToString(addresses);
    EXPECT_TRUE(FindElements(svg, "rect", "window").empty());
    EXPECT_TRUE(FindElements(svg, "g", "start-address").empty());
    // Each part in its own place, left to right, within the drawing.
    double left = 0;
    for (const XmlElement* part : FindElements(svg, "rect", "part")) {
        EXPECT_GE(Number(*part, "x"), left);
        EXPECT_GE(Number(*part, "width"), 60.0) << "room for the start address";
        left = Number(*part, "x") + Number(*part, "width");
        EXPECT_LE(left, Number(svg, "width"));
    }
}

// A file of no data: no range, a word saying so, and out.bin empty.
TEST(MemoryMap, DrawsAnEmptyFile) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({END}));
    const MapRun map = RunMap(folder, {"in.hex"});
    ASSERT_TRUE(map.map && map.json);
    EXPECT_EQ(map.run.status, 0);
    EXPECT_EQ(map.run.err, "");
    EXPECT_EQ(map.run.out_hex, Lines({END}));
    EXPECT_EQ(map.run.out_bin, "");
    EXPECT_TRUE(FindElements(*map.map, "rect", "range").empty());
    EXPECT_EQ(Texts(*map.map, "empty"), std::vector<std::string>{"no data"});
    EXPECT_EQ(Texts(*map.map, "title"), std::vector<std::string>{"in.hex: 0 data bytes, out.bin CRC-32 0x00000000"});
}

// The map goes to standard output, as the summary does.
TEST(MemoryMap, WithAnOutputOnStandardOutputIsAnOptionError) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    const CommandRun run = folder.Run({"--info=svg", "in.hex", "--hex", "-"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "kestrin: --info prints to standard output, where an output named - goes too; see 'kestrin --help'\n");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.hex"});
}

// A merge with an overlap under each policy: each input's ranges in its own
// colour, the one whose bytes out.bin holds drawn over the other, the
// overlap hatched over exactly the addresses both hold.
TEST(MemoryMap, DrawsEachInputOfAMergeAndHatchesTheOverlap) {
    for (const char* policy : {"--overlap=first", "--overlap=last"}) {
        SCOPED_TRACE(policy);
        const bool last = std::string(policy) == "--overlap=last";
        CommandFolder folder;
        folder.Put("boot.hex", Lines({R0, R1, END}));
        folder.Put("app.hex", Lines({CanonicalLine(HEX_RECORD_DATA, 0x18, std::vector<unsigned>(16, 0xAA)),
                                     CanonicalLine(HEX_RECORD_DATA, 0x40, std::vector<unsigned>(16, 0xBB)), END}));
        const MapRun map = RunMap(folder, {"--check", policy, "boot.hex", "app.hex"});
        ASSERT_TRUE(map.map && map.json);
        EXPECT_EQ(map.run.status, 0) << map.run.err;
        EXPECT_EQ(map.run.err, "");
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"app.hex", "boot.hex"}));
        const XmlElement& svg = *map.map;

        EXPECT_EQ(RectRanges(svg, "range"), JsonRangeList(map.json->members.at("ranges")));
        EXPECT_EQ(RectRanges(svg, "range"), (Ranges{{0, 0x28}, {0x40, 0x50}}));
        const std::vector<Json>& inputs = map.json->members.at("inputs").items;
        ASSERT_EQ(inputs.size(), 2u);
        const std::vector<std::string> names = {"boot.hex", "app.hex"};
        std::vector<std::string> colours;
        for (std::size_t n = 0; n < 2; ++n) {
            const std::string input = std::to_string(n);
            EXPECT_EQ(RectRanges(svg, "input-range", input, names[n] + ": "),
                      JsonRangeList(inputs[n].members.at("ranges")));
            for (const XmlElement* rect : FindElements(svg, "rect", "input-range")) {
                if (rect->Attribute("data-input") == input) colours.push_back(rect->Attribute("fill"));
            }
        }
        // boot.hex's colour, then app.hex's twice: two colours, as in the legend.
        ASSERT_EQ(colours.size(), 3u);
        EXPECT_EQ(colours[1], colours[2]);
        EXPECT_NE(colours[0], colours[1]);
        std::vector<std::string> keys;
        for (const XmlElement* key : FindElements(svg, "rect", "key")) keys.push_back(key->Attribute("fill"));
        EXPECT_TRUE(Contains(keys, colours[0]) && Contains(keys, colours[1])) << testing::PrintToString(keys);
        const std::vector<std::string> legend = Texts(svg, "legend");
        EXPECT_TRUE(Contains(legend, "boot.hex (32 data bytes)") && Contains(legend, "app.hex (32 data bytes)"))
            << testing::PrintToString(legend);
        EXPECT_TRUE(Contains(legend, last ? "overlap: out.bin holds the later input's bytes"
                                          : "overlap: out.bin holds the earlier input's bytes"));

        // The input whose bytes out.bin keeps comes later, over the other.
        const std::vector<const XmlElement*> drawn = FindElements(svg, "rect", "input-range");
        EXPECT_EQ(drawn.back()->Attribute("data-input"), last ? "1" : "0");

        const std::vector<const XmlElement*> overlaps = FindElements(svg, "rect", "overlap");
        ASSERT_EQ(overlaps.size(), 1u);
        EXPECT_EQ(overlaps[0]->Attribute("fill"), "url(#overlap)");
        EXPECT_EQ(TitleOf(*overlaps[0]), "overlap 0x00000018-0x00000020 (8 bytes)");
        EXPECT_EQ(FindElements(svg, "pattern").at(0)->Attribute("id"), "overlap");
        // Over what both inputs' rects cover: from app.hex's first to boot.hex's end.
        const XmlElement* boot = nullptr;
        const XmlElement* app = nullptr;
        for (const XmlElement* rect : drawn) {
            if (rect->Attribute("data-start") == "0x00000000") boot = rect;
            if (rect->Attribute("data-start") == "0x00000018") app = rect;
        }
        ASSERT_TRUE(boot != nullptr && app != nullptr);
        EXPECT_NEAR(Number(*overlaps[0], "x"), Number(*app, "x"), 0.15);
        EXPECT_NEAR(Number(*overlaps[0], "x") + Number(*overlaps[0], "width"),
                    Number(*boot, "x") + Number(*boot, "width"), 0.15);
    }
}

// A name with every character that XML escapes, in the title, the legend
// and the tooltips (a Windows file name cannot hold < > or ").
TEST(MemoryMap, EscapesFileNames) {
#ifdef _WIN32
    const std::string name = "a&b'.hex";
    const std::string escaped = "a&amp;b&apos;.hex";
#else
    const std::string name = "a&<b>\"'.hex";
    const std::string escaped = "a&amp;&lt;b&gt;&quot;&apos;.hex";
#endif
    CommandFolder folder;
    folder.Put(name, Lines({R0, END}));
    folder.Put("plain.hex", Lines({R1, END}));
    const CommandRun run = folder.Run({"--check", "--info=svg", name, "plain.hex"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(escaped), std::string::npos);
    const std::optional<XmlElement> svg = ReadMap(run.out);
    ASSERT_TRUE(svg);
    EXPECT_EQ(Texts(*svg, "title").at(0).rfind(name + ", plain.hex: 32 data bytes", 0), 0u);
    EXPECT_TRUE(Contains(Texts(*svg, "legend"), name + " (16 data bytes)"));
    EXPECT_EQ(RectRanges(*svg, "input-range", "0", name + ": "), (Ranges{{0, 0x10}}));
}

// What XML cannot hold at all (control characters, bytes of another
// encoding, U+FFFF) becomes U+FFFD, so the document stays XML.
TEST(MemoryMap, KeepsXmlValidForAnyName) {
    Summary part;
    SummaryAddData(&part, 0x10, 4);
    const std::string name =
        "a\x01"
        "b\xFF\xC3\xA9\xEF\xBF\xBF.hex";
    const std::string svg = MemoryMapSvg(part, MapSettings{{0x10, 0x14}, 0, 0xFF, 0, OverlapPolicy::REFUSE},
                                         {{name, &part}, {"b.hex", &part}});
    const std::optional<XmlElement> read = ReadMap(svg);
    ASSERT_TRUE(read);
    EXPECT_TRUE(Contains(Texts(*read, "legend"),
                         "a\xEF\xBF\xBD"
                         "b\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD.hex (4 data bytes)"));
}

// Many ranges far apart: at most 15 breaks, so a few rows at most, with
// every range in a rect inside the drawing; those closer than a pixel
// share one.
TEST(MemoryMap, FitsManyRangesInAFewRows) {
    Summary summary;
    Ranges expected;
    for (std::uint64_t n = 0; n < 40; ++n) {
        const std::uint64_t address = n * n * 0x100000;  // gaps growing, all larger than the data
        SummaryAddData(&summary, address, 16);
        expected.push_back({address, address + 16});
    }
    const ImageRange image{0, expected.back().second};
    const std::string svg = MemoryMapSvg(
        summary, MapSettings{image, std::nullopt, 0xFF, std::nullopt, OverlapPolicy::REFUSE}, {{"many.hex", &summary}});
    const std::optional<XmlElement> read = ReadMap(svg);
    ASSERT_TRUE(read);
    std::vector<std::size_t> counts;
    const Ranges drawn = RectRanges(*read, "range", "", "", &counts);
    EXPECT_EQ(drawn, Joined(expected, counts));
    EXPECT_EQ(FindElements(*read, "g", "break").size(), 15u);
    std::set<std::string> rows;
    const double width = Number(*read, "width");
    for (const XmlElement* rect : FindElements(*read, "rect", "range")) {
        rows.insert(rect->Attribute("y"));
        EXPECT_GE(Number(*rect, "x"), 0.0);
        EXPECT_LE(Number(*rect, "x") + Number(*rect, "width"), width);
    }
    EXPECT_GE(rows.size(), 2u);
    EXPECT_LE(rows.size(), 3u);
    EXPECT_LE(Number(*read, "height"), 400.0);
    // The largest gaps are the breaks: the last one (77 MiB) is among them.
    const std::vector<std::string> gaps = Texts(*read, "gap");
    EXPECT_TRUE(Contains(gaps, "77 MiB")) << testing::PrintToString(gaps);
}

// A million ranges of one byte, in 250 clusters about 3.7 pixels apart, of
// two inputs that overlap on every one: each input's ranges, the overlaps
// and the union are drawn as one rect a cluster, the map as small as ever.
TEST(MemoryMap, DrawsRangesCloserThanAPixelAsOne) {
    constexpr std::uint64_t CLUSTERS = 250;
    constexpr std::uint64_t EACH = 4000;   // ranges in a cluster
    constexpr std::uint64_t APART = 0x10000;  // from one cluster's start to the next one's
    Summary first;
    for (std::uint64_t cluster = 0; cluster < CLUSTERS; ++cluster) {
        for (std::uint64_t n = 0; n < EACH; ++n) SummaryAddData(&first, cluster * APART + 2 * n, 1);
    }
    const Summary& second = first;
    const Summary& all = first;  // the union of the two
    const ImageRange image{0, CLUSTERS * APART};
    const std::string svg =
        MemoryMapSvg(all, MapSettings{image, std::nullopt, 0xFF, std::nullopt, OverlapPolicy::FIRST},
                     {{"first.hex", &first}, {"second.hex", &second}});
    EXPECT_LT(svg.size(), 256u * 1024) << "as small as a map of 1,250 ranges";
    const std::optional<XmlElement> read = ReadMap(svg);
    ASSERT_TRUE(read);
    EXPECT_TRUE(FindElements(*read, "g", "break").empty());

    Ranges clusters;
    for (std::uint64_t cluster = 0; cluster < CLUSTERS; ++cluster)
        clusters.push_back({cluster * APART, cluster * APART + 2 * EACH - 1});
    const std::vector<std::size_t> each(CLUSTERS, EACH);
    std::vector<std::size_t> counts;
    EXPECT_EQ(RectRanges(*read, "range", "", "", &counts), clusters);
    EXPECT_EQ(counts, each);
    for (const char* input : {"0", "1"}) {
        counts.clear();
        const std::string lead = input == std::string("0") ? "first.hex: " : "second.hex: ";
        EXPECT_EQ(RectRanges(*read, "input-range", input, lead, &counts), clusters);
        EXPECT_EQ(counts, each);
    }
    const std::vector<const XmlElement*> overlaps = FindElements(*read, "rect", "overlap");
    ASSERT_EQ(overlaps.size(), CLUSTERS);
    EXPECT_EQ(TitleOf(*overlaps[1]), "overlap 4000 ranges in 0x00010000-0x00011F3F (4000 data bytes)");
    EXPECT_EQ(TitleOf(*FindElements(*read, "rect", "range").back()),
              "4000 ranges in 0x00F90000-0x00F91F3F (4000 data bytes)");
}

// Ranges half a pixel apart are one rect, a pixel and a half apart two: a
// band of 928 pixels over 928 KiB, a KiB a pixel.
TEST(MemoryMap, JoinsRangesLessThanAPixelApart) {
    const Ranges ranges = {{0, 102400}, {102912, 204800}, {206336, 307200}, {409600, 950272}};
    Summary summary;
    for (const auto& [start, end] : ranges) SummaryAddData(&summary, start, end - start);
    const std::string svg =
        MemoryMapSvg(summary, MapSettings{{0, 950272}, std::nullopt, 0xFF, std::nullopt, OverlapPolicy::REFUSE},
                     {{"in.hex", &summary}});
    const std::optional<XmlElement> read = ReadMap(svg);
    ASSERT_TRUE(read);
    std::vector<std::size_t> counts;
    EXPECT_EQ(RectRanges(*read, "range", "", "", &counts), (Ranges{{0, 204800}, {206336, 307200}, {409600, 950272}}));
    EXPECT_EQ(counts, (std::vector<std::size_t>{2, 1, 1}));
    const XmlElement& joined = *FindElements(*read, "rect", "range").front();
    EXPECT_EQ(TitleOf(joined), "2 ranges in 0x00000000-0x00032000 (204288 data bytes)");
    EXPECT_EQ(joined.Attribute("x"), "16.0");
    EXPECT_EQ(joined.Attribute("width"), "200.0");
}

// A gap is a break where it is larger than all the data: by one byte, and
// not where it is exactly as large.
TEST(MemoryMap, BreaksGapsLargerThanTheData) {
    for (const std::uint64_t gap : {16u, 17u}) {
        SCOPED_TRACE(gap);
        Summary summary;
        SummaryAddData(&summary, 0, 8);
        SummaryAddData(&summary, 8 + gap, 8);  // 16 data bytes
        const ImageRange image{0, 16 + gap};
        const std::string svg =
            MemoryMapSvg(summary, MapSettings{image, std::nullopt, 0xFF, std::nullopt, OverlapPolicy::REFUSE},
                         {{"in.hex", &summary}});
        const std::optional<XmlElement> read = ReadMap(svg);
        ASSERT_TRUE(read);
        EXPECT_EQ(FindElements(*read, "g", "break").size(), gap > 16 ? 1u : 0u);
    }
}

// Of three inputs, overlaps that meet are hatched as one: 0x08-0x10 where
// the first and second overlap, 0x10-0x18 where the first and third do.
TEST(MemoryMap, HatchesOverlapsThatMeetAsOne) {
    Summary first;
    Summary second;
    Summary third;
    SummaryAddData(&first, 0, 0x20);
    SummaryAddData(&second, 0x08, 8);
    SummaryAddData(&third, 0x10, 8);
    const std::string svg =
        MemoryMapSvg(first, MapSettings{{0, 0x20}, 0, 0xFF, std::nullopt, OverlapPolicy::FIRST},
                     {{"a.hex", &first}, {"b.hex", &second}, {"c.hex", &third}});
    const std::optional<XmlElement> read = ReadMap(svg);
    ASSERT_TRUE(read);
    const std::vector<const XmlElement*> overlaps = FindElements(*read, "rect", "overlap");
    ASSERT_EQ(overlaps.size(), 1u);
    EXPECT_EQ(TitleOf(*overlaps[0]), "overlap 0x00000008-0x00000018 (16 bytes)");
}

// Maps compared byte for byte with tests/golden/NAME.svg, so that their
// geometry holds: a range's least width (the byte at 0x200 in one.svg), the
// legend's keys and the start address mark in it (merge.svg), parts and
// breaks of three windows far apart (far.svg). A map that differs is left in
// the test's working folder as NAME.svg, to compare and, when the drawing is
// meant to change, to copy over the golden file once it is seen to be right.
struct GoldenCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> arguments;
};

std::string OneWindowFile() {
    std::string lines;
    for (unsigned n = 0; n < 16; ++n) lines += CanonicalLine(HEX_RECORD_DATA, 16 * n, Bytes(16 * n, 16)) + LINE_END;
    return lines + Lines({CanonicalLine(HEX_RECORD_DATA, 0x200, {0x5A}), END});
}

TEST(MemoryMap, DrawsGoldenMapsByteForByte) {
    const GoldenCase cases[] = {
        {"one", {{"one.hex", OneWindowFile()}}, {"one.hex"}},
        {"merge",
         {{"boot.hex", Lines({R0, R1, CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 0, 0x10}), END})},
          {"app.hex", Lines({CanonicalLine(HEX_RECORD_DATA, 0x18, std::vector<unsigned>(16, 0xAA)),
                             CanonicalLine(HEX_RECORD_DATA, 0x40, std::vector<unsigned>(16, 0xBB)), END})}},
         {"--overlap=last", "boot.hex", "app.hex"}},
        {"far",
         {{"far.hex", Lines({LINEAR_0800, R0, CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0x08, 0x10}),
                             CanonicalLine(HEX_RECORD_DATA, 0x100, Bytes(0x10, 32)),
                             CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0x08, 0x80}),
                             CanonicalLine(HEX_RECORD_DATA, 0xFFF0, {0xDE, 0xAD, 0xBE, 0xEF}), END})}},
         {"-x", "far.hex"}},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandFolder folder;
        for (const auto& [name, bytes] : c.files) folder.Put(name, bytes);
        std::vector<std::string> arguments = {"--check", "--info=svg"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CommandRun run = folder.Run(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const std::string golden = ReadFile(std::filesystem::path(KESTRIN_GOLDEN) / (std::string(c.name) + ".svg"));
        EXPECT_TRUE(run.out == golden) << "differs from tests/golden/" << c.name << ".svg: see " << c.name << ".svg";
        if (run.out != golden) WriteFile(std::string(c.name) + ".svg", run.out);
    }
}

// The real firmware files named by KESTRIN_CORPUS, with -x: the map is XML,
// and its rects span --info=json's ranges.
TEST(MemoryMap, HasTheJsonRangesOfEveryCorpusFile) {
    const char* corpus = CorpusFolder();
    if (corpus == nullptr) GTEST_SKIP() << "set KESTRIN_CORPUS to a folder of HEX files to compare them";
    int compared = 0;
    for (const std::filesystem::path& path : CorpusFiles(corpus)) {
        SCOPED_TRACE(path.filename().string());
        const MapRun map = RunMap(CommandFolder(), {"--check", "-x", path.string()});
        ASSERT_TRUE(map.map && map.json);
        std::vector<std::size_t> counts;
        const Ranges drawn = RectRanges(*map.map, "range", "", "", &counts);
        EXPECT_EQ(drawn, Joined(JsonRangeList(map.json->members.at("ranges")), counts));
        ++compared;
    }
    std::printf("corpus %s: %d maps compared with --info=json\n", corpus, compared);
}

TEST(XmlReader, RefusesWhatIsNotXml) {
    for (const char* text : {"", "<a>", "<a></b>", "<a x=1/>", "<a x=\"1\" x=\"2\"/>", "<a>&</a>", "<a>a<b</a>",
                             "<a x=\"<\"/>", "<a>&bogus;</a>", "<a>&#1;</a>", "<a/><b/>", "text<a/>", "<a>\x01</a>",
                             "<a>\xFF</a>", "<a x=\"1\"y=\"2\"/>", "<1a/>"}) {
        EXPECT_FALSE(XmlReader(text).Document()) << text;
    }
    const std::optional<XmlElement> read =
        XmlReader(
            "<?xml version=\"1.0\"?>\n<!-- c --><a x='&quot;1&apos;'><b/>t&amp;&#x41;&#66;\xC3\xA9<!-- c --></a>\n")
            .Document();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Attribute("x"), "\"1'");
    EXPECT_EQ(read->text, "t&AB\xC3\xA9");
    ASSERT_EQ(read->children.size(), 1u);
    EXPECT_EQ(read->children[0].name, "b");
}

}  // namespace
