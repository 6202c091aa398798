// An image's contents as text, for comparing images.
#ifndef KESTRIN_IMAGE_BYTES_H
#define KESTRIN_IMAGE_BYTES_H

#include <string>

#include "image/memory_image.h"

// The bytes that out.bin gets from the image.
inline std::string ImageBytes(const MemoryImage& image) {
    const ImageRange range = ImageOutputRange(image);
    std::string bytes(static_cast<std::size_t>(range.end - range.start), '\0');
    ImageCopy(image, range.start, bytes.size(), reinterpret_cast<std::uint8_t*>(bytes.data()));
    return bytes;
}

// The output range and every page, however far apart: equal for images that
// give the same out.bin, without writing out the gaps between the pages.
inline std::string ImagePages(const MemoryImage& image) {
    const ImageRange range = ImageOutputRange(image);
    std::string text = std::to_string(range.start) + "-" + std::to_string(range.end);
    for (const auto& [number, page] : image.pages) {
        text += "\npage " + std::to_string(number) + ": ";
        text.append(reinterpret_cast<const char*>(page.get()), IMAGE_PAGE_SIZE);
    }
    return text;
}

#endif
