#include "report/memory_map.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <iterator>
#include <list>
#include <queue>
#include <utility>

#include "text/numbers.h"
#include "text/utf8.h"

namespace {

// The drawing, in CSS pixels.
constexpr double WIDTH = 960;
constexpr double MARGIN = 16;
constexpr double BAND_WIDTH = WIDTH - 2 * MARGIN;
constexpr double BAND_HEIGHT = 32;
constexpr double BAND_TOP = 22;    // within a row: room above for the sizes of breaks
constexpr double ROW_HEIGHT = 84;  // and below for the addresses
constexpr double BREAK_WIDTH = 48;
constexpr double MIN_PART_WIDTH = 80;  // its start address fits below it
constexpr double MIN_RANGE_WIDTH = 2;  // a range of one byte stays visible
constexpr double ADDRESS_WIDTH = 68;   // "0x08000000" in 11 px monospace
constexpr double CHARACTER_WIDTH = 7;  // of 12 px sans-serif, a little over the average
constexpr double TITLE_SCALE = 1.35;   // 15 px bold against that
constexpr double LEGEND_TOP = 48;
constexpr double LEGEND_LINE = 20;
constexpr double KEY_SIZE = 12;
// Only the largest gaps become breaks, so that the parts fill three rows at most.
constexpr std::size_t MAX_BREAKS = 15;

// Paul Tol's high-contrast colours first: three tones apart in grey scale
// too, and told apart by colour-blind readers; then his medium-contrast ones.
constexpr const char* INPUT_COLOURS[] = {"#004488", "#DDAA33", "#BB5566", "#6699CC",
                                         "#997700", "#EE99AA", "#994455", "#EECC66"};
constexpr const char* PART_COLOUR = "#E0E0E0";
constexpr const char* GREY = "#555555";  // of breaks, the window and words
constexpr const char* IMAGE_STROKE = "stroke=\"#000000\" stroke-width=\"1.5\"";
constexpr const char* WINDOW_STROKE = "stroke=\"#555555\" stroke-dasharray=\"6 3\"";  // GREY
constexpr const char* STAMP_STROKE = "stroke=\"#FFFFFF\" stroke-width=\"1\"";

// printf into the end of `svg`; the values are numbers and short texts.
template <typename... Values>
void Append(std::string* svg, const char* format, Values... values) {
    char text[320];
    std::snprintf(text, sizeof text, format, values...);
    *svg += text;
}

// Text for XML content and attribute values: & < > " ' as references, and
// what XML cannot hold (control characters, U+FFFE and U+FFFF, bytes that
// are not UTF-8: a name in another encoding) as U+FFFD.
std::string XmlText(const std::string& text) {
    std::string xml;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8Length(text, at);
        const bool noncharacter =
            length == 3 && text.compare(at, 2, "\xEF\xBF") == 0 && static_cast<unsigned char>(text[at + 2]) >= 0xBE;
        if (length == 0 || lead < 0x20 || noncharacter) {
            xml += "\xEF\xBF\xBD";
            at += std::max<std::size_t>(length, 1);
            continue;
        }
        switch (lead) {
            case '&': xml += "&amp;"; break;
            case '<': xml += "&lt;"; break;
            case '>': xml += "&gt;"; break;
            case '"': xml += "&quot;"; break;
            case '\'': xml += "&apos;"; break;
            default: xml.append(text, at, length); break;
        }
        at += length;
    }
    return xml;
}

// How wide `text` is drawn, about: its code points at CHARACTER_WIDTH.
double TextWidth(const std::string& text) {
    const auto points = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return CHARACTER_WIDTH * static_cast<double>(points);
}

// A size rounded for a label: "512 bytes", "94 KiB", "1.9 MiB", "2 GiB".
std::string RoundedSize(std::uint64_t bytes) {
    constexpr const char* UNITS[] = {"KiB", "MiB", "GiB"};
    if (bytes < 1024) return ByteCount(bytes);
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1023.5 && unit + 1 < std::size(UNITS)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f" : "%.0f", value);
    std::string size = text;
    if (size.ends_with(".0")) size.resize(size.size() - 2);
    return size + " " + UNITS[unit];
}

// A stretch of the band: a part, where addresses are drawn to scale, or a
// break, drawn at BREAK_WIDTH whatever its size.
struct Stretch {
    std::uint64_t start;
    std::uint64_t end;
    bool gap;
    std::size_t row = 0;
    double x = 0;
    double width = 0;
};

struct Layout {
    std::vector<Stretch> stretches;  // one after another, in address order
    std::size_t rows = 0;
};

// The top of the band in row `row`, below the legend's `top`.
double BandTop(double top, std::size_t row) { return top + ROW_HEIGHT * static_cast<double>(row) + BAND_TOP; }

// Where `address` is drawn within `stretch`.
double At(const Stretch& stretch, std::uint64_t address) {
    if (stretch.end == stretch.start) return stretch.x;
    const std::uint64_t offset = std::clamp(address, stretch.start, stretch.end) - stretch.start;
    return stretch.x + stretch.width * static_cast<double>(offset) / static_cast<double>(stretch.end - stretch.start);
}

// The stretch that something starting at `address` is drawn in: the last
// one starting at or before it.
const Stretch& StretchFrom(const Layout& layout, std::uint64_t address) {
    const auto after = std::upper_bound(layout.stretches.begin(), layout.stretches.end(), address,
                                        [](std::uint64_t at, const Stretch& stretch) { return at < stretch.start; });
    return after == layout.stretches.begin() ? *after : *std::prev(after);
}

// The stretch that something ending at `address` is drawn in: the first
// one ending at or after it.
const Stretch& StretchTo(const Layout& layout, std::uint64_t address) {
    const auto found = std::lower_bound(layout.stretches.begin(), layout.stretches.end(), address,
                                        [](const Stretch& stretch, std::uint64_t at) { return stretch.end < at; });
    return found == layout.stretches.end() ? layout.stretches.back() : *found;
}

double LeastWidth(const Stretch& stretch) {
    if (stretch.gap) return BREAK_WIDTH;
    return stretch.end > stretch.start ? MIN_PART_WIDTH : 0;  // a part of one address alone takes none
}

// Lays out stretches [first, last) as row `row`: the breaks at their
// width, the parts sharing the rest by their size, none under its least.
void FillRow(std::vector<Stretch>* stretches, std::size_t first, std::size_t last, std::size_t row) {
    double free = BAND_WIDTH;
    std::vector<Stretch*> parts;
    for (std::size_t n = first; n < last; ++n) {
        Stretch& stretch = (*stretches)[n];
        stretch.row = row;
        stretch.width = LeastWidth(stretch);
        if (stretch.gap) free -= stretch.width;
        if (!stretch.gap && stretch.end > stretch.start) parts.push_back(&stretch);
    }
    // Parts whose share is under their least width take that, and the
    // others share what is left, until no share is under it.
    std::vector<bool> least(parts.size(), false);
    for (bool changed = true; changed;) {
        changed = false;
        double left = free;
        double size = 0;
        for (std::size_t n = 0; n < parts.size(); ++n) {
            if (least[n]) {
                left -= MIN_PART_WIDTH;
            } else {
                size += static_cast<double>(parts[n]->end - parts[n]->start);
            }
        }
        for (std::size_t n = 0; n < parts.size(); ++n) {
            if (least[n]) continue;
            parts[n]->width = left * static_cast<double>(parts[n]->end - parts[n]->start) / size;
            if (parts[n]->width < MIN_PART_WIDTH) {
                parts[n]->width = MIN_PART_WIDTH;
                least[n] = changed = true;
            }
        }
    }
    double x = MARGIN;
    for (std::size_t n = first; n < last; ++n) {
        (*stretches)[n].x = x;
        x += (*stretches)[n].width;
    }
}

// The band for `ranges` (one at least), reaching out to `points` as well:
// the stretches from the lowest address to the highest, in rows.
Layout LayOut(const std::vector<ImageRange>& ranges, std::vector<std::uint64_t> points) {
    std::uint64_t data = 0;
    for (const ImageRange& range : ranges) data += range.end - range.start;
    // What the band shows, the ranges and the points, in address order and
    // joined where they meet: the gaps between larger than all the data are
    // breaks, the largest of them where there are too many.
    std::sort(points.begin(), points.end());
    std::vector<ImageRange> breaks;
    std::optional<ImageRange> shown;  // the last stretch of it so far
    std::uint64_t low = 0;
    const auto show = [&](const ImageRange& next) {
        if (!shown) {
            low = next.start;
            shown = next;
        } else if (next.start <= shown->end) {
            shown->end = std::max(shown->end, next.end);
        } else {
            if (next.start - shown->end > data) breaks.push_back({shown->end, next.start});
            shown = next;
        }
    };
    std::size_t point = 0;
    for (const ImageRange& range : ranges) {
        for (; point < points.size() && points[point] < range.start; ++point) show({points[point], points[point]});
        show(range);
    }
    for (; point < points.size(); ++point) show({points[point], points[point]});
    if (breaks.size() > MAX_BREAKS) {
        const auto size = [](const ImageRange& gap) { return gap.end - gap.start; };
        std::stable_sort(breaks.begin(), breaks.end(),
                         [&size](const ImageRange& a, const ImageRange& b) { return size(a) > size(b); });
        breaks.resize(MAX_BREAKS);
        std::sort(breaks.begin(), breaks.end(),
                  [](const ImageRange& a, const ImageRange& b) { return a.start < b.start; });
    }
    Layout layout;
    std::uint64_t from = low;
    for (const ImageRange& gap : breaks) {
        layout.stretches.push_back({from, gap.start, false});
        layout.stretches.push_back({gap.start, gap.end, true});
        from = gap.end;
    }
    layout.stretches.push_back({from, shown->end, false});

    // As many stretches in a row as their least widths allow.
    std::size_t first = 0;
    double used = 0;
    for (std::size_t n = 0; n < layout.stretches.size(); ++n) {
        const double width = LeastWidth(layout.stretches[n]);
        if (n > first && used + width > BAND_WIDTH) {
            FillRow(&layout.stretches, first, n, layout.rows++);
            first = n;
            used = 0;
        }
        used += width;
    }
    FillRow(&layout.stretches, first, layout.stretches.size(), layout.rows++);
    return layout;
}

// Where a range is drawn: within its part, at least MIN_RANGE_WIDTH wide.
struct Place {
    double x;
    double width;
    std::size_t row;
};

Place PlaceOf(const Layout& layout, const ImageRange& range) {
    const Stretch& part = StretchFrom(layout, range.start);
    const double x = At(part, range.start);
    const double width = std::max(At(part, range.end) - x, MIN_RANGE_WIDTH);
    return {std::max(part.x, std::min(x, part.x + part.width - width)), width, part.row};
}

// One element of the map: a range, or ranges that would be drawn closer
// than a pixel apart, as one.
struct Element {
    ImageRange span;    // from the first range's start to the last one's end
    std::size_t count;  // of ranges
    std::uint64_t bytes;
    Place place;
};

// Adds `range`, after those in `elements` and apart from them, to the
// elements: one that starts less than a pixel past the last element, in its
// row, joins it. So a row holds a few hundred elements, whatever the ranges.
// (Within a part, a later range is drawn neither left of an earlier one nor
// ending before it, so the element only grows to the right.)
void AddElement(std::vector<Element>* elements, const Layout& layout, const ImageRange& range) {
    const Place place = PlaceOf(layout, range);
    if (!elements->empty()) {
        Element& last = elements->back();
        if (last.place.row == place.row && place.x < last.place.x + last.place.width + 1) {
            last.span.end = range.end;
            ++last.count;
            last.bytes += range.end - range.start;
            last.place.width = place.x + place.width - last.place.x;
            return;
        }
    }
    elements->push_back({range, 1, range.end - range.start, place});
}

// The elements for `ranges`, in address order and apart.
std::vector<Element> ElementsOf(const Layout& layout, const std::vector<ImageRange>& ranges) {
    std::vector<Element> elements;
    for (const ImageRange& range : ranges) AddElement(&elements, layout, range);
    return elements;
}

// The elements for the addresses that more than one input holds, of the
// inputs' ranges (each in address order and apart, so any two that overlap
// are of two inputs), taken in address order from all at once.
std::vector<Element> OverlapElements(const Layout& layout, const std::vector<const std::vector<ImageRange>*>& own) {
    using Next = std::pair<std::uint64_t, std::size_t>;  // the start of an input's next range, and the input
    std::priority_queue<Next, std::vector<Next>, std::greater<Next>> next;
    std::vector<std::size_t> taken(own.size(), 0);
    for (std::size_t n = 0; n < own.size(); ++n) {
        if (!own[n]->empty()) next.push({own[n]->front().start, n});
    }
    std::vector<Element> elements;
    std::optional<ImageRange> overlap;  // joined with those that meet it
    std::uint64_t reach = 0;            // the highest end so far
    while (!next.empty()) {
        const std::size_t n = next.top().second;
        next.pop();
        const ImageRange range = (*own[n])[taken[n]++];
        if (taken[n] < own[n]->size()) next.push({(*own[n])[taken[n]].start, n});
        if (range.start < reach) {
            const ImageRange piece{range.start, std::min(range.end, reach)};
            if (overlap && piece.start <= overlap->end) {
                overlap->end = std::max(overlap->end, piece.end);
            } else {
                if (overlap) AddElement(&elements, layout, *overlap);
                overlap = piece;
            }
        }
        reach = std::max(reach, range.end);
    }
    if (overlap) AddElement(&elements, layout, *overlap);
    return elements;
}

// What an element's tooltip says of it: its addresses and size, or of
// several ranges, their number, span and data.
std::string ElementText(const Element& element) {
    if (element.count == 1) return RangeAndSize(element.span);
    return std::to_string(element.count) + " ranges in " + RangeText(element.span) + " (" +
           std::to_string(element.bytes) + " data bytes)";
}

// Where the start address lies among the drawn addresses, if it does: type
// 03 holds CS and IP, the address CS * 16 + IP; the default mode draws
// offsets in the window.
std::optional<std::uint64_t> StartPlace(const Summary& summary, const MapSettings& settings) {
    const std::optional<std::uint32_t> start = SummaryStartPlace(summary);
    if (!start) return std::nullopt;
    const std::uint64_t address = *start;
    if (!settings.window_base) return address;
    if (address < *settings.window_base || address - *settings.window_base >= IMAGE_WINDOW_SIZE) return std::nullopt;
    return address - *settings.window_base;
}

enum class Key { INPUT, IMAGE, WINDOW, START, OVERLAP, STAMP };

struct LegendItem {
    Key key;
    std::string text;
    const char* colour = "";  // of an input
};

// The start address mark, pointing down at `x` over a band at `y`.
void StartMark(std::string* svg, double x, double y) {
    Append(svg, "<path d=\"M%.1f %.1fl-5 -9h10z\" fill=\"#000000\"/>", x, y);
}

// How the key of a legend item is filled and stroked.
std::string KeyStyle(const LegendItem& item) {
    switch (item.key) {
        case Key::INPUT: return std::string("fill=\"") + item.colour + "\"";
        case Key::IMAGE: return std::string("fill=\"none\" ") + IMAGE_STROKE;
        case Key::WINDOW: return std::string("fill=\"none\" ") + WINDOW_STROKE;
        case Key::OVERLAP: return "fill=\"url(#overlap)\" stroke=\"#000000\" stroke-width=\"0.5\"";
        case Key::STAMP: return std::string("fill=\"#000000\" ") + STAMP_STROKE;
        case Key::START: break;
    }
    return {};
}

// The legend, line by line, each item a key and its text. Returns the lines it took.
std::size_t DrawLegend(std::string* svg, const std::vector<LegendItem>& items) {
    double x = MARGIN;
    std::size_t line = 0;
    for (const LegendItem& item : items) {
        const double width = KEY_SIZE + 6 + TextWidth(item.text) + 18;
        if (x > MARGIN && x + width > WIDTH - MARGIN) {
            x = MARGIN;
            ++line;
        }
        const double y = LEGEND_TOP + LEGEND_LINE * static_cast<double>(line);
        const double top = y - KEY_SIZE + 2;
        if (item.key == Key::START) {
            StartMark(svg, x + KEY_SIZE / 2, top + 11);
        } else {
            Append(svg, "<rect class=\"key\" x=\"%.1f\" y=\"%.1f\" width=\"12\" height=\"12\" %s/>", x, top,
                   KeyStyle(item).c_str());
        }
        Append(svg, "<text class=\"legend\" x=\"%.1f\" y=\"%.1f\">", x + KEY_SIZE + 6, y);
        *svg += XmlText(item.text) + "</text>\n";
        x += width;
    }
    return items.empty() ? 0 : line + 1;
}

// A frame around the band over `range`, one rectangle in each row it
// crosses, `inset` out from the band.
void DrawFrame(std::string* svg, const Layout& layout, double top, const ImageRange& range, double inset,
               const char* kind, const char* stroke, const std::string& title) {
    for (std::size_t row = 0; row < layout.rows; ++row) {
        std::uint64_t low = UINT64_MAX;
        std::uint64_t high = 0;
        for (const Stretch& stretch : layout.stretches) {
            if (stretch.row != row) continue;
            low = std::min(low, stretch.start);
            high = std::max(high, stretch.end);
        }
        const std::uint64_t from = std::max(range.start, low);
        const std::uint64_t to = std::min(range.end, high);
        if (from >= to) continue;
        const double x = At(StretchFrom(layout, from), from);
        const double y = BandTop(top, row) - inset;
        Append(svg, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" %s>", kind,
               x, y, At(StretchTo(layout, to), to) - x, BAND_HEIGHT + 2 * inset, stroke);
        *svg += "<title>" + XmlText(title) + "</title></rect>\n";
    }
}

// Appends `value` with one decimal: the hot path, one range of many.
void AppendNumber(std::string* svg, double value) {
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    svg->append(text, written.ptr);
}

// One element as a rectangle with `attributes`, its addresses (and number
// of ranges, of several), and a tooltip of `title` (XML text) and ElementText.
void DrawRange(std::string* svg, double top, const Element& element, const std::string& attributes,
               const std::string& title) {
    *svg += "<rect ";
    *svg += attributes;
    *svg += " x=\"";
    AppendNumber(svg, element.place.x);
    *svg += "\" y=\"";
    AppendNumber(svg, BandTop(top, element.place.row));
    *svg += "\" width=\"";
    AppendNumber(svg, element.place.width);
    *svg += "\" height=\"";
    AppendNumber(svg, BAND_HEIGHT);
    *svg += "\" data-start=\"";
    *svg += HexText(element.span.start);
    *svg += "\" data-end=\"";
    *svg += HexText(element.span.end);
    if (element.count > 1) {
        *svg += "\" data-ranges=\"";
        *svg += std::to_string(element.count);
    }
    *svg += "\"><title>";
    *svg += title;
    *svg += ElementText(element);  // only digits, letters and punctuation
    *svg += "</title></rect>\n";
}

// The parts and breaks of the band, with their addresses and sizes.
void DrawBand(std::string* svg, const Layout& layout, double top) {
    for (const Stretch& stretch : layout.stretches) {
        if (stretch.width == 0) continue;
        const double y = BandTop(top, stretch.row);
        const ImageRange range{stretch.start, stretch.end};
        if (stretch.gap) {
            const double middle = stretch.x + stretch.width / 2;
            Append(svg, "<g class=\"break\"><title>gap %s</title>", RangeAndSize(range).c_str());
            Append(svg, "<path d=\"M%.1f %.1fl8 -%.1fM%.1f %.1fl8 -%.1f\" stroke=\"%s\" stroke-width=\"1.5\"/>",
                   middle - 10, y + BAND_HEIGHT + 2, BAND_HEIGHT + 4, middle + 2, y + BAND_HEIGHT + 2, BAND_HEIGHT + 4,
                   GREY);
            Append(svg,
                   "<text class=\"gap\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"11\">%s</text></g>\n",
                   middle, y - 10, RoundedSize(stretch.end - stretch.start).c_str());
            continue;
        }
        Append(svg,
               "<rect class=\"part\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
               "fill=\"%s\"><title>%s</title></rect>\n",
               stretch.x, y, stretch.width, BAND_HEIGHT, PART_COLOUR, RangeText(range).c_str());
    }
}

// Each part's start address below it, and its end where there is room.
void DrawAddresses(std::string* svg, const Layout& layout, double top) {
    for (const Stretch& stretch : layout.stretches) {
        if (stretch.gap || stretch.width == 0) continue;
        const double y = BandTop(top, stretch.row) + BAND_HEIGHT + 20;
        const char* const label =
            "<text class=\"address\" x=\"%.1f\" y=\"%.1f\" font-family=\"monospace\" font-size=\"11\"%s>%s</text>\n";
        Append(svg, label, stretch.x, y, "", HexText(stretch.start).c_str());
        if (stretch.width >= 2 * ADDRESS_WIDTH + 8)
            Append(svg, label, stretch.x + stretch.width, y, " text-anchor=\"end\"", HexText(stretch.end).c_str());
    }
}

// Everything the map draws, worked out before a line of it is written.
struct Map {
    // The ranges of all inputs, and of each where there are several: a
    // summary's own where they are merged, else merged into `joined`.
    std::list<std::vector<ImageRange>> joined;
    const std::vector<ImageRange>* ranges = nullptr;
    std::vector<const std::vector<ImageRange>*> own;
    std::optional<std::uint64_t> start;  // where the start address is drawn
    Layout layout;                       // no stretch without data
    // What is drawn of them, laid out.
    std::vector<Element> range_elements;
    std::vector<std::vector<Element>> own_elements;
    std::vector<Element> overlap_elements;
};

// The ranges of `summary` for `map`, merged.
const std::vector<ImageRange>* MergedRanges(Map* map, const Summary& summary) {
    if (summary.merged == summary.ranges.size()) return &summary.ranges;
    return &map->joined.emplace_back(SummaryRanges(summary));
}

const char* InputColour(std::size_t n) { return INPUT_COLOURS[n % std::size(INPUT_COLOURS)]; }

std::string ImageTitle(const MapSettings& settings) {
    return "out.bin " + RangeAndSize(settings.image) + ", fill " + HexText(settings.fill, 2);
}

std::string WindowTitle(const MapSettings& settings) {
    if (*settings.window_base == 0) return "64 KiB window";
    return "64 KiB window under extended address " + HexText(*settings.window_base) + " (-x applies it)";
}

std::string StampTitle(const Stamp& stamp) {
    return std::string(StampKindName(stamp.kind)) + " " +
           HexText(stamp.value, static_cast<int>(2 * StampWidth(stamp.kind))) + " at " + HexText(stamp.address) +
           ", of " + RangeText(stamp.range);
}

// Each stamp, at least a few pixels wide, black in a white outline that
// shows over every colour.
void DrawStamps(std::string* svg, const Layout& layout, const std::vector<Stamp>& stamps, double top) {
    for (const Stamp& stamp : stamps) {
        const std::uint64_t end = stamp.address + StampWidth(stamp.kind);
        const Stretch& stretch = StretchFrom(layout, stamp.address);
        const double x = At(stretch, stamp.address);
        const double width = std::max(At(stretch, end) - x, 3.0);
        Append(svg,
               "<rect class=\"stamp\" data-kind=\"%s\" data-start=\"%s\" data-end=\"%s\" x=\"%.1f\" y=\"%.1f\" "
               "width=\"%.1f\" height=\"%.1f\" fill=\"#000000\" %s>",
               StampKindName(stamp.kind), HexText(stamp.address).c_str(), HexText(end).c_str(), x,
               BandTop(top, stretch.row), width, BAND_HEIGHT, STAMP_STROKE);
        *svg += "<title>" + XmlText(StampTitle(stamp)) + "</title></rect>\n";
    }
}

// Each input of several with its colour, out.bin, the start address, the
// window, the stamps and the overlaps.
std::vector<LegendItem> LegendOf(const Map& map, const Summary& summary, const MapSettings& settings,
                                 const std::vector<InputSummary>& inputs, const std::vector<Stamp>& stamps) {
    std::vector<LegendItem> legend;
    for (std::size_t n = 0; n < map.own.size(); ++n) {
        const std::string bytes = std::to_string(SummaryDistinctBytes(*inputs[n].summary));
        legend.push_back({Key::INPUT, inputs[n].name + " (" + bytes + " data bytes)", InputColour(n)});
    }
    if (settings.image_written) legend.push_back({Key::IMAGE, ImageTitle(settings)});
    if (summary.start_address) {
        std::string text = "start address " + StartAddressText(summary);
        if (!map.start) {
            text += ", outside the window";
        } else if (*map.start != *summary.start_address) {
            text += ", at " + HexText(*map.start);
        }
        legend.push_back({Key::START, text});
    }
    if (settings.window_base) legend.push_back({Key::WINDOW, WindowTitle(settings)});
    for (const Stamp& stamp : stamps) legend.push_back({Key::STAMP, StampTitle(stamp)});
    if (!map.overlap_elements.empty()) {
        legend.push_back({Key::OVERLAP, settings.overlap == OverlapPolicy::LAST
                                            ? "overlap: out.bin holds the later input's bytes"
                                            : "overlap: out.bin holds the earlier input's bytes"});
    }
    return legend;
}

// The ranges of each input of several, their overlaps, the ranges of all,
// and the start address mark.
void DrawData(std::string* svg, const Map& map, const Summary& summary, const MapSettings& settings,
              const std::vector<InputSummary>& inputs, double top) {
    const Layout& layout = map.layout;
    // The input whose bytes out.bin holds is drawn last, over the others.
    for (std::size_t step = 0; step < map.own.size(); ++step) {
        const std::size_t n = settings.overlap == OverlapPolicy::LAST ? step : map.own.size() - 1 - step;
        const std::string attributes =
            "class=\"input-range\" data-input=\"" + std::to_string(n) + "\" fill=\"" + InputColour(n) + "\"";
        const std::string name = XmlText(inputs[n].name) + ": ";
        for (const Element& element : map.own_elements[n]) DrawRange(svg, top, element, attributes, name);
    }
    for (const Element& element : map.overlap_elements) {
        const Place& place = element.place;
        Append(svg,
               "<rect class=\"overlap\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"url(#overlap)\">",
               place.x, BandTop(top, place.row), place.width, BAND_HEIGHT);
        *svg += "<title>overlap " + ElementText(element) + "</title></rect>\n";
    }
    // Of several inputs, the union is an outline over their colours.
    const std::string attributes = map.own.empty() ? std::string("class=\"range\" fill=\"") + InputColour(0) + "\""
                                                   : "class=\"range\" fill=\"none\" stroke=\"#000000\"";
    for (const Element& element : map.range_elements) DrawRange(svg, top, element, attributes, "");
    if (!map.start) return;
    const Stretch& stretch = StretchFrom(layout, *map.start);
    const double x = At(stretch, *map.start);
    const double y = BandTop(top, stretch.row);
    Append(svg, "<g class=\"start-address\" data-start-address=\"%s\"><title>start address %s</title>",
           HexText(*summary.start_address).c_str(), StartAddressText(summary).c_str());
    StartMark(svg, x, y);
    // A line across the band, white around black, which shows over every colour.
    Append(svg, "<path d=\"M%.1f %.1fv%.1f\" stroke=\"#FFFFFF\" stroke-width=\"3\"/>", x, y, BAND_HEIGHT);
    Append(svg, "<path d=\"M%.1f %.1fv%.1f\" stroke=\"#000000\" stroke-width=\"1\"/></g>\n", x, y, BAND_HEIGHT);
}

}  // namespace

std::string MemoryMapSvg(const Summary& summary, const MapSettings& settings, const std::vector<InputSummary>& inputs,
                         const std::vector<Stamp>& stamps) {
    Map map;
    map.ranges = MergedRanges(&map, summary);
    if (inputs.size() > 1) {
        for (const InputSummary& input : inputs) map.own.push_back(MergedRanges(&map, *input.summary));
    }
    map.start = StartPlace(summary, settings);
    const ImageRange window{0, IMAGE_WINDOW_SIZE};
    if (!map.ranges->empty()) {
        // The band reaches out to what the frames and the mark show.
        std::vector<std::uint64_t> points;
        if (settings.image_written) points = {settings.image.start, settings.image.end};
        if (settings.window_base) points.insert(points.end(), {window.start, window.end});
        if (map.start) points.push_back(*map.start);
        for (const Stamp& stamp : stamps)
            points.insert(points.end(), {stamp.address, stamp.address + StampWidth(stamp.kind)});
        map.layout = LayOut(*map.ranges, points);
        map.range_elements = ElementsOf(map.layout, *map.ranges);
        for (const std::vector<ImageRange>* ranges : map.own) map.own_elements.push_back(ElementsOf(map.layout, *ranges));
        map.overlap_elements = OverlapElements(map.layout, map.own);
    }

    std::string legend;
    const std::size_t legend_lines = DrawLegend(&legend, LegendOf(map, summary, settings, inputs, stamps));
    const double top = LEGEND_TOP + LEGEND_LINE * static_cast<double>(legend_lines) - 12;
    const double height = top + ROW_HEIGHT * static_cast<double>(std::max<std::size_t>(map.layout.rows, 1));
    std::string names;
    for (const InputSummary& input : inputs) names += (names.empty() ? "" : ", ") + input.name;
    const std::string image_text =
        !settings.image_written ? std::string("no out.bin")
        : settings.image_crc    ? "out.bin CRC-32 " + HexText(*settings.image_crc)
                                : std::string("out.bin over --max-size: not written");
    const std::string title_text = names + ": " + std::to_string(SummaryDistinctBytes(summary)) + " data bytes, " +
                                   image_text;
    const std::string title = XmlText(title_text);

    std::string svg;
    std::size_t drawn = map.range_elements.size() + map.overlap_elements.size();
    for (const std::vector<Element>& elements : map.own_elements) drawn += elements.size();
    svg.reserve(4096 + legend.size() + 256 * drawn);  // about what an element takes: one copy, however many
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    Append(&svg,
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
           "font-family=\"sans-serif\" font-size=\"12\">\n",
           WIDTH, height, WIDTH, height);
    svg += "<title>Memory map: " + title + "</title>\n";
    // Hatching in white and black, which shows over every colour.
    svg +=
        "<defs><pattern id=\"overlap\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><path d=\"M3 0v6\" stroke=\"#FFFFFF\" stroke-width=\"3\"/>"
        "<path d=\"M3 0v6\" stroke=\"#000000\" stroke-width=\"1.5\"/></pattern></defs>\n";
    Append(&svg, "<rect width=\"%.0f\" height=\"%.0f\" fill=\"#FFFFFF\"/>\n", WIDTH, height);
    // A long title (long names) is squeezed into the width.
    const std::string squeeze =
        TextWidth(title_text) * TITLE_SCALE > BAND_WIDTH
            ? " textLength=\"" + std::to_string(static_cast<int>(BAND_WIDTH)) + "\" lengthAdjust=\"spacingAndGlyphs\""
            : std::string();
    Append(&svg, "<text class=\"title\" x=\"%.1f\" y=\"24\" font-size=\"15\" font-weight=\"bold\"%s>", MARGIN,
           squeeze.c_str());
    svg += title + "</text>\n" + legend;
    if (map.ranges->empty()) {
        Append(&svg, "<text class=\"empty\" x=\"%.1f\" y=\"%.1f\" fill=\"%s\">no data</text>\n", MARGIN,
               BandTop(top, 0) + BAND_HEIGHT / 2 + 4, GREY);
    } else {
        DrawBand(&svg, map.layout, top);
        if (settings.window_base) {
            DrawFrame(&svg, map.layout, top, window, 8, "window", WINDOW_STROKE, WindowTitle(settings));
        }
        if (settings.image_written)
            DrawFrame(&svg, map.layout, top, settings.image, 4, "image", IMAGE_STROKE, ImageTitle(settings));
        DrawData(&svg, map, summary, settings, inputs, top);
        DrawStamps(&svg, map.layout, stamps, top);
        DrawAddresses(&svg, map.layout, top);
    }
    svg += "</svg>\n";
    return svg;
}
