// libFuzzer target for the round trip of every form: the bytes after the first two are formatted
// in the form the first byte picks, with the layout options the second picks. For a calculator
// form (a translate mode with or without its header, or UTF-8) the result must hold the
// source's tokens, go into the other character set (UTF-8, or T(3) from UTF-8) with the same
// tokens, and come back into its own form with them still. For every form, PC text and /AUTO
// included, formatting the result again must give the same bytes, strings of several lines
// included. Tokens are compared as the calculator reads them: comments dropped, the pieces of a
// cut token and the digits of one picture joined.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_run.h"
#include "support/program_tokens.h"

namespace {

using namespace rpltidy;
using namespace rpltidy::fuzz;

struct Form {
    const char* name;
    std::vector<std::string> options;  // formatting in the form
    std::string header;                // put in front of the source
    std::uint32_t in = 0;              // MF_IN_TMODE of the form; 0: only formatted twice
    std::vector<std::string> there;    // into the other set
    std::uint32_t other = 0;           // MF_IN_TMODE of the other set
    std::vector<std::string> back;     // and back
};

const std::vector<Form> FORMS = {
    {"PC text", {}, "", 0, {}, 0, {}},
    {"/48", {"/48"}, "", 0, {}, 0, {}},
    {"/AUTO", {"/AUTO"}, "", 0, {}, 0, {}},
    {"/AUTO with a header", {"/AUTO"}, "%%HP: T(3)A(D)F(.);\r\n", 0, {}, 0, {}},
    {"T(0)", {"/48:0L0"}, "", 1, {"/48:0LU"}, MF_TMODE_UTF8, {"/48:UL0"}},
    {"T(1)", {"/48:1L1"}, "", 2, {"/48:1LU"}, MF_TMODE_UTF8, {"/48:UL1"}},
    {"T(2)", {"/48:2L2"}, "", 3, {"/48:2LU"}, MF_TMODE_UTF8, {"/48:UL2"}},
    {"T(3)", {"/48:3L3"}, "", 4, {"/48:3LU"}, MF_TMODE_UTF8, {"/48:UL3"}},
    {"T(0) header", {"/48:L0"}, "%%HP: T(0)A(D)F(.);\n", 1, {"/48:LU"}, MF_TMODE_UTF8, {"/48:UL0"}},
    {"T(1) header", {"/48:L1"}, "%%HP: T(1)A(R)F(,);\n", 2, {"/48:LU"}, MF_TMODE_UTF8, {"/48:UL1"}},
    {"T(2) header", {"/48:L2"}, "%%HP: T(2)A(G)F(.);\r\n", 3, {"/48:LU"}, MF_TMODE_UTF8, {"/48:UL2"}},
    {"T(3) header", {"/48:L3"}, "%%HP: T(3)A(D)F(.);\n", 4, {"/48:LU"}, MF_TMODE_UTF8, {"/48:UL3"}},
    {"UTF-8", {"/48:U"}, "", MF_TMODE_UTF8, {"/48:UL3"}, 4, {"/48:3LU"}},
    {"UTF-8 header", {"/48:U"}, "%%HP: T(3)A(D)F(.);\n", MF_TMODE_UTF8, {"/48:UL3"}, 4, {"/48:3LU"}},
};

// The layout options that keep every token, strings and their line breaks included.
const std::vector<std::vector<std::string>> LAYOUT_OPTIONS = {
    {},
    {"/S"},
    {"/T:1"},
    {"/T:5"},
    {"/T:0"},
    {"/I:0"},
    {"/I:9", "/T:20"},
    {"/M:40", "/T:5"},
    {"/M:200"},
    {"/REM:30"},
    {"/REM:1", "/RT:2"},
    {"/A"},
    {"/T:65535"},
    {"/S", "/REM:20", "/T:10", "/I:4"},
};

// The tokens of calculator text in the form `in` (MF_IN_TMODE), as a run from that form into
// another reads them, a picture's digits joined; a header that cannot be read gives a token no
// text can hold, so that it differs from every list read from a valid one.
std::vector<std::string> calc_tokens(const std::string& bytes, std::uint32_t in) {
    std::optional<std::vector<std::string>> tokens = test::calculator_tokens(bytes, in);
    if (!tokens) return {"<bad header>"};
    test::join_picture_data(*tokens);
    return std::move(*tokens);
}

bool kept(int exit_code) { return exit_code == 0 || exit_code == 1; }

bool has_option(const std::vector<std::string>& options, const char* prefix) {
    return std::any_of(options.begin(), options.end(),
                       [prefix](const std::string& o) { return o.rfind(prefix, 0) == 0; });
}

// What the property still leaves out of the second run (see README.md here): with comments
// kept, a result that ends with message 1, whose overflowing line a second run may lay out
// otherwise.
// RPLTIDY_FUZZ_UNSPARED=1 checks these too, to look for what is left of them.
bool spared_from_second_run(const std::vector<std::string>& options, int exit_code) {
    static const bool unspared = [] {
        const char* value = std::getenv("RPLTIDY_FUZZ_UNSPARED");
        return value != nullptr && std::string(value) == "1";
    }();
    return !unspared && has_option(options, "/REM:") && exit_code != 0;
}

void expect_tokens(const char* step, const Form& form, const std::vector<std::string>& expected,
                   const std::vector<std::string>& got) {
    if (got == expected) return;
    std::size_t i = 0;
    while (i < expected.size() && i < got.size() && expected[i] == got[i]) ++i;
    std::fprintf(stderr, "%s, %s: token %zu of %zu differs: \"%s\" became \"%s\"\n", form.name, step, i,
                 expected.size(), test::shown(i < expected.size() ? expected[i] : "<end>").c_str(),
                 test::shown(i < got.size() ? got[i] : "<end>").c_str());
    fail_finding();
}

std::vector<std::string> with_layout(std::vector<std::string> options, const std::vector<std::string>& layout) {
    options.insert(options.end(), layout.begin(), layout.end());
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const Form& form = FORMS[data[0] % FORMS.size()];
    const std::vector<std::string>& layout = LAYOUT_OPTIONS[data[1] % LAYOUT_OPTIONS.size()];
    const std::string source = form.header + std::string(reinterpret_cast<const char*>(data + 2), size - 2);

    int exit_code = -1;
    const std::vector<std::string> options = with_layout(form.options, layout);
    const std::string formatted = format_bytes(source, options, exit_code);
    if (!kept(exit_code)) return 0;

    const bool stable_expected = !spared_from_second_run(options, exit_code);
    int again_exit_code = -1;
    const std::string again = format_bytes(formatted, options, again_exit_code);
    if (stable_expected && (!kept(again_exit_code) || again != formatted)) {
        std::fprintf(stderr, "%s: formatted again, exit code %d%s\n", form.name, again_exit_code,
                     kept(again_exit_code) ? ", and other bytes" : "");
        if (const char* dump = std::getenv("RPLTIDY_FUZZ_DUMP"); dump != nullptr) {
            write_all(std::string(dump) + ".once", formatted);
            write_all(std::string(dump) + ".twice", again);
        }
        fail_finding();
    }
    if (form.in == 0) return 0;

    const std::vector<std::string> tokens = calc_tokens(formatted, form.in);
    // UTF-8 on both sides is laid out as written (the bytes of each character kept, the ASCII
    // spellings of delimiters read too), not through the calculator set: its tokens are compared
    // from there on only.
    if (form.in != MF_TMODE_UTF8) expect_tokens("formatted", form, calc_tokens(source, form.in), tokens);
    const std::string there = format_bytes(formatted, with_layout(form.there, layout), exit_code);
    if (!kept(exit_code)) return 0;  // a character the other set cannot hold, say
    expect_tokens("into the other set", form, tokens, calc_tokens(there, form.other));
    const std::string back = format_bytes(there, with_layout(form.back, layout), exit_code);
    if (!kept(exit_code)) {
        std::fprintf(stderr, "%s: the way back ends with exit code %d\n", form.name, exit_code);
        fail_finding();
    }
    expect_tokens("back", form, tokens, calc_tokens(back, form.in));
    return 0;
}
