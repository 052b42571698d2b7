#include "SecretMask.h"

#include <algorithm>
#include <deque>

#include <string.h>

SecretMask::Table::Table(const std::vector<std::string>& secrets) : list(secrets)
{
    // The trie of the passwords, then (breadth first) each state's moves
    // for the bytes it has no edge for: those of its longest proper suffix.
    next.assign(256, -1);
    depth.push_back(0);
    match.push_back(0);
    for (const std::string& secret : list) {
        if (secret.empty())
            continue;
        hold = std::max(hold, secret.size() - 1);
        multiline = multiline || secret.find('\n') != std::string::npos;
        int32_t state = 0;
        for (char ch : secret) {
            const size_t edge = static_cast<size_t>(state) * 256 + static_cast<unsigned char>(ch);
            if (next[edge] < 0) {
                next[edge] = static_cast<int32_t>(depth.size());
                depth.push_back(depth[static_cast<size_t>(state)] + 1);
                match.push_back(0);
                next.resize(next.size() + 256, -1);
            }
            state = next[edge];
        }
        match[static_cast<size_t>(state)] = 1;
    }
    std::vector<int32_t> suffix(depth.size(), 0);
    shorter.assign(depth.size(), -1);
    std::deque<int32_t> queue;
    for (size_t c = 0; c < 256; ++c) {
        int32_t& to = next[c];
        if (to < 0) {
            to = 0;
        } else {
            suffix[static_cast<size_t>(to)] = 0;
            queue.push_back(to);
        }
    }
    while (!queue.empty()) {
        const int32_t state = queue.front();
        queue.pop_front();
        const size_t row = static_cast<size_t>(state) * 256;
        const size_t tail = static_cast<size_t>(suffix[static_cast<size_t>(state)]) * 256;
        for (size_t c = 0; c < 256; ++c) {
            int32_t& to = next[row + c];
            if (to < 0) {
                to = next[tail + c];
                continue;
            }
            const int32_t s = next[tail + c];
            suffix[static_cast<size_t>(to)] = s;
            shorter[static_cast<size_t>(to)] = match[static_cast<size_t>(s)] ? s : shorter[static_cast<size_t>(s)];
            queue.push_back(to);
        }
    }
    ends.resize(depth.size());
    for (size_t state = 0; state < depth.size(); ++state)
        ends[state] = match[state] || shorter[state] >= 0;
}

void SecretMask::step(unsigned char c)
{
    const Table& t = *table;
    const int32_t state = t.next[static_cast<size_t>(last()) * 256 + c];
    buffer += static_cast<char>(c);
    states[(shift + buffer.size() - 1) & ring] = state;
    if (t.ends[static_cast<size_t>(state)]) {
        // The longest password the text ends in that has not gone out in
        // part; with none, the byte is left out.
        const size_t room = buffer.size() - done;
        int32_t found = t.match[static_cast<size_t>(state)] ? state : t.shorter[static_cast<size_t>(state)];
        while (found >= 0 && t.depth[static_cast<size_t>(found)] > room)
            found = t.shorter[static_cast<size_t>(found)];
        buffer.resize(buffer.size() - (found >= 0 ? t.depth[static_cast<size_t>(found)] : 1));
        if (found >= 0)
            stars += 3;
    }
    if (buffer.size() > done + t.hold)
        done = buffer.size() - t.hold;
    if (c == '\n' && !t.multiline)
        done = buffer.size(); // no password reaches over a line end
}

void SecretMask::handOut(std::string& out)
{
    if (done == 0)
        return;
    out.append(buffer, 0, done);
    base = states[(shift + done - 1) & ring];
    buffer.erase(0, done);
    shift += done;
    done = 0;
}

void SecretMask::push(std::string_view more, std::string& out)
{
    if (!table) {
        out.append(more);
        return;
    }
    const Table& t = *table;
    if (states.empty()) {
        // A mask reaches back the longest password, plus the state before it.
        size_t size = 1;
        while (size < t.hold + 2)
            size *= 2;
        states.assign(size, 0);
        ring = size - 1;
    }
    const int32_t* next = t.next.data();
    const uint8_t* ends = t.ends.data();
    for (size_t at = 0; at < more.size();) {
        // The bytes that end no password go over in one piece.
        const size_t from = at;
        const size_t first = shift + buffer.size();
        int32_t state = last();
        for (; at < more.size(); ++at) {
            if (state == 0) {
                // Bytes that begin no password leave the automaton where it
                // starts: a look at each is enough.
                const size_t stay = at;
                while (at < more.size() && next[static_cast<unsigned char>(more[at])] == 0)
                    ++at;
                for (size_t k = std::max(stay, at > ring ? at - ring : 0); k < at; ++k)
                    states[(first + k - from) & ring] = 0;
                if (at == more.size())
                    break;
            }
            const int32_t to = next[static_cast<size_t>(state) * 256 + static_cast<unsigned char>(more[at])];
            if (ends[static_cast<size_t>(to)])
                break;
            state = to;
            states[(first + at - from) & ring] = to;
        }
        if (at > from) {
            buffer.append(more.data() + from, at - from);
            if (buffer.size() > done + t.hold)
                done = buffer.size() - t.hold;
            if (!t.multiline) {
                const void* lineEnd = ::memrchr(more.data() + from, '\n', at - from);
                if (lineEnd)
                    done = std::max(done, buffer.size() - (at - from) +
                                              static_cast<size_t>(static_cast<const char*>(lineEnd) - (more.data() + from)) + 1);
            }
        }
        if (at < more.size()) {
            step(static_cast<unsigned char>(more[at++]));
            while (stars > 0) {
                --stars;
                step('*');
            }
        }
        // What may no longer change goes out now and then, so that the
        // buffer stays small however long the piece is.
        if (done >= 4096)
            handOut(out);
    }
    handOut(out);
}

void SecretMask::finish(std::string& out)
{
    out += buffer;
    buffer.clear();
    shift = 0;
    base = 0;
    done = 0;
}
