// The levels of decoding and encoding: each one the processor has gives the
// table level's results, byte for byte, for every count a record can have,
// and finds a byte that is not a digit wherever it stands. Buffers are
// exactly as large as the digits and bytes, so that the sanitizers' run
// catches any access past them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode.h"
#include "decoding_level.h"
#include "hexrecord/hexrecord.h"

namespace {

using hexrecord_decode::KernelsOf;
using hexrecord_decode::Level;
using hexrecord_decode::NOT_DIGITS;

const hexrecord_decode::Kernels& Table() { return *KernelsOf(Level::TABLE); }

// Each byte value that is not a hexadecimal digit, and the digits of both cases.
std::vector<unsigned char> NotDigits() {
    std::vector<unsigned char> bytes;
    for (unsigned c = 0; c < 256; ++c) {
        if (std::strchr("0123456789ABCDEFabcdef", static_cast<int>(c)) == nullptr || c == 0)
            bytes.push_back(static_cast<unsigned char>(c));
    }
    return bytes;
}

// `count` pairs of random digits of either case.
std::vector<unsigned char> RandomDigits(std::mt19937* engine, std::size_t count) {
    const char* digits = "0123456789ABCDEFabcdef";
    std::vector<unsigned char> text(2 * count);
    for (unsigned char& c : text) c = static_cast<unsigned char>(digits[(*engine)() % 22]);
    return text;
}

class LevelTest : public testing::TestWithParam<Level> {
protected:
    void SetUp() override {
        kernels_ = KernelsOf(GetParam());
        if (kernels_ == nullptr) GTEST_SKIP() << "the processor lacks this level";
    }
    const hexrecord_decode::Kernels& Kernels() const { return *kernels_; }

private:
    const hexrecord_decode::Kernels* kernels_ = nullptr;
};

TEST_P(LevelTest, DecodesEveryCountAsTheTablesDo) {
    std::mt19937 engine(7);
    for (std::size_t count = 0; count <= HEX_RECORD_MAX_DATA; ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        const std::vector<unsigned char> text = RandomDigits(&engine, count);
        std::vector<std::uint8_t> expected(count);
        std::vector<std::uint8_t> bytes(count);
        const int sum = Table().decode_pairs(text.data(), count, expected.data());
        ASSERT_NE(sum, NOT_DIGITS);
        EXPECT_EQ(Kernels().decode_pairs(text.data(), count, bytes.data()), sum);
        EXPECT_EQ(bytes, expected);
    }
}

// A byte that is not a digit, at every place of the counts where blocks
// meet: the first, the last, and across the overlapping last block.
TEST_P(LevelTest, FindsANonDigitAnywhere) {
    std::mt19937 engine(11);
    const std::vector<unsigned char> not_digits = NotDigits();
    for (const std::size_t count : {1u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 21u, 31u, 32u, 33u, 48u, 255u}) {
        std::vector<unsigned char> text = RandomDigits(&engine, count);
        std::vector<std::uint8_t> bytes(count);
        for (std::size_t at = 0; at < text.size(); ++at) {
            const unsigned char kept = text[at];
            for (const unsigned char c : not_digits) {
                text[at] = c;
                ASSERT_EQ(Kernels().decode_pairs(text.data(), count, bytes.data()), NOT_DIGITS)
                    << "count " << count << ", byte " << int{c} << " at " << at;
            }
            text[at] = kept;
        }
    }
}

// A short line's pairs at once, where the level has it: the table level's
// bytes and sum for every count, zeros past them, the case of the digits
// told, and a byte that is not a digit found inside the count and ignored
// past it, among the LINE_DIGITS bytes it reads.
TEST_P(LevelTest, DecodesAShortLineAsTheTablesDo) {
    using hexrecord_decode::LINE_DIGITS;
    using hexrecord_decode::LINE_PAIRS;
    using hexrecord_decode::LOWER_CASE;
    if (Kernels().decode_line == nullptr) GTEST_SKIP() << "the level reads lines by pairs";
    std::mt19937 engine(17);
    const std::vector<unsigned char> not_digits = NotDigits();
    for (std::size_t count = 5; count <= LINE_PAIRS; ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<unsigned char> text = RandomDigits(&engine, LINE_PAIRS);
        for (std::size_t at = 2 * count; at < LINE_DIGITS; ++at) text[at] = not_digits[engine() % not_digits.size()];
        for (const int case_of_digits : {0, 1}) {
            if (case_of_digits == 0) {
                for (std::size_t at = 0; at < 2 * count; ++at)
                    text[at] = static_cast<unsigned char>(std::toupper(text[at]));
            } else {
                text[engine() % (2 * count)] = 'a' + static_cast<unsigned char>(engine() % 6);
            }
            std::vector<std::uint8_t> expected(LINE_PAIRS);
            const int sum = Table().decode_pairs(text.data(), count, expected.data());
            ASSERT_NE(sum, NOT_DIGITS);
            std::vector<std::uint8_t> header(4, 0xEE);
            std::vector<std::uint8_t> rest(LINE_PAIRS, 0xEE);
            EXPECT_EQ(Kernels().decode_line(text.data(), count, header.data(), rest.data()),
                      sum + (case_of_digits == 1 ? LOWER_CASE : 0));
            EXPECT_EQ(header, std::vector<std::uint8_t>(expected.begin(), expected.begin() + 4));
            expected.resize(LINE_PAIRS + 4);  // zeros past the line's bytes, to the end of `rest`
            EXPECT_EQ(rest, std::vector<std::uint8_t>(expected.begin() + 4, expected.end()));
        }
        for (std::size_t at = 0; at < 2 * count; ++at) {
            const unsigned char kept = text[at];
            for (const unsigned char c : not_digits) {
                text[at] = c;
                std::uint8_t header[4];
                std::uint8_t rest[LINE_PAIRS];
                ASSERT_EQ(Kernels().decode_line(text.data(), count, header, rest), NOT_DIGITS)
                    << "byte " << int{c} << " at " << at;
            }
            text[at] = kept;
        }
    }
}

TEST_P(LevelTest, EncodesAndSumsEveryCountAsTheTablesDo) {
    std::mt19937 engine(13);
    for (std::size_t count = 0; count <= HEX_RECORD_MAX_DATA; ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<std::uint8_t> bytes(count);
        for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(engine());
        std::string expected(2 * count, '\0');
        std::string digits(2 * count, '\0');
        const unsigned sum = Table().encode_bytes(bytes.data(), count, expected.data());
        EXPECT_EQ(Kernels().encode_bytes(bytes.data(), count, digits.data()), sum);
        EXPECT_EQ(digits, expected);
        EXPECT_EQ(Kernels().sum_bytes(bytes.data(), count), sum);
        // What it wrote decodes back to the bytes.
        std::vector<std::uint8_t> back(count);
        EXPECT_EQ(Kernels().decode_pairs(reinterpret_cast<const unsigned char*>(digits.data()), count, back.data()),
                  static_cast<int>(sum));
        EXPECT_EQ(back, bytes);
    }
}

// The largest sums: every byte 0xFF, and every digit 'f'.
TEST_P(LevelTest, SumsAllOnesWithoutOverflow) {
    const std::vector<std::uint8_t> ones(HEX_RECORD_MAX_DATA, 0xFF);
    const std::vector<unsigned char> text(2 * HEX_RECORD_MAX_DATA, 'f');
    std::vector<std::uint8_t> bytes(HEX_RECORD_MAX_DATA);
    std::string digits(2 * HEX_RECORD_MAX_DATA, '\0');
    EXPECT_EQ(Kernels().sum_bytes(ones.data(), ones.size()), 255u * 255u);
    EXPECT_EQ(Kernels().encode_bytes(ones.data(), ones.size(), digits.data()), 255u * 255u);
    EXPECT_EQ(digits, std::string(2 * HEX_RECORD_MAX_DATA, 'F'));
    EXPECT_EQ(Kernels().decode_pairs(text.data(), HEX_RECORD_MAX_DATA, bytes.data()), 255 * 255);
    EXPECT_EQ(bytes, ones);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelTest, testing::ValuesIn(ALL_LEVELS),
                         [](const auto& info) { return std::string(LevelName(info.param)); });

TEST(Levels, TheWidestTheProcessorHasIsInUse) {
    const Level widest = AvailableLevels().back();
    EXPECT_EQ(&hexrecord_decode::Active(), KernelsOf(widest));
    // x86-64 always has SSE2, which a build without KESTRIN_SIMD=OFF uses.
#if defined(__x86_64__) && !defined(HEXRECORD_NO_SIMD)
    EXPECT_NE(widest, Level::TABLE);
#endif
}

}  // namespace
