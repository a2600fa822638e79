// The queue between the reading and the laying-out thread hands over every token whole and in
// order, over many turns of its ring, and a cancelled queue lets a waiting pusher go.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "tokens/token_queue.h"

namespace rpltidy {
namespace {

// Token i of the test sequence: every length from 0 to the token limit, every field varied.
Token token_number(std::uint32_t i) {
    Token token;
    token.length = static_cast<std::uint16_t>(i % (MAX_TOKEN_CHARS + 1));
    for (std::uint16_t k = 0; k < token.length; ++k) token.text[k] = static_cast<unsigned char>('!' + (i + k) % 90);
    token.text[token.length] = 0;
    token.split = i % 3 == 0;
    token.comment_flags = static_cast<std::uint8_t>(i % 4 == 0 ? CF_FIRST_ON_LINE | CF_COMMENT_IN_LINE : 0);
    token.keyword = static_cast<KeywordIndex>(static_cast<int>(i % (KW_COUNT + 1)) - 1);
    token.layout_class = static_cast<LayoutClass>(i % LC_COUNT);
    token.continues_algebraic = i % 5 == 0;
    token.ends_in_comment = i % 7 == 0;
    token.cut_hex_only = i % 11 == 0;
    token.comment_begins_line = i % 13 == 0;
    token.comment_mark_from_later_line = i % 17 == 0;
    return token;
}

// Pushes tokens 0 to count - 1 of token_at, the last one marking the end of the input; those
// that `simple` picks go as simple tokens, straight from a buffer of their own.
template <typename TokenAt, typename Simple>
void push_all(TokenQueue& queue, std::uint32_t count, TokenAt token_at, Simple simple) {
    for (std::uint32_t i = 0; i < count; ++i) {
        Token token = token_at(i);
        token.end_of_input = i + 1 == count;
        const bool pushed = simple(i, token)
                                ? queue.push_simple(token.text.data(), token.length, token.keyword, token.layout_class)
                                : queue.push(token);
        ASSERT_TRUE(pushed);
    }
    queue.publish();
}

TEST(TokenQueue, HandsOverEveryTokenWholeAndInOrder) {
    constexpr std::uint32_t COUNT = 40000;  // several megabytes: many turns of the ring
    TokenQueue queue;
    // Every other token as a simple token straight from a buffer of its own.
    std::thread pusher([&queue] {
        push_all(queue, COUNT, token_number,
                 [](std::uint32_t i, const Token& token) { return i % 2 == 0 && !token.split && token.comment_flags == 0; });
    });
    Token popped;
    for (std::uint32_t i = 0; i < COUNT; ++i) {
        const Token expected = token_number(i);
        queue.pop(popped);
        ASSERT_EQ(popped.view(), expected.view()) << "token " << i;
        ASSERT_EQ(popped.text[popped.length], 0) << "token " << i;
        // Pushed as a simple token: the fields it leaves out arrive cleared.
        const bool word = i % 2 == 0 && !expected.split && expected.comment_flags == 0;
        ASSERT_EQ(popped.split, word ? false : expected.split) << "token " << i;
        ASSERT_EQ(popped.comment_flags, expected.comment_flags) << "token " << i;
        ASSERT_EQ(popped.keyword, expected.keyword) << "token " << i;
        ASSERT_EQ(popped.layout_class, expected.layout_class) << "token " << i;
        ASSERT_EQ(popped.continues_algebraic, word ? false : expected.continues_algebraic) << "token " << i;
        ASSERT_EQ(popped.ends_in_comment, word ? false : expected.ends_in_comment) << "token " << i;
        ASSERT_EQ(popped.cut_hex_only, word ? false : expected.cut_hex_only) << "token " << i;
        ASSERT_EQ(popped.comment_begins_line, word ? false : expected.comment_begins_line) << "token " << i;
        ASSERT_EQ(popped.comment_mark_from_later_line, word ? false : expected.comment_mark_from_later_line)
            << "token " << i;
        ASSERT_EQ(popped.end_of_input, i + 1 == COUNT) << "token " << i;
    }
    pusher.join();
}

// The layout looks at the ordinary words ahead in the ring and passes them in place, over many
// turns of the ring; any other token is left for pop.
TEST(TokenQueue, OrdinaryWordsAreLookedAtAndPassedInPlace) {
    constexpr std::uint32_t COUNT = 40000;
    const auto token_at = [](std::uint32_t i) {
        Token token = token_number(i);
        if (i % 4 != 3) {
            token.split = token.continues_algebraic = token.ends_in_comment = token.cut_hex_only = false;
            token.comment_begins_line = token.comment_mark_from_later_line = false;
            token.comment_flags = 0;
            token.keyword = KW_NONE;
            token.layout_class = i % 8 == 6 ? LC_THEN : LC_WORD;  // a loop variable: no word
        }
        return token;
    };
    const auto plain = [](const Token& token) {
        return token.keyword == KW_NONE && token.layout_class == LC_WORD && token.comment_flags == 0 &&
               !token.split && !token.continues_algebraic && !token.ends_in_comment && !token.cut_hex_only &&
               !token.comment_begins_line && !token.comment_mark_from_later_line;
    };
    TokenQueue queue;
    std::thread pusher([&] {
        push_all(queue, COUNT, token_at,
                 [&](std::uint32_t i, const Token& token) { return i % 2 == 0 && plain(token) && !token.end_of_input; });
    });
    Token popped;
    std::uint32_t i = 0;
    std::uint32_t looked_at = 0;
    while (i < COUNT) {
        std::uint64_t at = queue.read_position();
        std::uint16_t length = 0;
        while (i < COUNT) {
            const unsigned char* word = queue.plain_word_at(at, length);
            if (word == nullptr) break;  // no word, or nothing published there yet
            const Token expected = token_at(i);
            ASSERT_TRUE(plain(expected) && !(i + 1 == COUNT)) << "token " << i;
            ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(word), length), expected.view()) << "token " << i;
            at = TokenQueue::word_end(at, length);
            ++i;
            ++looked_at;
            if (i % 5 == 0) queue.pass_to(at);
        }
        queue.pass_to(at);
        if (i == COUNT) break;
        queue.pop(popped);
        const Token expected = token_at(i);
        ASSERT_EQ(popped.view(), expected.view()) << "token " << i;
        ASSERT_EQ(popped.keyword, expected.keyword) << "token " << i;
        ASSERT_EQ(popped.layout_class, expected.layout_class) << "token " << i;
        ASSERT_EQ(popped.end_of_input, i + 1 == COUNT) << "token " << i;
        ++i;
    }
    pusher.join();
    EXPECT_GT(looked_at, COUNT / 4);
}

// Each side waits for the other long enough to fall asleep: the token that wakes the popper
// and the room that wakes the pusher must arrive all the same, and so must a handful of tokens,
// far fewer than a hand-over.
TEST(TokenQueue, ASleepingSideIsWoken) {
    // 3000: more than the ring holds, so that the pusher waits for room.
    for (const std::uint32_t count : {3000u, 5u}) {
        TokenQueue queue;
        std::thread pusher([&queue, count] {
            for (std::uint32_t i = 0; i < count; ++i) {
                if (i == 0 || i == count / 2) std::this_thread::sleep_for(std::chrono::milliseconds(30));
                Token token = token_number(MAX_TOKEN_CHARS);
                token.end_of_input = i + 1 == count;
                ASSERT_TRUE(queue.push(token));
            }
            queue.publish();
        });
        Token popped;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (i == 10 || i + 10 == count) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            queue.pop(popped);
            ASSERT_EQ(popped.view(), token_number(MAX_TOKEN_CHARS).view()) << "token " << i;
            ASSERT_EQ(popped.end_of_input, i + 1 == count) << "token " << i;
        }
        pusher.join();
    }
}

TEST(TokenQueue, CancelLetsAWaitingPusherStop) {
    TokenQueue queue;
    bool stopped = false;
    std::thread pusher([&] {
        const Token token = token_number(MAX_TOKEN_CHARS);
        while (queue.push(token)) {
        }
        stopped = true;
    });
    // Nothing is popped: the pusher fills the ring and waits for room.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.cancel();
    pusher.join();
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace rpltidy
