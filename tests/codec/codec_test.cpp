// The byte streams and the plain reader: positions across buffer refills, seeks, lexical
// states, the Windows conversions, and the runs that the tokenizer takes straight from the buffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "codec/byte_stream.h"
#include "codec/char_io.h"
#include "support/test_support.h"

namespace rpltidy {
namespace {

TEST(ByteSourceTest, TellAndSeekAcrossBufferRefills) {
    test::ScopedTempDir dir;
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    test::write_file(dir.file("f"), bytes);
    ByteSource source;
    ASSERT_TRUE(source.open_file(dir.file("f").c_str()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(source.tell(), static_cast<std::int64_t>(i));
        ASSERT_EQ(source.get(), static_cast<unsigned char>(bytes[i]));
    }
    EXPECT_EQ(source.get(), -1);
    EXPECT_TRUE(source.at_end());
    EXPECT_EQ(source.tell(), 200000);
    for (const std::int64_t pos : {0LL, 65535LL, 65536LL, 131071LL, 199999LL, 65536LL, 70000LL, 10LL}) {
        source.seek(pos);
        EXPECT_FALSE(source.at_end());
        EXPECT_EQ(source.tell(), pos);
        EXPECT_EQ(source.get(), static_cast<unsigned char>(bytes[static_cast<std::size_t>(pos)])) << pos;
    }
    source.seek(65536);
    (void)source.get();
    source.seek(source.tell() - 2);  // back across the buffer start
    EXPECT_EQ(source.get(), static_cast<unsigned char>(bytes[65535]));
    source.rewind();
    EXPECT_EQ(source.tell(), 0);
    source.seek(300000);
    EXPECT_EQ(source.get(), -1);
}

// The search that tells whether a source holds a C$, an escaped or a raw NUL: found wherever it
// stands, across the edge of a read buffer too, among many near misses.
TEST(ByteSourceTest, HoldsFindsANeedleWhereverItStands) {
    test::ScopedTempDir dir;
    std::string filler;
    while (filler.size() < 200000) filler += "C\\00C0 $C";  // every needle's bytes, never a needle
    filler.resize(200000);
    const std::vector<std::string> needles = {"C$", "\\000", std::string(1, '\0')};
    for (const std::string& needle : needles) {
        test::write_file(dir.file("f"), filler);
        ByteSource none;
        ASSERT_TRUE(none.open_file(dir.file("f").c_str()));
        EXPECT_FALSE(bytes_hold(none, needle)) << needle;
        for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                     std::size_t{65536 - needle.size() + 1}, std::size_t{131071},
                                     filler.size() - needle.size()}) {
            std::string bytes = filler;
            bytes.replace(at, needle.size(), needle);
            test::write_file(dir.file("f"), bytes);
            ByteSource source;
            ASSERT_TRUE(source.open_file(dir.file("f").c_str()));
            EXPECT_TRUE(bytes_hold(source, needle)) << needle << " at " << at;
        }
    }
}

TEST(ByteSourceTest, OpenFailsForMissingFilesAndDirectories) {
    ByteSource source;
    EXPECT_FALSE(source.open_file("/nonexistent-rpltidy/x"));
    EXPECT_FALSE(source.open_file("/tmp"));
    EXPECT_FALSE(source.is_open());
}

// A read error once looked like the end of the input, so a run replaced its target with a
// truncated result. Reading /proc/self/mem at offset 0 fails with EIO.
TEST(ByteSourceTest, ReadErrorEndsTheInputAndIsKept) {
    ByteSource source;
    if (!source.open_file("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
    EXPECT_EQ(source.get(), -1);
    EXPECT_TRUE(source.at_end());
    EXPECT_TRUE(source.failed());
    source.rewind();
    EXPECT_EQ(source.get(), -1);
    EXPECT_TRUE(source.failed());

    test::ScopedTempDir dir;
    test::write_file(dir.file("f"), "ab");
    ASSERT_TRUE(source.open_file(dir.file("f").c_str()));
    EXPECT_FALSE(source.failed());
    EXPECT_EQ(source.get(), 'a');
    EXPECT_EQ(source.get(), 'b');
    EXPECT_EQ(source.get(), -1);
    EXPECT_FALSE(source.failed());
}

// A failed lseek emptied the buffer but kept its start, so tell() and the next byte disagreed
// with where the descriptor stood. A pipe refuses every seek.
TEST(ByteSourceTest, FailedSeekKeepsThePosition) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "abcdef", 6), 6);
    ::close(ends[1]);
    ByteSource source;
    ASSERT_TRUE(source.open_file(("/proc/self/fd/" + std::to_string(ends[0])).c_str()));
    ::close(ends[0]);
    EXPECT_EQ(source.get(), 'a');
    EXPECT_EQ(source.get(), 'b');
    source.seek(100000);
    EXPECT_TRUE(source.failed());
    EXPECT_EQ(source.tell(), 2);
    EXPECT_EQ(source.get(), 'c');
    source.seek(1);  // within the buffer: no system call, and the failure stays on record
    EXPECT_EQ(source.get(), 'b');
    EXPECT_TRUE(source.failed());
}

TEST(ByteSinkTest, ReportsAFailedWriteAtClose) {
    ByteSink sink;
    sink.attach_fd(::open("/dev/full", O_WRONLY));
    sink.write(std::string(100, 'x'));
    EXPECT_FALSE(sink.close());
    std::string out;
    ByteSink memory;
    memory.attach_memory(&out);
    memory.write(std::string(70000, 'y'));
    memory.put('z');
    EXPECT_TRUE(memory.close());
    EXPECT_EQ(out.size(), 70001u);
}

struct Read {
    int ch;
    int lex;
    bool operator==(const Read&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Read& r) { return os << "{" << r.ch << "," << r.lex << "}"; }

// Every character through the reader with all its steps: the reference for the runs and for
// the readers' own short cuts.
std::vector<Read> read_all(const std::string& input, std::uint32_t flags = MF_DEFAULT) {
    ByteSource source;
    source.open_memory(input);
    CodecState codec;
    choose_codec_forms(codec, flags);
    use_character_path(codec);
    std::vector<Read> out;
    for (;;) {
        int lex = -1;
        const int ch = read_source_char(codec, source, flags, lex);
        if (ch < 0) break;
        out.push_back({ch, lex});
    }
    return out;
}

std::string lex_string(const std::string& input, std::uint32_t flags = MF_DEFAULT) {
    std::string s;
    for (const auto& r : read_all(input, flags)) s += static_cast<char>('0' + r.lex);
    return s;
}

TEST(PlainReader, LexicalStates) {
    EXPECT_EQ(lex_string("\"abc\"def\" x"), "11111111000");
    EXPECT_EQ(lex_string("\"abc\""), "11110");
    EXPECT_EQ(lex_string("@ note \"x @ y"), "2222222222000");
    EXPECT_EQ(lex_string("\"a@b\""), "11110");
    EXPECT_EQ(lex_string("@c\r\nX"), "22000");
    // A line feed ends a comment as a CR does, so LF-only files keep the code after it.
    EXPECT_EQ(lex_string("@c\nX"), "2200");
    EXPECT_EQ(lex_string("\"a\nb\" "), "111100");
}

TEST(PlainReader, PositionGuardStartsAfreshAfterASeek) {
    const std::string input = "\"abc def\"";
    ByteSource source;
    source.open_memory(input);
    CodecState codec;
    int lex = -1;
    for (int i = 0; i < 3; ++i) (void)read_source_char(codec, source, MF_DEFAULT, lex);
    EXPECT_EQ(lex, LEX_STRING);
    source.seek(3);  // where the last call left it: nothing changes
    EXPECT_EQ(read_source_char(codec, source, MF_DEFAULT, lex), 'c');
    EXPECT_EQ(lex, LEX_STRING);
    source.seek(5);
    EXPECT_EQ(read_source_char(codec, source, MF_DEFAULT, lex), 'd');
    EXPECT_EQ(lex, LEX_CODE);
}

TEST(PlainReader, WindowsConversions) {
    // A character without PC equivalent is kept as it stands.
    EXPECT_EQ(read_all("\xE9\x80" "A", MF_DEFAULT | MF_IN_ANSI),
              (std::vector<Read>{{0x82, 0}, {0x80, 0}, {'A', 0}}));
    std::string out;
    ByteSink sink;
    sink.attach_memory(&out);
    CodecState codec;
    choose_codec_forms(codec, MF_DEFAULT | MF_OUT_ANSI);
    for (const int c : {0x82, 0x98, int{'a'}, 0xAE})
        write_output_char(codec, sink, MF_DEFAULT | MF_OUT_ANSI, static_cast<unsigned char>(c));
    write_output_chars(codec, sink, MF_DEFAULT | MF_OUT_ANSI, reinterpret_cast<const unsigned char*>("\x82z"), 2);
    write_output_chars(codec, sink, MF_DEFAULT, reinterpret_cast<const unsigned char*>("\x82z"), 2);
    ASSERT_TRUE(sink.close());
    EXPECT_EQ(out, "\xE9\x98" "a\xAB\xE9z\x82z");
}

// Read from the Windows set and written back to it, every byte comes out as it went in, and the
// delimiters are the PC's while the text is read.
TEST(PlainReader, WindowsBothWaysKeepsEveryByte) {
    const std::uint32_t flags = MF_DEFAULT | MF_IN_ANSI | MF_OUT_ANSI;
    std::string input;
    for (int c = 1; c < 256; ++c) input += static_cast<char>(c);
    ByteSource source;
    source.open_memory(input);
    CodecState codec;
    choose_codec_forms(codec, flags);
    std::string out;
    ByteSink sink;
    sink.attach_memory(&out);
    int lex = LEX_CODE;
    std::string read;
    for (int c; (c = read_source_char(codec, source, flags, lex)) >= 0;) {
        read += static_cast<char>(c);
        write_output_char(codec, sink, flags, static_cast<unsigned char>(c));
    }
    ASSERT_TRUE(sink.close());
    EXPECT_EQ(out, input);
    EXPECT_EQ(read.find('\0'), std::string::npos);
    EXPECT_EQ(static_cast<unsigned char>(read[0xAB - 1]), 0xAE);
    EXPECT_EQ(static_cast<unsigned char>(read[0xBB - 1]), 0xAF);
}

// A run taken straight from the buffer gives exactly what as many single reads give, from
// PC text and from transfer files, in their own set and shown as PC text: escapes, counted
// strings, CR LF inside strings and the characters a conversion expands among the bytes.
TEST(PlainReader, RunsEqualSingleReads) {
    std::mt19937 random(7);
    const std::string alphabet = "ab \"@#'\r\n\xE9\x01\\$C3\x7F\x8Dx\xCC\x84\xC2\xAB";
    // Escapes that the runs decode and ones they leave to the decoder.
    const std::vector<std::string> escapes = {"\\<<", "\\GS", "\\233", "\\064", "\\034", "\\\\", "\\.d",
                                              "\\180", "\\12", "\\->", "\\200", "\\010",
                                              "0123456789ABCDEF0123456789ABCDEF01"};
    const std::uint32_t transfer_t3 = with_out_tmode(with_in_tmode(MF_DEFAULT, 4), 4);
    for (int round = 0; round < 600; ++round) {
        std::string input;
        for (int i = 0; i < 60; ++i) {
            if (random() % 4 == 0)
                input += escapes[random() % escapes.size()];
            else
                input += alphabet[random() % alphabet.size()];
        }
        for (const std::uint32_t flags :
             {MF_DEFAULT, MF_DEFAULT | MF_IN_ANSI, transfer_t3, transfer_t3 & ~MF_DROP_COMMENTS,
              with_out_tmode(with_in_tmode(MF_DEFAULT, 1), 1), with_in_tmode(MF_DEFAULT, 4),
              with_in_tmode(MF_DEFAULT, 3), with_in_tmode(MF_DEFAULT, 4) & ~MF_DROP_COMMENTS,
              with_out_tmode(with_in_tmode(MF_DEFAULT, MF_TMODE_UTF8), MF_TMODE_UTF8),
              with_out_tmode(with_in_tmode(0, MF_TMODE_UTF8), MF_TMODE_UTF8)}) {
            const std::vector<Read> expected = read_all(input, flags);
            ByteSource source;
            source.open_memory(input);
            CodecState codec;
            choose_codec_forms(codec, flags);
            std::vector<Read> got;
            int lex = LEX_CODE;
            for (;;) {
                unsigned char buffer[400];
                const std::size_t room = random() % 3 == 0 ? sizeof buffer : 1 + random() % 5;
                const std::size_t n = read_plain_run(codec, source, flags, lex, buffer, room);
                for (std::size_t i = 0; i < n; ++i) got.push_back({buffer[i], lex});
                const int ch = read_source_char(codec, source, flags, lex);
                if (ch < 0) break;
                got.push_back({ch, lex});
            }
            ASSERT_EQ(got, expected) << input;
        }
    }
}

// Readers that decode every character (an APP variable, a printer capture) and the character
// path give no runs.
TEST(PlainReader, NoRunFromAnotherReader) {
    const std::string input = "abc";
    ByteSource source;
    source.open_memory(input);
    unsigned char buffer[8];
    for (const std::uint32_t flags :
         {with_in_tmode(MF_DEFAULT, 1) | MF_APP_IN,
          with_printer(MF_DEFAULT, 2)}) {
        CodecState other;
        choose_codec_forms(other, flags);
        EXPECT_EQ(read_plain_run(other, source, flags, LEX_CODE, buffer, 8), 0u) << flags;
    }
    CodecState characters;
    use_character_path(characters);
    EXPECT_EQ(read_plain_run(characters, source, MF_DEFAULT, LEX_CODE, buffer, 8), 0u);
    CodecState codec;
    EXPECT_EQ(read_plain_run(codec, source, MF_DEFAULT, LEX_STRING, buffer, 8), 0u);
    EXPECT_EQ(read_plain_run(codec, source, MF_DEFAULT, LEX_CODE, buffer, 8), 3u);
}

// Runs, line ends and single characters through a converting writer give exactly what the
// writer gives one character at a time: every target form, every byte value among the ones that
// open and close strings, comments and counts, in pieces of every length.
TEST(ConvertingWriter, RunsEqualTheCharacterPath) {
    std::mt19937 random(11);
    std::string alphabet = "ab C$3 \"@\\\r\n\t/x    ";
    for (int c = 128; c < 256; ++c) alphabet += static_cast<char>(c);
    std::vector<std::uint32_t> forms;
    for (std::uint32_t mode = 1; mode <= 4; ++mode) forms.push_back(with_out_tmode(MF_DEFAULT, mode));
    forms.push_back(with_out_tmode(MF_DEFAULT, MF_TMODE_UTF8));
    forms.push_back(with_out_tmode(MF_DEFAULT, 4) | MF_APP_OUT);
    forms.push_back(MF_DEFAULT | MF_OUT_ANSI);
    forms.push_back(MF_DEFAULT | MF_OUT_ANSI | MF_IN_ANSI);
    forms.push_back(MF_DEFAULT);
    // Line ends among what opens and closes strings and comments, for the line end's own path.
    const std::string line_ends = "\r\n\r\n\n\r\"@ ab C$3 \\x";
    for (const std::uint32_t flags : forms) {
        for (int round = 0; round < 600; ++round) {
            const std::string& letters = round % 2 == 0 ? alphabet : line_ends;
            std::string text;
            const std::size_t size = 1 + random() % 90;
            for (std::size_t i = 0; i < size; ++i) text += letters[random() % letters.size()];
            // The token buffers that padded writes read from are longer than the text.
            text.reserve(text.size() + ByteSink::PADDED_READ);
            const auto* data = reinterpret_cast<const unsigned char*>(text.data());
            std::string expected;
            std::string got;
            {
                ByteSink one_by_one;
                one_by_one.attach_memory(&expected);
                CodecState characters;
                choose_codec_forms(characters, flags);
                use_character_path(characters);
                for (const unsigned char c : text) write_output_char(characters, one_by_one, flags, c);
                ASSERT_TRUE(one_by_one.close());
                ByteSink runs;
                runs.attach_memory(&got);
                CodecState codec;
                choose_codec_forms(codec, flags);
                for (std::size_t at = 0; at < text.size();) {
                    const std::size_t n = std::min<std::size_t>(text.size() - at, random() % 24);
                    std::size_t blanks = 0;
                    while (blanks < n && text[at + blanks] == ' ') ++blanks;
                    std::size_t line_end = 0;
                    while (line_end < 2 && at + line_end < text.size() &&
                           (text[at + line_end] == '\r' || text[at + line_end] == '\n'))
                        ++line_end;
                    if (blanks > 0) {
                        write_output_blanks(codec, runs, flags, data + at, blanks);
                        at += blanks;
                    } else if (line_end > 0 && random() % 4 != 0) {
                        const std::array<unsigned char, 4> padded{data[at], static_cast<unsigned char>(line_end > 1 ? data[at + 1] : 0)};
                        write_line_end_chars(codec, runs, flags, padded.data(), line_end);
                        at += line_end;
                    } else if (n == 0) {
                        write_output_char(codec, runs, flags, data[at++]);
                    } else if (n <= ByteSink::PADDED_READ && text.size() - at >= ByteSink::PADDED_READ &&
                               write_padded_as_they_stand(codec, runs, flags, data + at, n)) {
                        at += n;
                    } else {
                        write_output_chars(codec, runs, flags, data + at, n);
                        at += n;
                    }
                }
                ASSERT_TRUE(runs.close());
            }
            ASSERT_EQ(got, expected) << "flags " << flags << " text " << testing::PrintToString(text);
        }
    }
}

}  // namespace
// A comparison writes nothing and holds nothing: every byte is checked against the next byte of
// the source as it goes, across buffer edges, and a source longer or shorter than what was
// written differs as surely as one with another byte.
TEST(ByteSinkComparison, ExactlyTheSameBytesOrDifferent) {
    const std::string big(200 * 1024, 'x');
    const auto compare = [](const std::string& written, const std::string& against) {
        ByteSource source;
        source.open_memory(against);
        ByteSink sink;
        sink.attach_comparison(source);
        sink.write(written);
        EXPECT_TRUE(sink.close());
        return sink.differs();
    };
    EXPECT_FALSE(compare(big, big));
    EXPECT_FALSE(compare("", ""));
    EXPECT_TRUE(compare(big + "y", big));
    EXPECT_TRUE(compare(big.substr(1), big));
    EXPECT_TRUE(compare(big.substr(0, 64 * 1024), big));
    std::string other = big;
    other[64 * 1024] = 'y';
    EXPECT_TRUE(compare(other, big));
}

// A result that would begin as a calculator object saved in binary form gets a blank in front,
// so that the next run takes it for text; a full buffer of it as well.
TEST(ByteSinkTest, KeepsTheResultFromBeginningAsAnObject) {
    const auto written = [](const std::string& bytes, bool kept) {
        std::string out;
        ByteSink sink;
        sink.attach_memory(&out);
        if (kept) sink.keep_from_object_header();
        sink.write(bytes);
        EXPECT_TRUE(sink.close());
        return out;
    };
    const std::string big = "HPHP49-" + std::string(100 * 1024, 'x');
    EXPECT_EQ(written("HPHP48-X 1", true), " HPHP48-X 1");
    EXPECT_EQ(written(big, true), " " + big);
    for (const std::string text : {"HPHP48", "HPHP47-X", " HPHP48-X", "", "« HPHP48- »"})
        EXPECT_EQ(written(text, true), text);
    EXPECT_EQ(written("HPHP48-X", false), "HPHP48-X");
}

}  // namespace rpltidy
