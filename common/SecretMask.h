#ifndef COMMON_SECRETMASK_H
#define COMMON_SECRETMASK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Puts "***" in place of every password of a list in a text that comes in
// pieces, in one pass over it: what goes out does not depend on where the
// text was cut, and at most the longest password's length less one byte
// waits for the next piece.
//
// Left to right, a password is replaced as soon as the text so far ends in
// it (the longest one that ends there), and the "***" goes in one '*' at a
// time as if it had been written, so a password that the mask completes
// goes too. What has gone out stays out: where a character would complete
// a password with text that went out already, that character is left out
// instead, so no password is ever left in the text.
class SecretMask {
public:
    // One automaton over all the passwords of a list.
    class Table {
    public:
        explicit Table(const std::vector<std::string>& secrets);

        const std::vector<std::string>& secrets() const { return list; }
        // The longest password's length less one.
        size_t holdBack() const { return hold; }

    private:
        friend class SecretMask;
        std::vector<std::string> list;
        size_t hold = 0;
        bool multiline = false;
        // Per state: the next state for each byte, the length of the text
        // the state stands for, whether that text is a password, and the
        // nearest shorter state along the suffix links that is one (-1).
        std::vector<int32_t> next;
        std::vector<uint32_t> depth;
        std::vector<uint8_t> match;
        std::vector<int32_t> shorter;
        // Whether the text the state stands for ends in any password.
        std::vector<uint8_t> ends;
    };

    // Without a table, text goes through as it is.
    explicit SecretMask(std::shared_ptr<const Table> table = nullptr) : table(std::move(table)) {}

    // Appends to out the masked text that no later piece can change.
    void push(std::string_view more, std::string& out);
    // Appends the rest and starts afresh.
    void finish(std::string& out);

    // Bytes waiting for the next piece.
    size_t held() const { return buffer.size(); }
    const std::shared_ptr<const Table>& uses() const { return table; }

private:
    int32_t last() const { return buffer.empty() ? base : states[(shift + buffer.size() - 1) & ring]; }
    void step(unsigned char c);
    void handOut(std::string& out);

    std::shared_ptr<const Table> table;
    // The masked text not yet handed out; the bytes before `done` may no
    // longer change. The automaton's state after each of its last bytes is
    // kept in a ring (byte i of the buffer at shift + i), as no mask reaches
    // further back; `base` is the state before the first byte.
    std::string buffer;
    std::vector<int32_t> states;
    size_t ring = 0;
    size_t shift = 0;
    int32_t base = 0;
    size_t done = 0;
    size_t stars = 0;
};

#endif
